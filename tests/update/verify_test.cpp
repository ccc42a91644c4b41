// The check and the repair of the game files over fake ports: the real
// locator, type rules, hashing, transfers, patch applier and file steps, on
// an in-memory game folder, with a scripted update server whose manifest
// states every type's game files.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "game_fixture.h"
#include "update/plan.h"
#include "update/verify.h"

namespace netup::test {
namespace {

// The order matters twice: it is the order of the lines in a check's table, and Table shortens the
// list from the front for the other types. A new name must keep both true.
const char16_t* const kType0Names[] = {u"music.rsc", u"vrn.rsc", u"voices.rsc",
                                      u"uninstall.exe", u"config.exe", u"vrnwin.exe"};

// The table of a check: "NAME: WORD" lines, in the order of the steps.
std::string Table(int type, const std::map<std::string, std::string>& words, const std::string& rest) {
  std::vector<std::string> names;
  for (const char16_t* n : kType0Names) names.push_back(Utf8FromText(n));
  // Type 1 has its music already, so music.rsc is not listed. From type 2 on, the three resource
  // files are left out and only the programs remain: Table(2, {}, "old version") has three lines,
  // beginning with uninstall.exe.
  if (type == 1) names.erase(names.begin());
  if (type >= 2) names.erase(names.begin(), names.begin() + 3);
  std::string table;
  for (const std::string& n : names) {
    auto it = words.find(n);
    table += n + ": " + (it == words.end() ? rest : it->second) + "\n";
  }
  // The expected text has no line break after its last line. At least three names are left for
  // each type, so there is a character to take off.
  table.pop_back();
  return table;
}

// RecordingNotifier-style text: the message's number, a space, then its argument. Messages without
// an argument are compared with the bare number instead.
std::string Verdict(unsigned id, const std::string& table) { return std::to_string(id) + " " + table; }

struct CheckedGame : Game {
  explicit CheckedGame(int type, bool whole = true) : Game(type) { manifest.StateGameFiles(whole); }
  void Verify() { Run(nullptr, VerifyPlan()); }
  void Repair(IFileSystem* fs = nullptr) { Run(fs, RepairPlan()); }
  void Update() { Run(); }
  // The bar over a run: it never goes back, and it ends full.
  void ExpectAWholeBar() {
    // back() on an empty vector is undefined, so this has to be fatal. It leaves only this helper,
    // and the calling test goes on.
    ASSERT_FALSE(notes.progress.empty());
    // Equal neighbours pass: the bar may stand still, but not drop.
    EXPECT_TRUE(std::is_sorted(notes.progress.begin(), notes.progress.end()));
    EXPECT_EQ(notes.progress.back(), 1000u);
  }
};

TEST(Verify, TellsTheNewVersionAndTheOldOneAndChangesNothing) {
  for (int type = 0; type < 4; ++type) {
    SCOPED_TRACE("type " + std::to_string(type));
    CheckedGame g(type);
    g.Verify();
    // In a type 0 folder the absent music.rsc counts as "old version" too, because the base game
    // has no such file.
    EXPECT_EQ(g.notes.errors, (std::vector<std::string>{Verdict(IDS_VERIFIED_NOT_NEW, Table(type, {}, "old version"))}));
    EXPECT_EQ(g.end, RunEnd::kNotAllNew);
    EXPECT_EQ(g.files.files, Installation(type));
    // The check judges by the manifest built into the updater, so it does not even contact the
    // server.
    EXPECT_TRUE(g.http.requests.empty());

    g.Update();
    ASSERT_TRUE(g.notes.done);
    EXPECT_EQ(g.end, RunEnd::kCompleted);
    // Cleared so that the empty list expected below speaks of the second check alone.
    g.http.requests.clear();
    g.Verify();
    // Once its music is in place, a folder of type 0 is one of type 1.
    const int now = type == 0 ? 1 : type;
    EXPECT_EQ(g.notes.errors, (std::vector<std::string>{Verdict(IDS_VERIFIED_NEW, Table(now, {}, "new version"))}));
    EXPECT_EQ(g.end, RunEnd::kAllNew);
    EXPECT_EQ(g.files.files, Updated(type));
    EXPECT_TRUE(g.http.requests.empty());
    g.ExpectAWholeBar();
    EXPECT_EQ(g.notes.statuses.back(), "Checking file vrnwin.exe");
  }
}

TEST(Repair, OfAnOldVersionIsTheUpdate) {
  for (int type = 0; type < 4; ++type) {
    SCOPED_TRACE("type " + std::to_string(type));
    CheckedGame g(type);
    g.Repair();
    // A repair that succeeds also ends with a terminal message, recorded among the errors, so
    // success is told by the number and by `end`.
    EXPECT_EQ(g.notes.errors, (std::vector<std::string>{std::to_string(IDS_REPAIRED)}));
    EXPECT_EQ(g.end, RunEnd::kAllNew);
    EXPECT_EQ(g.files.files, Updated(type));
    EXPECT_EQ(g.http.requests, Requests(type));
    g.ExpectAWholeBar();

    g.http.requests.clear();
    g.Repair();  // and then there is nothing to do, nor to ask
    EXPECT_EQ(g.notes.errors, (std::vector<std::string>{std::to_string(IDS_REPAIRED)}));
    EXPECT_TRUE(g.http.requests.empty());
    g.ExpectAWholeBar();
  }
}

// What a player's folder may come to, after an update or before one.
struct Damage {
  const char* what;
  bool afterUpdate;
  // Edits the in-memory folder in place; the keys are full paths such as G\vrn.rsc.
  std::function<void(std::map<Text, Bytes>&)> spoil;
  // Files not named here are expected to be "new version".
  std::map<std::string, std::string> words;  // the check's, beside the rest
  std::vector<std::string> wholeRequests;    // what the repair asks for beside the contact
};

// Deleting music.rsc turns the folder back into type 0, where its absence is the old version and
// not "missing"; the repair then fetches it as an update would. The config.exe case puts the T
// variant into a folder that takes R: a genuine new file, but the wrong one here.
const Damage kDamages[] = {
    {"one byte of vrn.rsc changed", true, [](auto& f) { f[u"G\\vrn.rsc"][3] ^= 1; }, {{"vrn.rsc", "differs"}},
     {"vrn/netup.php?f=WHOLEPHYSICS&v=1"}},
    {"vrnwin.exe gone", true, [](auto& f) { f.erase(u"G\\vrnwin.exe"); }, {{"vrnwin.exe", "missing"}},
     {"vrn/netup.php?f=SUNDRIEDR&v=1"}},
    {"voices.rsc gone", true, [](auto& f) { f.erase(u"G\\voices.rsc"); }, {{"voices.rsc", "missing"}},
     {"vrn/netup.php?f=WHOLEBLAHNESS&v=1"}},
    {"music.rsc gone", true, [](auto& f) { f.erase(u"G\\music.rsc"); }, {{"music.rsc", "old version"}},
     {"vrn/netup.php?f=MARBLE&v=1"}},
    {"config.exe of the wrong variant", true, [](auto& f) { f[u"G\\config.exe"] = B("CONFIG-NEW-T"); },
     {{"config.exe", "differs"}}, {"vrn/netup.php?f=CHOOSYR&v=1"}},
};

TEST(Repair, BringsBackWhatTheCheckFindsWanting) {
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.what);
    CheckedGame g(0);
    if (d.afterUpdate) g.Update();
    d.spoil(g.files.files);
    // A copy taken after the damage, to prove that the check leaves even a damaged folder as it
    // found it.
    const std::map<Text, Bytes> spoiled = g.files.files;
    g.http.requests.clear();

    g.Verify();
    // The type follows from the folder as it is now. With music.rsc in place the table has five
    // lines (type 1); with it deleted, six (type 0).
    const int type = g.files.files.count(u"G\\music.rsc") ? 1 : 0;
    EXPECT_EQ(g.notes.errors, (std::vector<std::string>{Verdict(IDS_VERIFIED_NOT_NEW, Table(type, d.words, "new version"))}));
    EXPECT_EQ(g.end, RunEnd::kNotAllNew);
    EXPECT_EQ(g.files.files, spoiled);

    g.Repair();
    EXPECT_EQ(g.notes.errors, (std::vector<std::string>{std::to_string(IDS_REPAIRED)}));
    EXPECT_EQ(g.files.files, Updated(0));
    // The whole list is compared, so a repair that also fetched an intact file would fail here.
    std::vector<std::string> asked{"vrn/netup.php?a=vrn"};
    asked.insert(asked.end(), d.wholeRequests.begin(), d.wholeRequests.end());
    EXPECT_EQ(g.http.requests, asked);
    g.ExpectAWholeBar();
  }
}

// A resource file of the player's own (an entry that the patch does not
// replace, changed): the patch applies, but the result is not the new
// version.
void ChangeAnEntryThePatchKeeps(std::map<Text, Bytes>& f) {
  // The entry count stays at three, so the patch still fits; only the last entry differs.
  f[u"G\\vrn.rsc"] = Packed({B("physics-1"), B("physics-2"), B("physics-3, modded")});
}

TEST(CheckAfterTheUpdate, NamesAPatchedFileThatIsNotTheNewVersionAndRepairBringsItBack) {
  CheckedGame g(1);
  ChangeAnEntryThePatchKeeps(g.files.files);
  g.Update();
  EXPECT_TRUE(g.notes.done) << "the player's own change may be meant: the update still completes";
  // The completion is posted as usual; only the run's end tells that a file differs.
  EXPECT_EQ(g.end, RunEnd::kCompletedWithDifferences);

  g.Verify();
  EXPECT_EQ(g.notes.errors, (std::vector<std::string>{Verdict(IDS_VERIFIED_NOT_NEW, Table(1, {{"vrn.rsc", "differs"}}, "new version"))}));
  g.Repair();
  EXPECT_EQ(g.end, RunEnd::kAllNew);
  // The repair restores the release exactly, so the player's changed entry is lost, unlike in the
  // update.
  EXPECT_EQ(g.files.files, Updated(1));
}

TEST(CheckAfterTheUpdate, AnOldVersionPatchedIntoSomethingElseIsFetchedWholeByTheRepair) {
  // The repair patches what it takes for the old version; a patch that does
  // not make the new one (a publisher's mistake) is followed by the whole file.
  CheckedGame g(0);
  g.http.replies[u"vrn/netup.php?f=PHYSICS&v=1"].body = S(Patch({{1, B("PHYSICS-2-WRONG")}}));
  // The manifest is made again from the changed reply, so that the wrong patch passes as the
  // published one and the fault comes to light only in the patched file. The game files still
  // state the right vrn.rsc.
  g.manifest.Make(g.http);
  g.manifest.StateGameFiles(true);
  g.Repair();
  EXPECT_EQ(g.end, RunEnd::kAllNew);
  EXPECT_EQ(g.files.files, Updated(0));
  EXPECT_NE(std::find(g.http.requests.begin(), g.http.requests.end(), "vrn/netup.php?f=WHOLEPHYSICS&v=1"),
            g.http.requests.end());
}

TEST(Repair, AReleaseWithoutWholeFilesSaysWhichCouldNotBeRepaired) {
  CheckedGame g(0, /*whole=*/false);
  g.Update();
  g.files.files[u"G\\vrn.rsc"][3] ^= 1;
  g.files.files.erase(u"G\\voices.rsc");
  g.files.files.erase(u"G\\vrnwin.exe");
  g.Repair();
  // Only what is still wrong is listed, in step order. vrnwin.exe was missing too, but its whole
  // file is published, so it is back and not named.
  EXPECT_EQ(g.notes.errors, (std::vector<std::string>{std::to_string(IDS_NOT_REPAIRED) +
                                                      " vrn.rsc: differs\nvoices.rsc: missing"}));
  EXPECT_EQ(g.end, RunEnd::kNotAllNew);
  EXPECT_EQ(g.files.files.at(u"G\\vrnwin.exe"), B("GAME-NEW-R")) << "what can be repaired is";
}

TEST(Repair, AResourceFileThatNoPatchFitsIsBroughtBackWhole) {
  CheckedGame g(0);
  g.files.files[u"G\\voices.rsc"] = B("not a resource file at all");
  g.Update();
  EXPECT_EQ(g.notes.errors, (std::vector<std::string>{std::to_string(IDS_PATCH_FAILED) + " voices.rsc"}));
  g.Repair();
  EXPECT_EQ(g.notes.errors, (std::vector<std::string>{std::to_string(IDS_REPAIRED)}));
  EXPECT_EQ(g.files.files, Updated(0));
}

TEST(Repair, CutShortAnywhereIsFinishedByTheNextRepair) {
  auto spoil = [](CheckedGame& g) {
    g.files.files[u"G\\voices.rsc"] = B("damaged");
    g.files.files.erase(u"G\\vrnwin.exe");
  };
  int totalChanges;
  {
    CheckedGame g(0);
    spoil(g);
    // With -1 the files never die; this run only counts the changes that a full repair makes.
    DyingFiles counting(g.files, -1);
    g.Repair(&counting);
    // Fatal, because the count from an unfinished repair would leave later cut points untried.
    ASSERT_EQ(g.end, RunEnd::kAllNew);
    totalChanges = counting.changes;
  }
  // One run for each cut point: were there 3 changes, n would be 0, 1 and 2. Each starts from a
  // fresh, equally damaged game.
  for (int n = 0; n < totalChanges; ++n) {
    CheckedGame g(0);
    spoil(g);
    DyingFiles dying(g.files, n);
    g.Repair(&dying);
    // Without this, a repair that was never cut short would pass and prove nothing.
    EXPECT_TRUE(dying.dead());
    // The second repair works directly on the files that the first one left behind.
    g.Repair();
    EXPECT_EQ(g.end, RunEnd::kAllNew) << "killed at change " << n;
    EXPECT_EQ(g.files.files, Updated(0)) << "killed at change " << n;
  }
}

TEST(Verify, RefusesWhereItCannotJudge) {
  {
    SCOPED_TRACE("a build without the digests");
    Game g(0);
    g.Run(nullptr, VerifyPlan());
    EXPECT_EQ(g.notes.errors, (std::vector<std::string>{std::to_string(IDS_NO_DIGESTS)}));
    EXPECT_EQ(g.end, RunEnd::kFailed);
  }
  {
    SCOPED_TRACE("a folder that holds none of the game");
    CheckedGame g(0);
    // An empty folder is not taken for one with every file missing: the repair must not install
    // the game there.
    g.files.files.clear();
    g.Repair();
    EXPECT_EQ(g.notes.errors, (std::vector<std::string>{std::to_string(IDS_NO_INSTALL_DIR)}));
    EXPECT_EQ(g.end, RunEnd::kNotFound);
    EXPECT_TRUE(g.files.files.empty());
  }
  {
    SCOPED_TRACE("scripts that cannot be read: the variant cannot be told");
    CheckedGame g(2);
    // The variant, R or T, is told from scripts.rsc. Without it there is no knowing which programs
    // to compare with, so the run ends before any table.
    g.files.files.erase(u"G\\scripts.rsc");
    g.Verify();
    EXPECT_EQ(g.notes.errors, (std::vector<std::string>{std::to_string(IDS_DAMAGED)}));
    EXPECT_EQ(g.end, RunEnd::kNotUpdatable);
  }
}

// A game file that another program holds as the check starts: its open
// refused the first `holds` times with `code`.
struct HeldAtOpen final : ForwardingFiles {
  HeldAtOpen(IFileSystem& inner, const Text& path, int holds, uint32_t code) : ForwardingFiles(inner) {
    before = [=, left = holds](const FileCall& c) mutable -> std::optional<uint32_t> {
      if (c.op != FileOp::kOpenRead || c.path != path || left == 0) return std::nullopt;
      --left;
      return code;
    };
  }
};

// A hold for a moment is waited out as the update waits it out, and the file
// judged; only one that stays unreadable is "cannot be read", never
// "differs", and the repair leaves it as it is and downloads nothing for it.
TEST(Verify, AFileHeldForAMomentIsWaitedForAndOneThatStaysUnreadableIsNotJudged) {
  const struct {
    const char* what;
    int holds;            // opens of vrn.rsc refused
    uint32_t code;        // with this code
    std::optional<Fault> fault;  // or a call of the open file's that fails
    const char* word;     // in the check's table
    int waits;            // "trying again" lines
  } kCases[] = {
      {"held at the open, twice", 2, kErrSharingViolation, {}, "new version", 2},
      {"held at the open, through the last wait", 5, kErrAccessDenied, {}, "new version", 5},
      {"held at the open, for good", 99, kErrSharingViolation, {}, "cannot be read", 5},
      {"a failure that is no hold", 1, kErrGenFailure, {}, "cannot be read", 0},
      {"a read under another's lock, once", 0, 0, Fault{Op::kRead, 1, false, u"G\\vrn.rsc", kErrLockViolation},
       "new version", 1},
      {"a read fails", 0, 0, Fault{Op::kRead, 1, false, u"G\\vrn.rsc"}, "cannot be read", 0},
      {"its size cannot be had", 0, 0, Fault{Op::kGetSize, 1, false, u"G\\vrn.rsc"}, "cannot be read", 0},
      {"a read brings half of what it asked for, and the next the rest", 0, 0,
       Fault{Op::kRead, 1, true, u"G\\vrn.rsc"}, "new version", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const bool isNew = std::string(c.word) == "new version";
    for (const bool repair : {false, true}) {
      CheckedGame g(1);
      g.Update();
      g.http.requests.clear();
      if (c.fault) g.files.Inject(*c.fault);
      HeldAtOpen held(g.files, u"G\\vrn.rsc", c.holds, c.code);
      ::testing::internal::CaptureStdout();
      repair ? g.Repair(&held) : g.Run(&held, VerifyPlan());
      const std::string said = ::testing::internal::GetCapturedStdout();
      size_t waits = 0;
      for (size_t at = said.find("trying again"); at != std::string::npos; at = said.find("trying again", at + 1))
        ++waits;
      EXPECT_EQ(waits, static_cast<size_t>(c.waits)) << said;
      EXPECT_EQ(g.files.files, Updated(1)) << "nothing replaced";
      EXPECT_TRUE(g.http.requests.empty()) << "nothing downloaded";
      if (!repair) {
        EXPECT_EQ(g.notes.errors, (std::vector<std::string>{Verdict(isNew ? IDS_VERIFIED_NEW : IDS_VERIFIED_NOT_NEW,
                                                                    Table(1, {{"vrn.rsc", c.word}}, "new version"))}));
      } else if (isNew) {
        EXPECT_EQ(g.notes.errors, (std::vector<std::string>{std::to_string(IDS_REPAIRED)}));
      } else {
        EXPECT_EQ(g.notes.errors,
                  (std::vector<std::string>{std::to_string(IDS_NOT_REPAIRED_UNREADABLE) + " vrn.rsc: cannot be read"}));
        EXPECT_EQ(g.end, RunEnd::kNotAllNew);
      }
    }
  }
}

TEST(RepairHint, NamesTheRepairOnlyWhereTheReleaseHasTheWholeFile) {
  CheckedGame full(0), bare(0, false);
  EXPECT_STREQ(RepairHint(full.manifest.get(), InstallType::kWithoutMusic, u"voices.rsc"), "; /repair can bring it back");
  EXPECT_STREQ(RepairHint(bare.manifest.get(), InstallType::kWithoutMusic, u"voices.rsc"), "");
  EXPECT_STREQ(RepairHint(bare.manifest.get(), InstallType::kWithoutMusic, u"vrnwin.exe"), "; /repair can bring it back");
  // No update writes scripts.rsc, so even a full release has no whole copy to offer.
  EXPECT_STREQ(RepairHint(full.manifest.get(), InstallType::kVoicesFolder, u"scripts.rsc"), "");
  // This manifest does not state the game files, so no repair is promised, not even for a program.
  Game none(0);
  EXPECT_STREQ(RepairHint(none.manifest.get(), InstallType::kWithoutMusic, u"vrnwin.exe"), "");
}

}  // namespace
}  // namespace netup::test

// The whole update over fake ports: the real locator, inspection, contact,
// transfers, patch applier and file steps, on an in-memory game folder, with
// a scripted update server.
#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fake_http.h"
#include "game/manifest.h"
#include "game/requests.h"
#include "game_fixture.h"
#include "net/held_files.h"
#include "net/transfer.h"
#include "platform/probes.h"
#include "platform/strings.h"
#include "platform/version_info.h"
#include "string_ids.h"
#include "tests/support/memory_files.h"
#include "tests/support/resource_builder.h"
#include "tests/runtime/temp_game.h"
#include "update/file_steps.h"
#include "update/notify.h"
#include "update/run.h"

namespace netup::test {
namespace {


class FullUpdate : public ::testing::TestWithParam<int> {};

TEST_P(FullUpdate, BringsEachTypeToTheNewVersion) {
  const int type = GetParam();
  Game g(type);
  g.Run();
  EXPECT_TRUE(g.notes.done);
  EXPECT_TRUE(g.notes.errors.empty()) << g.notes.errors[0];
  EXPECT_EQ(g.http.requests, Requests(type));
  EXPECT_EQ(g.notes.statuses, Statuses(type));
  EXPECT_EQ(g.files.files, Updated(type)) << "no tempfile.dat, no .tmp files, every file updated";
  EXPECT_EQ(g.lastStepEnd, g.lastTotal);
  ASSERT_FALSE(g.notes.progress.empty());
  EXPECT_EQ(g.notes.progress.back(), 1000u);
  // The bodies here are far below their budgets, so the bar never goes back.
  EXPECT_TRUE(std::is_sorted(g.notes.progress.begin(), g.notes.progress.end()));

  g.Run();  // and the next run finds it up to date
  EXPECT_EQ(g.notes.errors, (std::vector<std::string>{std::to_string(IDS_UP_TO_DATE)}));
}

INSTANTIATE_TEST_SUITE_P(Types, FullUpdate, ::testing::Values(0, 1, 2, 3));

// ---- Failures --------------------------------------------------------------

std::vector<Text> StepFiles(int type);

// The files of a type 0 update, in the order of their steps.
const char16_t* const kType0Files[] = {u"G\\music.rsc", u"G\\vrn.rsc", u"G\\voices.rsc",
                                       u"G\\uninstall.exe", u"G\\config.exe", u"G\\vrnwin.exe"};

class DownloadFailure : public ::testing::TestWithParam<int> {};

TEST_P(DownloadFailure, StopsWithTheMessageAndKeepsEverythingElse) {
  const int step = GetParam();  // 0 to 5: the step whose download fails
  const Text path = TextFromUtf8(Requests(0)[1 + step]);
  for (bool cut : {false, true}) {
    SCOPED_TRACE(Utf8FromText(path) + (cut ? " cut mid-body" : " 404"));
    Game g(0);
    if (cut) g.http.replies[path].cutAfter = g.http.replies[path].body.size() / 2;
    else g.http.replies.erase(path);
    g.Run();
    EXPECT_FALSE(g.notes.done);
    EXPECT_EQ(g.notes.errors, (std::vector<std::string>{std::to_string(IDS_UPDATE_FAILED)}));
    EXPECT_EQ(g.http.requests.back(), Utf8FromText(path)) << "no request after the failing one";
    // The steps before it stay done, that step's file and the later ones are
    // as they were. An error page leaves nothing; a body cut short every
    // time leaves its part and the record of it for the next run.
    std::map<Text, Bytes> expected = Installation(0);
    for (int i = 0; i < step; ++i) expected[kType0Files[i]] = Updated(0)[kType0Files[i]];
    if (cut) {
      EXPECT_EQ(S(g.files.files[u"G\\tempfile.dat"]), g.http.replies[path].body.substr(0, g.http.replies[path].cutAfter));
      EXPECT_EQ(g.files.files.count(u"G\\tempfile.rec"), 1u);
      g.files.files.erase(u"G\\tempfile.dat");
      g.files.files.erase(u"G\\tempfile.rec");
      EXPECT_EQ(std::count(g.http.requests.begin(), g.http.requests.end(), Utf8FromText(path)), 5);
    }
    EXPECT_EQ(g.files.files, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, DownloadFailure, ::testing::Range(0, 6));

TEST(FileSteps, ARejectedPatchStopsTheRunAndLeavesTheResourceFile) {
  Game g(1);
  Bytes bad = kVrnPatch;
  bad.resize(bad.size() - 2);  // ends inside its record's data
  g.http.replies[u"vrn/netup.php?f=PHYSICS&v=1"].body = S(bad);
  g.manifest.Make(g.http);  // as published
  g.Run();
  EXPECT_EQ(g.notes.errors, (std::vector<std::string>{std::to_string(IDS_PATCH_FAILED) + " vrn.rsc"}));
  EXPECT_EQ(g.http.requests.back(), "vrn/netup.php?f=PHYSICS&v=1");
  EXPECT_EQ(g.files.files, Installation(1)) << "vrn.rsc untouched, no tempfile.dat, no vrn.tmp";
}

TEST(FileSteps, ATargetThatCannotBeReplacedStopsTheRunAndNamesIt) {
  Game g(2);
  DyingFiles fs(g.files, -1);
  fs.refuseReplaceOf = u"G\\config.exe";
  g.Run(&fs);
  EXPECT_EQ(g.notes.errors, (std::vector<std::string>{std::to_string(IDS_REPLACE_FAILED) + " config.exe"}));
  EXPECT_FALSE(g.notes.done);
  std::map<Text, Bytes> expected = Installation(2);
  expected[u"G\\uninstall.exe"] = B("UNINSTALL-NEW");
  EXPECT_EQ(g.files.files, expected) << "the old config.exe stays; the download is removed";
}

// A full disk or a folder without the rights to write it: the run says so
// with its own message, not as a lost connection, and leaves the step's
// file as it was.
TEST(FileSteps, AFolderThatCannotBeWrittenEndsTheRunWithItsOwnMessage) {
  const struct {
    const char* name;
    Text path;
    uint32_t code;
    int stepsDone;  // of kType0Files
  } kCases[] = {
      {"download, disk full", u"G\\tempfile.dat", kErrDiskFull, 0},
      {"patch output, disk full", u"G\\vrn.tmp", kErrDiskFull, 1},
      {"patch output, read-only", u"G\\voices.tmp", kErrAccessDenied, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Game g(0);
    g.files.Inject({Op::kWrite, 1, false, c.path, c.code});
    g.Run();
    EXPECT_FALSE(g.notes.done);
    EXPECT_EQ(g.notes.errors, (std::vector<std::string>{std::to_string(IDS_WRITE_FAILED)}));
    std::map<Text, Bytes> expected = Installation(0);
    for (int i = 0; i < c.stepsDone; ++i) expected[kType0Files[i]] = Updated(0)[kType0Files[i]];
    EXPECT_EQ(g.files.files, expected) << "no tempfile.dat, no .tmp, that step's file as it was";
  }
}

// ---- Files held by another program -----------------------------------------

// Another program holding one file of the game folder, as a virus scanner
// holds a file it has just seen written: the next `times` calls of one
// operation on it (a replacement, a create or an open to append) fail with
// `code`, as the system's call would.
class HeldFiles final : public ForwardingFiles {
 public:
  struct Hold {
    FileOp what;
    Text path;  // the replacement's target, the file created or appended to
    int times;
    uint32_t code;
  };
  HeldFiles(IFileSystem& inner, Hold hold) : ForwardingFiles(inner), hold_(std::move(hold)) {
    before = [this](const FileCall& c) -> std::optional<uint32_t> {
      if (c.op != hold_.what || (c.op == FileOp::kReplace ? c.to : c.path) != hold_.path) return std::nullopt;
      ++tries;
      if (hold_.times-- > 0) return hold_.code;
      return std::nullopt;
    };
  }
  int tries = 0;  // calls of the held operation on the held file

 private:
  Hold hold_;
};

// A file held for a moment is waited for, a little longer each time, and the
// run goes on; one held for good ends the run as before, once the waits are
// used up; any other failure is not waited for. The game's own program held
// for good means the game runs: the run stops before anything is asked of
// the server.
TEST(HeldFile, IsWaitedForBeforeTheRunGivesUp) {
  using What = FileOp;
  const struct {
    const char* name;
    HeldFiles::Hold hold;
    bool dropABody;  // so that the part is opened again
    std::vector<std::string> errors;
    int tries;
    int stepsDone;  // of the type 2 steps, when the run stops
  } kCases[] = {
      {"replacement, a moment", {What::kReplace, u"G\\config.exe", 2, kErrSharingViolation}, false, {}, 3, 3},
      {"replacement, the last try", {What::kReplace, u"G\\vrnwin.exe", 5, kErrAccessDenied}, false, {}, 6, 3},
      {"replacement, for good", {What::kReplace, u"G\\config.exe", 99, kErrSharingViolation}, false,
       {std::to_string(IDS_REPLACE_FAILED) + " config.exe"}, 6, 1},
      {"replacement, disk full", {What::kReplace, u"G\\uninstall.exe", 1, kErrDiskFull}, false,
       {std::to_string(IDS_REPLACE_FAILED) + " uninstall.exe"}, 1, 0},
      // Four tries for the first download's file, one for each of the others.
      {"download, a moment", {What::kCreateWrite, u"G\\tempfile.dat", 3, kErrSharingViolation}, false, {}, 6, 3},
      {"download, for good", {What::kCreateWrite, u"G\\tempfile.dat", 99, kErrLockViolation}, false,
       {std::to_string(IDS_WRITE_FAILED)}, 6, 0},
      {"the part after a drop, a moment", {What::kOpenAppend, u"G\\tempfile.dat", 2, kErrSharingViolation}, true, {},
       3, 3},
      {"the game's program, a moment", {What::kOpenAppend, u"G\\vrnwin.exe", 4, kErrSharingViolation}, false, {}, 5,
       3},
      {"the game's program, for good", {What::kOpenAppend, u"G\\vrnwin.exe", 99, kErrSharingViolation}, false,
       {std::to_string(IDS_GAME_RUNNING)}, 6, 0},
      // Read-only, not in use: the replacement will say what it finds.
      {"the game's program, not writable", {What::kOpenAppend, u"G\\vrnwin.exe", 99, kErrAccessDenied}, false, {}, 6,
       3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Game g(2);
    if (c.dropABody) {
      FakeReply& reply = g.http.replies[u"vrn/netup.php?f=CHOOSYR&v=1"];
      reply.cutAfter = reply.body.size() / 2;
      reply.drops = 1;
    }
    HeldFiles held(g.files, c.hold);
    ::testing::internal::CaptureStdout();
    g.Run(&held);
    const std::string said = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(g.notes.errors, c.errors);
    EXPECT_EQ(g.notes.done, c.errors.empty());
    EXPECT_EQ(held.tries, c.tries);
    const bool waited = HeldElsewhere(c.hold.code);
    for (int retry = 1; waited && retry <= std::min(c.hold.times, 5); ++retry) {
      EXPECT_NE(said.find("; it may be held for a moment, trying again in 0 ms (" + std::to_string(retry) + " of 5)"),
                std::string::npos) << said;
    }
    EXPECT_EQ(said.find("held for a moment") != std::string::npos, waited && c.tries > 1) << said;
    if (c.errors.empty()) {
      EXPECT_EQ(g.files.files, Updated(2)) << "every file updated, no tempfile.dat";
      continue;
    }
    std::map<Text, Bytes> expected = Installation(2);
    const std::vector<Text> steps = StepFiles(2);
    for (int i = 0; i < c.stepsDone; ++i) expected[steps[i]] = Updated(2)[steps[i]];
    EXPECT_EQ(g.files.files, expected) << "the steps before done, this one's file as it was, no tempfile.dat";
    if (c.errors[0] == std::to_string(IDS_GAME_RUNNING)) {
      EXPECT_TRUE(g.http.requests.empty()) << g.http.requests[0];
    }
  }
}

// The real file port, with the file of the replacement or the one it
// replaces held by another opener until the replacement has failed once: the
// system's own codes for a held file (sharing violation, access denied) are
// waited for. POSIX lets a held file be renamed over, so there is nothing to
// wait for there.
class ReleasingFiles final : public ForwardingFiles {
 public:
  explicit ReleasingFiles(std::unique_ptr<IFile> held) : held_(std::move(held)) {
    after = [this](const FileCall& c, bool ok, uint32_t code) {
      if (c.op != FileOp::kReplace || ok) return;
      failures.push_back(code);
      held_.reset();  // the other program lets go
    };
  }
  std::vector<uint32_t> failures;  // the codes of the failed replacements

 private:
  std::unique_ptr<IFile> held_;
};

TEST(HeldFile, TheSystemsCodesForAHeldFileAreWaitedFor) {
#ifndef _WIN32
  GTEST_SKIP() << "a held file is renamed over here";
#endif
  for (const char* heldName : {"tempfile.dat", "config.exe"}) {
    SCOPED_TRACE(heldName);
    TempFolder game;
    WriteFile(game / "tempfile.dat", "CONFIG-NEW");
    WriteFile(game / "config.exe", "CONFIG-OLD");
    const Text from = game.text() + u"\\tempfile.dat", target = game.text() + u"\\config.exe";
    ReleasingFiles files(SystemFileSystem().OpenRead(game.text() + u"\\" + TextFromUtf8(heldName)));
    Recorder notes;
    Ports p;
    p.notify = &notes;
    p.files = &files;
    for (uint32_t& ms : p.held.waitMs) ms = 0;
    RunContext ctx(p);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(PutInPlace(ctx, from, target, u"config.exe"));
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(files.failures.size(), 1u);
    EXPECT_TRUE(HeldElsewhere(files.failures[0])) << DescribeSysError(files.failures[0]);
    EXPECT_EQ(ReadFile(game / "config.exe"), "CONFIG-NEW");
    EXPECT_TRUE(notes.errors.empty());
  }
}

// ---- A bad connection --------------------------------------------------------

// Every body dropped at a point of its own, once or three times: the run
// completes in one go, each file asked for again only from where it
// stopped, and the user is told that the connection was lost, then the
// step's own status again.
TEST(BadConnection, EveryBodyDroppedGoesOnFromWhereItStoppedAndTheRunCompletes) {
  std::mt19937 random(7);
  for (int drops : {1, 3}) {
    SCOPED_TRACE(std::to_string(drops) + " drops a body");
    Game g(0);
    uint64_t content = 0;
    for (auto& [path, reply] : g.http.replies) {
      if (path.find(u"?f=") == Text::npos || reply.body.size() < 2) continue;
      reply.cutAfter = 1 + random() % (reply.body.size() - 1);
      reply.drops = drops;
      content += reply.body.size();
    }
    g.Run();
    EXPECT_TRUE(g.notes.done) << (g.notes.errors.empty() ? "" : g.notes.errors[0]);
    EXPECT_EQ(g.files.files, Updated(0));
    EXPECT_LE(g.http.bodyBytesRead, content + 10) << "resumed, not started again";

    std::vector<std::string> statuses;
    for (size_t i = 0; i < g.notes.statuses.size(); ++i) {
      const std::string& st = g.notes.statuses[i];
      if (st.rfind("Connection lost; trying again (", 0) != 0) {
        statuses.push_back(st);
        continue;
      }
      ASSERT_TRUE(i > 0 && i + 1 < g.notes.statuses.size());
      EXPECT_EQ(g.notes.statuses[i + 1], g.notes.statuses[i - 1]) << "the step's status comes back";
    }
    std::vector<std::string> expected = Statuses(0);
    // Each step's status once more after each of its drops.
    std::vector<std::string> deduplicated;
    for (const std::string& st : statuses)
      if (deduplicated.empty() || deduplicated.back() != st) deduplicated.push_back(st);
    EXPECT_EQ(deduplicated, expected);
    EXPECT_TRUE(std::is_sorted(g.notes.progress.begin(), g.notes.progress.end())) << "the bar never went back";

    // The first request of each file as always; only the ones after a drop
    // ask for the rest, with Range alone: the manifest's digest decides.
    std::set<std::string> seen;
    for (size_t i = 0; i < g.http.requests.size(); ++i) {
      const bool first = seen.insert(g.http.requests[i]).second;
      if (first) EXPECT_EQ(g.http.headers[i], "") << g.http.requests[i];
      else EXPECT_EQ(g.http.headers[i].rfind("Range: bytes=", 0), 0u) << g.http.headers[i];
      EXPECT_EQ(g.http.headers[i].find("If-Range"), std::string::npos) << g.http.headers[i];
    }
  }
}

// Every attempt at config.exe cut off: its part stays for the next run,
// whose earlier steps leave it alone; its own step asks only for the rest.
TEST(BadConnection, APartOfALaterStepWaitsForThatStep) {
  Game g(2);
  const Text config = u"vrn/netup.php?f=CHOOSYR&v=1";
  const size_t half = g.http.replies[config].body.size() / 2;
  g.http.replies[config].cutAfter = half;
  g.Run();
  ASSERT_EQ(g.files.files.count(u"G\\tempfile.rec"), 1u);
  Serve(g.http);
  const size_t before = g.http.requests.size();
  g.Run();
  EXPECT_TRUE(g.notes.done);
  EXPECT_EQ(g.files.files, Updated(2)) << "no part left behind";
  std::vector<std::string> asked;  // how the second run asked for config.exe
  for (size_t i = before; i < g.http.requests.size(); ++i) {
    if (g.http.requests[i] == Utf8FromText(config)) asked.push_back(g.http.headers[i]);
  }
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "Range: bytes=" + std::to_string(half) + "-") << "the rest at once, the manifest to decide";
}

// The DirectX step's part, cut off for good, goes with the step's own folder:
// nothing of it is left in the game folder, nor anywhere else.
TEST(BadConnection, TheRuntimesPartGoesWithItsFolder) {
  Game g(2);
  const Text runtime = FileRequest(ServerFile::DirectX, InstallType::kVoicesFolder, kFirstRelease);
  g.http.replies[runtime] = FakeReply{200, "PK runtime archive", 7};
  g.http.replies[runtime].cutAfter = 9;
  g.manifest.Make(g.http);
  g.probes.vista = true;
  g.Run();
  EXPECT_FALSE(g.notes.done);
  EXPECT_EQ(g.files.files, Installation(2));
  EXPECT_TRUE(g.files.folders.empty());
}

// What an updater that downloaded the runtime into the game folder left
// there when that download was cut off, when the next run needs no DirectX
// step (the audio engine came meanwhile): set aside by the first file step,
// it goes once the update is complete.
TEST(BadConnection, AnEarlierRuntimePartInTheGameFolderGoesWhenTheUpdateIsComplete) {
  Game g(2);
  const Text runtime = FileRequest(ServerFile::DirectX, InstallType::kVoicesFolder, kFirstRelease);
  g.http.replies[runtime] = FakeReply{200, "PK runtime archive", 7};
  g.http.replies[runtime].cutAfter = 9;
  g.manifest.Make(g.http);
  {
    struct : IProgressSink {
      void OnBody(uint64_t) override {}
      void OnEnd() override {}
    } progress;
    TransferPorts ports;
    ports.files = &g.files;
    ports.http = &g.http;
    ports.hashes = &SystemHasher();
    ports.server = {u"updates.test", 80};
    for (uint32_t& ms : ports.retry.waitMs) ms = 0;
    EXPECT_FALSE(DownloadFile(ports, runtime, g.manifest.get()->Find(runtime), u"G\\tempfile.dat", progress,
                              u"G\\tempfile.rec").ok());
  }
  ASSERT_EQ(g.files.files.count(u"G\\tempfile.rec"), 1u);
  g.Run();
  EXPECT_TRUE(g.notes.done);
  EXPECT_EQ(g.files.files, Updated(2));
}

// ---- Convergence -----------------------------------------------------------

// Cut a run short at every change it makes to the disk (a kill, a power cut), at every
// request (the server gone) and in the middle of every body, then run again
// with everything working: the game ends exactly as after one clean run.
TEST(FileSteps, ARunCutShortAnywhereIsFinishedByTheNextRun) {
  for (int type = 0; type <= 3; ++type) {
    SCOPED_TRACE("type " + std::to_string(type));
    int totalChanges;
    {
      Game g(type);
      DyingFiles counting(g.files, -1);
      g.Run(&counting);
      ASSERT_TRUE(g.notes.done);
      totalChanges = counting.changes;
    }
    auto finishes = [&](Game& g) {
      g.http.down = false;
      Serve(g.http);
      g.Run();
      return g.notes.done && g.files.files == Updated(type);
    };
    for (int n = 0; n < totalChanges; ++n) {
      Game g(type);
      DyingFiles dying(g.files, n);
      g.Run(&dying);
      EXPECT_TRUE(dying.dead());
      EXPECT_TRUE(finishes(g)) << "killed at change " << n;
    }
    const std::vector<std::string> requests = Requests(type);
    for (size_t k = 0; k < requests.size(); ++k) {
      for (bool midBody : {false, true}) {
        Game g(type);
        Text path = TextFromUtf8(requests[k]);
        if (midBody) g.http.replies[path].cutAfter = g.http.replies[path].body.size() / 2;
        else g.http.replies.erase(path);
        g.Run();
        EXPECT_TRUE(finishes(g)) << "cut at " << requests[k] << (midBody ? " mid-body" : "");
      }
    }
  }
}

// ---- Damaged or altered downloads ------------------------------------------

// The game files of a type's steps, in the order of Requests(type)[1...].
std::vector<Text> StepFiles(int type) {
  if (type == 0) return std::vector<Text>(std::begin(kType0Files), std::end(kType0Files));
  return {u"G\\uninstall.exe", u"G\\config.exe", u"G\\vrnwin.exe"};
}

enum class Damage { FlippedByte, AddedByte, MissingByte, EndlessBody };
const char* Name(Damage d) {
  switch (d) {
    case Damage::FlippedByte: return "one byte flipped";
    case Damage::AddedByte: return "one byte added";
    case Damage::MissingByte: return "one byte missing";
    case Damage::EndlessBody: return "an endless body";
  }
  return "?";
}

// Every file of both variants, each way of being wrong: the step refuses it
// with the message, nothing of it takes effect, the run stops there.
TEST(DamagedDownload, IsRefusedAndLeavesTheGameAsBeforeThatStep) {
  for (int type : {0, 3}) {
    const std::vector<std::string> requests = Requests(type);
    const std::vector<Text> stepFiles = StepFiles(type);
    for (size_t k = 1; k < requests.size(); ++k) {
      for (Damage d : {Damage::FlippedByte, Damage::AddedByte, Damage::MissingByte, Damage::EndlessBody}) {
        SCOPED_TRACE(requests[k] + ": " + Name(d));
        Game g(type);
        FakeReply& reply = g.http.replies[TextFromUtf8(requests[k])];
        switch (d) {
          case Damage::FlippedByte: reply.body[reply.body.size() / 2] ^= 0x20; break;
          case Damage::AddedByte: reply.body += '\0'; break;
          case Damage::MissingByte: reply.body.pop_back(); break;
          case Damage::EndlessBody: reply.endless = true; break;
        }
        g.Run();
        EXPECT_FALSE(g.notes.done);
        EXPECT_EQ(g.notes.errors, (std::vector<std::string>{std::to_string(IDS_DOWNLOAD_DAMAGED)}));
        EXPECT_EQ(g.http.requests.back(), requests[k]) << "no request after the refused one";
        std::map<Text, Bytes> expected = Installation(type);
        for (size_t i = 0; i + 1 < k; ++i) expected[stepFiles[i]] = Updated(type)[stepFiles[i]];
        EXPECT_EQ(g.files.files, expected) << "no tempfile.dat, no .tmp, that step's file as it was";
        if (d == Damage::EndlessBody) {
          EXPECT_LT(g.http.bodyBytesRead, 4096u) << "cut off once past the manifest's size";
        }
      }
    }
  }
}

TEST(DamagedDownload, AFileTheManifestDoesNotListIsNotAskedFor) {
  Game g(1);
  g.manifest.Forget(u"vrn/netup.php?f=BLAHNESS&v=1");
  g.Run();
  EXPECT_EQ(g.notes.errors, (std::vector<std::string>{std::to_string(IDS_UPDATE_FAILED)}));
  EXPECT_EQ(g.http.requests.back(), "vrn/netup.php?f=PHYSICS&v=1");
  std::map<Text, Bytes> expected = Installation(1);
  expected[u"G\\vrn.rsc"] = kVrnNew;
  EXPECT_EQ(g.files.files, expected);
}

TEST(BuiltInManifest, ListsEveryFileRequestOfBothVariants) {
  const ContentManifest& m = BuiltInManifest();
  if (m.acceptUnverified) GTEST_SKIP() << "a build that accepts unverified downloads";
  for (ServerFile f : {ServerFile::MusicResources, ServerFile::GameResources, ServerFile::VoiceResources,
                       ServerFile::Uninstaller, ServerFile::ConfigTool, ServerFile::GameExecutable}) {
    for (int type : {0, 3}) {
      EXPECT_NE(m.Find(FileRequest(f, static_cast<InstallType>(type), m.release)), nullptr)
          << Utf8FromText(FileRequest(f, static_cast<InstallType>(type), m.release));
    }
  }
}

}  // namespace
// A proxy in the way that refuses the connection or asks for a login ends
// the run with the message that names it, at the contact request, at a file
// or at the DirectX runtime; one that passes on the server's own answer
// does not.
TEST(FileSteps, AProxyThatTurnsTheRunAwayIsNamed) {
  const std::string contact = "vrn/netup.php?a=vrn", file = "vrn/netup.php?f=BAILED&v=1";
  const std::string runtime = "vrn/netup.php?f=DXUP&v=1";
  const struct {
    const char* name;
    std::string path;
    uint32_t status;
    bool refuse;
    std::string error;
  } kCases[] = {
      {"a login asked for at the contact", contact, 407, false, std::to_string(IDS_PROXY_FAILED) + " 127.0.0.2:3128"},
      {"a login asked for at a file", file, 407, false, std::to_string(IDS_PROXY_FAILED) + " 127.0.0.2:3128"},
      {"the connection refused at a file", file, 200, true, std::to_string(IDS_PROXY_FAILED) + " 127.0.0.2:3128"},
      {"the server's 404 at a file", file, 404, false, std::to_string(IDS_UPDATE_FAILED)},
      {"a login asked for at the DirectX runtime", runtime, 407, false,
       std::to_string(IDS_PROXY_FAILED) + " 127.0.0.2:3128"},
      {"the connection refused at the DirectX runtime", runtime, 200, true,
       std::to_string(IDS_PROXY_FAILED) + " 127.0.0.2:3128"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Game g(2);
    if (c.path == runtime) {  // a system without the audio engine, and the runtime served
      g.probes.vista = true;
      g.http.replies[TextFromUtf8(runtime)] = FakeReply{200, "PK\3\4 the runtime's archive"};
      g.manifest.Make(g.http);
    }
    FakeReply& reply = g.http.replies[TextFromUtf8(c.path)];
    reply.status = c.status;
    reply.refuse = c.refuse;
    reply.proxy = "127.0.0.2:3128";
    g.Run();
    EXPECT_FALSE(g.notes.done);
    EXPECT_EQ(g.notes.errors, (std::vector<std::string>{c.error}));
  }
}

}  // namespace netup::test

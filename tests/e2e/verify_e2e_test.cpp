// The Linux netupdate's --verify and --repair, unattended and in the
// terminal dialog, against the reference server with the demo content: what
// the check finds of each damage a player's folder may have, what the repair
// asks the server for and leaves in the folder, and the exit codes of both.
#include <gtest/gtest.h>

#include <cctype>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "game_folder.h"
#include "program_path.h"
#include "subprocess.h"
#include "support_log.h"

namespace {

namespace fs = netup::test::fs;
using netup::test::Folder;
using netup::test::Has;
using netup::test::LogLines;
using netup::test::ProcessResult;
using netup::test::ProgramPath;
using netup::test::RunProcess;

std::string Server() { return "--server=127.0.0.1:" + std::to_string(netup::test::ServerPort()); }

// XOR with 1 changes the byte whatever it was and keeps the file's size, so a check by size alone
// would miss the damage. `at` must lie below the file's size, as the index is not checked.
void FlipByte(const fs::path& file, size_t at) {
  std::string bytes = netup::test::ReadAll(file);
  bytes[at] ^= 0x01;
  // The old bytes were read before this truncates the file. The temporary stream closes at the end
  // of the statement, so the whole file is written before the next program run reads it.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The table's lines for a folder of type 1 (an updated type 0 included):
// `word` for each file, but those named in `except`.
std::vector<std::string> Table(const std::string& word, const std::vector<std::string>& except = {}) {
  std::vector<std::string> lines;
  // music.rsc is not in the list: a type 0 folder gains it with the update and is then checked as
  // type 1, which has no line for it.
  for (const char* name : {"vrn.rsc", "voices.rsc", "uninstall.exe", "config.exe", "vrnwin.exe"}) {
    std::string line = std::string(name) + ": " + word;
    // An exception is a whole table line, matched by the name and colon it starts with: {"vrn.rsc:
    // differs"} replaces "vrn.rsc: new version" and leaves the other four. An entry that names
    // none of the five files has no effect.
    for (const std::string& e : except)
      if (e.rfind(std::string(name) + ":", 0) == 0) line = e;
    lines.push_back(line);
  }
  return lines;
}

class VerifyAndRepair : public ::testing::Test {
 protected:
  // The common parent of the log and the game folder is emptied, so nothing from an earlier run of
  // the same test can satisfy or upset a comparison. The game folder itself is left for
  // MakeInstallation to make.
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    log_ = netup::test::LanePath("verify-" + name + "/netupdate.log");
    game_ = netup::test::LanePath("verify-" + name + "/game");
    fs::remove_all(log_.parent_path());
    fs::create_directories(log_.parent_path());
  }
  // One unattended run of `program`; the server's requests it made.
  int Run(const std::string& mode, std::vector<std::string>* requests = nullptr,
          const std::string& program = "netupdate") {
    // Taken before the program starts: the requests of this run are those logged beyond this
    // point.
    const size_t before = netup::test::ServerLog().size();
    std::vector<std::string> argv{ProgramPath(program), "--silent", "--log=" + log_.string(), Server(),
                                  "--loc=" + game_.string()};
    // The plain update is the run without a mode, so an empty string must not reach the program as
    // an argument.
    if (!mode.empty()) argv.push_back(mode);
    // The input is empty and the limit is one minute. A run past it fails the test but does not
    // stop it, and its exit code is still returned.
    const ProcessResult r = RunProcess(argv, "", 60000);
    EXPECT_FALSE(r.timedOut);
    // The list is replaced, not added to, so a test can pass the same vector to run after run.
    if (requests) *requests = netup::test::RequestsSince(before);
    return r.exitCode;
  }
  std::vector<std::string> Lines() const { return LogLines(log_); }
  // Looks for each line on its own: neither the order of the table nor further lines in the log
  // are tested here.
  void ExpectTable(const std::vector<std::string>& table) const {
    const std::vector<std::string> lines = Lines();
    for (const std::string& l : table) EXPECT_TRUE(Has(lines, l)) << l;
  }
  // Works from a fresh installation beside the game folder, so the expectation is the same whether
  // the game folder is untouched, spoilt or already repaired.
  Folder UpdatedType0() const {
    const fs::path fresh = game_.parent_path() / "fresh";
    netup::test::MakeInstallation(0, fresh);
    return netup::test::Updated(0, fresh);
  }
  // The log lies beside the game folder, not in it, so that it does not count as a file there when
  // folders are compared.
  fs::path log_, game_;
};

TEST_F(VerifyAndRepair, TheNewVersionIsAllNewAndTheCheckChangesNothing) {
  netup::test::MakeInstallation(0, game_);
  ASSERT_EQ(Run(""), 0);
  const Folder updated = netup::test::ReadFolder(game_);
  std::vector<std::string> asked;
  EXPECT_EQ(Run("--verify", &asked), 0);
  ExpectTable(Table("new version"));
  EXPECT_TRUE(Has(Lines(), "Message: The game files were checked, and each is the new version:"));
  EXPECT_EQ(netup::test::ReadFolder(game_), updated);
  // The message after << is evaluated only when the expectation fails, so asked[0] is not read
  // from an empty list.
  EXPECT_TRUE(asked.empty()) << asked[0];
  EXPECT_EQ(Run("--repair", &asked), 0) << "nothing to repair, nothing asked";
  EXPECT_TRUE(asked.empty()) << asked[0];
  EXPECT_EQ(netup::test::ReadFolder(game_), updated);
}

TEST_F(VerifyAndRepair, TheRepairOfAnOldVersionIsTheUpdate) {
  for (int type : {0, 3}) {
    SCOPED_TRACE("type " + std::to_string(type));
    netup::test::MakeInstallation(type, game_);
    const Folder old = netup::test::ReadFolder(game_);
    // Exit code 10 means that the check ran and found at least one file that is not the new
    // version.
    EXPECT_EQ(Run("--verify"), 10);
    EXPECT_TRUE(Has(Lines(), "uninstall.exe: old version"));
    EXPECT_TRUE(Has(Lines(), "vrnwin.exe: old version"));
    EXPECT_EQ(netup::test::ReadFolder(game_), old);
    std::vector<std::string> asked;
    EXPECT_EQ(Run("--repair", &asked), 0);
    EXPECT_EQ(asked, netup::test::ExpectedRequests(type));
    // The game folder has been repaired by now, so the expected result is worked out from a
    // second, untouched installation of the same type.
    const fs::path fresh = game_.parent_path() / "fresh";
    netup::test::MakeInstallation(type, fresh);
    EXPECT_EQ(netup::test::ReadFolder(game_), netup::test::Updated(type, fresh));
  }
}

// What a folder may come to, and what the check and the repair make of it.
struct Damage {
  const char* name;
  std::function<void(const fs::path&)> spoil;  // on an updated folder
  std::string line;                            // the check's line for it
  std::string wholeRequest;                    // what the repair asks for it
};

TEST_F(VerifyAndRepair, EachDamageIsNamedByTheCheckAndMendedByTheRepair) {
  // One damage that keeps the size, one missing file and one of another size. The resource files
  // have a request of their own for the whole copy (WHOLE...), while vrnwin.exe comes by the same
  // request as in an update.
  const Damage kDamages[] = {
      {"one byte of vrn.rsc changed", [](const fs::path& d) { FlipByte(d / "vrn.rsc", 0); }, "vrn.rsc: differs",
       "/vrn/netup.php?f=WHOLEPHYSICS&v=1"},
      {"no vrnwin.exe", [](const fs::path& d) { fs::remove(d / "vrnwin.exe"); }, "vrnwin.exe: missing",
       "/vrn/netup.php?f=SUNDRIEDR&v=1"},
      {"voices.rsc cut short", [](const fs::path& d) { fs::resize_file(d / "voices.rsc", 10); },
       "voices.rsc: differs", "/vrn/netup.php?f=WHOLEBLAHNESS&v=1"},
  };
  const Folder expected = UpdatedType0();
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    netup::test::MakeInstallation(0, game_);
    ASSERT_EQ(Run(""), 0);
    // The folder is updated first, so this damage is the only thing that the check may name and
    // the repair may fetch.
    d.spoil(game_);
    EXPECT_EQ(Run("--verify"), 10);
    ExpectTable(Table("new version", {d.line}));
    std::vector<std::string> asked;
    EXPECT_EQ(Run("--repair", &asked), 0);
    // The exact list: the contact first, then the one damaged file. The extra parentheses keep the
    // comma within the braces from splitting the macro's arguments.
    EXPECT_EQ(asked, (std::vector<std::string>{"/vrn/netup.php?a=vrn", d.wholeRequest}));
    EXPECT_EQ(netup::test::ReadFolder(game_), expected);
    EXPECT_EQ(Lines().back(), "Exit code 0");
  }
}

TEST_F(VerifyAndRepair, APatchedFileThatIsNotTheNewVersionIsNamedAfterTheUpdate) {
  netup::test::MakeInstallation(0, game_);
  FlipByte(game_ / "vrn.rsc", 0);  // an entry that the patch keeps: it applies, and the result is not the new one
  // Code 9 is an update that went through to its end but left a file that is not the new version,
  // which is why the log also has the usual message of completion.
  EXPECT_EQ(Run(""), 9);
  EXPECT_TRUE(Has(Lines(), "vrn.rsc is not the new version after the update; /repair brings it back"));
  EXPECT_TRUE(Has(Lines(), "Message: Update is complete!"));
  EXPECT_EQ(Run("--verify"), 10);
  ExpectTable(Table("new version", {"vrn.rsc: differs"}));
  EXPECT_EQ(Run("--repair"), 0);
  EXPECT_EQ(netup::test::ReadFolder(game_), UpdatedType0());
}

TEST_F(VerifyAndRepair, WhatTheUpdateRefusesTheRepairBringsBack) {
  const struct {
    const char* name;
    void (*spoil)(const fs::path&);
    // 5 where the update refuses the folder at the outset, 1 where it starts and a patch then
    // fails.
    int updateCode;
    std::string refusal;
  } kCases[] = {
      {"no vrnwin.exe", [](const fs::path& d) { fs::remove(d / "vrnwin.exe"); }, 5,
       "Refused: the folder holds no vrnwin.exe; /repair can bring it back"},
      {"no voices.rsc", [](const fs::path& d) { fs::remove(d / "voices.rsc"); }, 5,
       "Refused: a minimum install (no voices.rsc); /repair can bring it back"},
      {"a voices.rsc that no patch fits",
       [](const fs::path& d) { std::ofstream(d / "voices.rsc", std::ios::trunc) << "not a resource file"; }, 1,
       "Cannot apply the update of voices.rsc: "},
  };
  const Folder expected = UpdatedType0();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    netup::test::MakeInstallation(0, game_);
    c.spoil(game_);
    EXPECT_EQ(Run(""), c.updateCode);
    // Kept before the repair below writes to the same log.
    const std::vector<std::string> lines = Lines();
    EXPECT_TRUE(Has(lines, c.refusal)) << c.refusal;
    // The third case's expected text stops before the reason, which varies, so the hint that
    // follows it is searched for separately.
    bool hinted = false;
    for (const std::string& l : lines) hinted = hinted || l.find("/repair can bring it back") != std::string::npos;
    EXPECT_TRUE(hinted);
    // In the third case the update may already have replaced files before it stopped, so the
    // repair has to finish a folder that is partly old and partly new.
    EXPECT_EQ(Run("--repair"), 0);
    EXPECT_EQ(netup::test::ReadFolder(game_), expected);
  }
}

TEST_F(VerifyAndRepair, AReleaseWithoutWholeFilesSaysWhatItCouldNotRepair) {
  netup::test::MakeInstallation(0, game_);
  ASSERT_EQ(Run(""), 0);
  // One damage of each kind: a changed vrn.rsc needs a whole copy, which this release lacks, while
  // the missing vrnwin.exe comes by the update's own request. The repair must not give up on the
  // second because of the first.
  FlipByte(game_ / "vrn.rsc", 0);
  fs::remove(game_ / "vrnwin.exe");
  EXPECT_EQ(Run("--repair", nullptr, "netupdate-bare"), 10);
  const std::vector<std::string> lines = Lines();
  EXPECT_TRUE(Has(lines, "Not repaired vrn.rsc: this release has no whole copy of it"));
  EXPECT_TRUE(Has(lines, "Repaired vrnwin.exe"));
  // The log has the message on one line with its line breaks as spaces, so two spaces stand for an
  // empty line.
  EXPECT_TRUE(Has(lines, "Message: These game files could not be repaired, as this release of the update has no "
                         "whole copy of them:  vrn.rsc: differs  Every other game file is the new version."));
  EXPECT_TRUE(fs::exists(game_ / "vrnwin.exe"));
}

TEST_F(VerifyAndRepair, ARepairKilledHalfWayIsFinishedByTheNext) {
  const Folder expected = UpdatedType0();
  // Killed at a growing delay, so that some kill lands in each part of the
  // run: the check, the downloads, the replacements.
  for (int delayMs : {10, 30, 50, 70, 90, 110}) {
    SCOPED_TRACE(std::to_string(delayMs) + " ms");
    netup::test::MakeInstallation(0, game_);
    fs::remove(game_ / "vrnwin.exe");
    FlipByte(game_ / "voices.rsc", 0);
    // Built here and not through Run, which has a fixed limit and counts a timeout as a failure.
    std::vector<std::string> argv{ProgramPath("netupdate"), "--silent", "--log=" + log_.string(), Server(),
                                  "--loc=" + game_.string(), "--repair"};
    // The result is not looked at: on a fast machine the repair may end before its delay, and the
    // next one then finds nothing to do and must still return 0.
    RunProcess(argv, "", delayMs);  // past its time it is killed
    EXPECT_EQ(Run("--repair"), 0);
    // Whole folders are compared, so a temporary file left by the killed run would fail this too.
    EXPECT_EQ(netup::test::ReadFolder(game_), expected);
  }
}

// Before Start, the status line says what Start will do.
// A game copied from a CD or a FAT disk has upper-case names, which Wine
// finds whatever their case: the update, the check and the repair find them
// too and work on them under the names they have, with no second file
// beside one.
TEST_F(VerifyAndRepair, GameFilesWithUpperCaseNamesAreUpdatedUnderTheirNames) {
  auto upper = [](std::string n) {
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return n;
  };
  netup::test::MakeInstallation(0, game_);
  // ReadFolder has gathered the names before the first rename, so the renaming does not disturb a
  // directory listing in progress.
  for (const auto& [name, bytes] : netup::test::ReadFolder(game_)) fs::rename(game_ / name, game_ / upper(name));
  Folder expected;
  // music.rsc keeps its lower-case name: the old folder has no such file, so the update creates
  // it, whereas vrn.rsc is expected as VRN.RSC.
  for (const auto& [name, bytes] : UpdatedType0()) expected[name == "music.rsc" ? name : upper(name)] = bytes;

  EXPECT_EQ(Run(""), 0);
  EXPECT_EQ(netup::test::ReadFolder(game_), expected) << "updated in place, music.rsc new";
  std::vector<std::string> asked;
  EXPECT_EQ(Run("--verify"), 0);
  // The table has the lower-case names even though the files on disk are in upper case.
  ExpectTable(Table("new version"));
  fs::remove(game_ / "VRNWIN.EXE");
  netup::test::WriteAll(game_ / "VOICES.RSC", "damaged");
  EXPECT_EQ(Run("--repair", &asked), 0);
  EXPECT_EQ(asked.size(), 3u) << "the contact, voices.rsc and vrnwin.exe";
  EXPECT_EQ(netup::test::ReadFolder(game_),
            [&] {
              Folder f = expected;
              // The same bytes under the lower-case name: with the file gone, there is no
              // upper-case name left for the repair to keep.
              f["vrnwin.exe"] = f["VRNWIN.EXE"];
              f.erase("VRNWIN.EXE");
              return f;
            }())
      << "VOICES.RSC repaired in place, the missing vrnwin.exe made under its own name";
}

TEST_F(VerifyAndRepair, TheTerminalDialogSaysWhatStartWillDo) {
  netup::test::MakeInstallation(0, game_);
  const struct {
    const char* mode;
    const char* status;
  } kCases[] = {{"--verify", "status: Press the Start button to check the game files."},
                {"--repair", "status: Press the Start button to repair the game files."},
                {"", "status: Press the Start button to begin the update process."}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    // Without --silent the program runs its terminal dialog, which reads its commands from the
    // input.
    std::vector<std::string> args{ProgramPath("netupdate"), "--log=" + log_.string(), Server(),
                                  "--loc=" + game_.string()};
    if (*c.mode) args.push_back(c.mode);
    const ProcessResult r = RunProcess(args, "", 60000);  // the end of input in idle: Exit
    EXPECT_EQ(r.exitCode, 2) << r.out;
    // Only the first line of the output is compared; if there is no line break, find returns npos
    // and substr takes the whole output.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.status) << r.out;
  }
}

TEST_F(VerifyAndRepair, TheTerminalDialogRunsTheCheckOnStart) {
  netup::test::MakeInstallation(0, game_);
  // The input starts the check and then acknowledges its message. The exit code is the same 10 as
  // in an unattended check of an old folder.
  const ProcessResult r = RunProcess({ProgramPath("netupdate"), "--log=" + log_.string(), Server(),
                                      "--loc=" + game_.string(), "--verify"},
                                     "start\nok\n", 60000);
  EXPECT_EQ(r.exitCode, 10) << r.out;
  EXPECT_NE(r.out.find("Checking file vrnwin.exe"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("vrn.rsc: old version"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Run this update program with /repair"), std::string::npos) << r.out;
}

}  // namespace

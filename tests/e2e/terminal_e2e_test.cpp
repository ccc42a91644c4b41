// The Linux netupdate in its scripted form: commands on standard input, one
// line per change on standard output.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "game_folder.h"
#include "program_path.h"
#include "subprocess.h"

namespace {

using netup::test::ProcessResult;
using netup::test::ProgramPath;
using netup::test::RunProcess;
using Lines = std::vector<std::string>;

ProcessResult RunScript(const std::string& script, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv{ProgramPath("netupdate")};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, script);
}

const char kTemplate[] = "status: Press the Start button to begin the update process.";
const char kAbout[] =
    "message: About Varnholt Net Updater: Varnholt Net Updater 1.0\\n\\n"
    "Copyright (C) 2026 Brannoch Entertainment\\nAll rights reserved.";

TEST(TerminalFrontEnd, ExitInIdleEndsWithCode2) {
  ProcessResult r = RunScript("exit\n");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.lines(), (Lines{kTemplate}));
}

TEST(TerminalFrontEnd, EndOfInputInIdleEndsAsExit) {
  ProcessResult r = RunScript("");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.lines(), (Lines{kTemplate}));
}

TEST(TerminalFrontEnd, AboutShowsItsCaptionAndTextAndOkDismissesIt) {
  ProcessResult r = RunScript("about\nok\nexit\n");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.lines(), (Lines{kTemplate, kAbout}));
}

std::vector<std::string> ExpectedStatuses(int type) {
  std::vector<std::string> s{"status: Identifying installed version of Varnholt"};
  if (type == 0) s.push_back("status: Downloading music.rsc");
  if (type <= 1) {
    s.push_back("status: Updating file vrn.rsc");
    s.push_back("status: Updating file voices.rsc");
  }
  for (const char* f : {"uninstall.exe", "config.exe", "vrnwin.exe"}) s.push_back(std::string("status: Downloading ") + f);
  return s;
}

class TerminalUpdate : public ::testing::TestWithParam<int> {};

// A real update of each installation type against the reference server.
TEST_P(TerminalUpdate, BringsTheGameToTheNewVersion) {
  const int type = GetParam();
  const auto dir = netup::test::BuildPath("e2e/game-terminal-" + std::to_string(type));
  netup::test::MakeInstallation(type, dir);
  const netup::test::Folder expected = netup::test::Updated(type, dir);
  const size_t logStart = netup::test::ServerLog().size();

  // A second start is ignored: there is one run per program start.
  ProcessResult r = RunScript("start\nstart\nok\n",
                              {"--loc=" + dir.string(), "--server=127.0.0.1:" + std::to_string(netup::test::ServerPort())});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  Lines lines = r.lines(), statuses, progress;
  for (const std::string& l : lines) {
    if (l.rfind("status: ", 0) == 0) statuses.push_back(l);
    if (l.rfind("progress: ", 0) == 0) progress.push_back(l);
  }
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], kTemplate);
  EXPECT_EQ(lines[1], "button: Abort");
  statuses.erase(statuses.begin());  // the template text
  EXPECT_EQ(statuses, ExpectedStatuses(type));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), "progress: 1000");
  EXPECT_EQ(lines.back(), "message: Updater Message: Update is complete!");
  EXPECT_EQ(netup::test::ReadFolder(dir), expected) << "byte for byte, and nothing left over";
  EXPECT_EQ(netup::test::RequestsSince(logStart), netup::test::ExpectedRequests(type));
}

INSTANTIATE_TEST_SUITE_P(Types, TerminalUpdate, ::testing::Values(0, 1, 2, 3));

// Each file of the served content damaged in turn (in the server's own tree,
// put back afterwards): the run stops at that step with string 148, and the
// game folder holds exactly the files of the steps before it.
TEST(TerminalFrontEnd, ADamagedDownloadIsRefusedAndItsStepLeavesTheGameAsItWas) {
  struct Step { int type; const char* content; const char* game; };
  const Step steps[] = {
      {0, "music/music.rsc", "music.rsc"},          {0, "patches/vrn.rsc.patch", "vrn.rsc"},
      {0, "patches/voices.rsc.patch", "voices.rsc"}, {0, "programs/uninstall.exe", "uninstall.exe"},
      {0, "programs/R/config.exe", "config.exe"},    {0, "programs/R/vrnwin.exe", "vrnwin.exe"},
      {3, "programs/T/config.exe", "config.exe"},    {3, "programs/T/vrnwin.exe", "vrnwin.exe"},
  };
  const char* const kinds[] = {"one byte flipped", "one byte added", "one byte missing"};
  for (const Step& step : steps) {
    const auto served = netup::test::BuildPath("e2e/demo/content/" + std::string(step.content));
    const std::string good = netup::test::ReadAll(served);
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(std::string(step.content) + ": " + kinds[kind]);
      std::string bad = good;
      if (kind == 0) bad[bad.size() / 2] ^= 0x01;
      if (kind == 1) bad += 'x';
      if (kind == 2) bad.pop_back();
      std::ofstream(served, std::ios::binary | std::ios::trunc) << bad;

      const auto dir = netup::test::BuildPath("e2e/game-terminal-damaged");
      netup::test::MakeInstallation(step.type, dir);
      netup::test::Folder expected = netup::test::ReadFolder(dir);
      const netup::test::Folder updated = netup::test::Updated(step.type, dir);
      for (const char* name : {"music.rsc", "vrn.rsc", "voices.rsc", "uninstall.exe", "config.exe", "vrnwin.exe"}) {
        if (name == std::string(step.game)) break;
        if (updated.count(name)) expected[name] = updated.at(name);
      }
      ProcessResult r = RunScript("start\nok\n", {"--loc=" + dir.string(),
                                                  "--server=127.0.0.1:" + std::to_string(netup::test::ServerPort())});
      std::ofstream(served, std::ios::binary | std::ios::trunc) << good;
      EXPECT_EQ(r.exitCode, 1) << r.out;
      EXPECT_EQ(r.lines().back().rfind("message: Updater Message: A file of the update was damaged or altered", 0), 0u)
          << r.lines().back();
      EXPECT_EQ(netup::test::ReadFolder(dir), expected) << "the earlier steps done, this one not, no tempfile.dat";
    }
  }
}

TEST(TerminalFrontEnd, NoGameFolderIsReportedWithoutAskingTheServer) {
  const size_t logStart = netup::test::ServerLog().size();
  ProcessResult r = RunScript("start\nok\n", {"--loc=/nonexistent/varnholt",
                                                "--server=127.0.0.1:" + std::to_string(netup::test::ServerPort())});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.lines().back(),
            "message: Updater Message: Unable to determine where the game is installed on your system.\\n"
            "Please contact us at " NETUP_SUPPORT_EMAIL " for assistence.");
  EXPECT_TRUE(netup::test::RequestsSince(logStart).empty());
}

TEST(TerminalFrontEnd, UnknownCommandsAreIgnored) {
  ProcessResult r = RunScript("hello\nexit\n");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.lines(), (Lines{kTemplate}));
}

}  // namespace

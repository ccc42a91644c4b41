// The Linux netupdate in its scripted form: commands on standard input, one
// line per change on standard output.
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fault_proxy.h"
#include "game_folder.h"
#include "program_path.h"
#include "silent_listener.h"
#include "subprocess.h"
#include "support_log.h"
#include "tests/support/wait_until.h"

namespace {

using netup::test::ProcessResult;
using netup::test::ProgramPath;
using netup::test::RunProcess;
using Lines = std::vector<std::string>;

ProcessResult RunScript(const std::string& script, const std::vector<std::string>& args = {},
                        int timeoutMs = 20000) {
  std::vector<std::string> argv{ProgramPath("netupdate")};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, script, timeoutMs);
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
  const auto dir = netup::test::LanePath("game-terminal-" + std::to_string(type));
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

// Each file of the served content damaged in turn (by the lane's proxy): the
// run stops at that step with string 148, and the game folder holds exactly
// the files of the steps before it.
TEST(TerminalFrontEnd, ADamagedDownloadIsRefusedAndItsStepLeavesTheGameAsItWas) {
  struct Step { int type; const char* request; const char* game; };
  const Step steps[] = {
      {0, "f=MARBLE", "music.rsc"},    {0, "f=PHYSICS", "vrn.rsc"},       {0, "f=BLAHNESS", "voices.rsc"},
      {0, "f=BAILED", "uninstall.exe"}, {0, "f=CHOOSYR", "config.exe"},   {0, "f=SUNDRIEDR", "vrnwin.exe"},
      {3, "f=CHOOSYT", "config.exe"},   {3, "f=SUNDRIEDT", "vrnwin.exe"},
  };
  const char* const kinds[] = {"flip", "longer", "shorter"};  // a byte flipped, added, missing
  for (const Step& step : steps) {
    for (const char* kind : kinds) {
      SCOPED_TRACE(std::string(step.request) + ": " + kind);
      netup::test::ProxyDamage(step.request, kind);

      const auto dir = netup::test::LanePath("game-terminal-damaged");
      netup::test::MakeInstallation(step.type, dir);
      netup::test::Folder expected = netup::test::ReadFolder(dir);
      const netup::test::Folder updated = netup::test::Updated(step.type, dir);
      for (const char* name : {"music.rsc", "vrn.rsc", "voices.rsc", "uninstall.exe", "config.exe", "vrnwin.exe"}) {
        if (name == std::string(step.game)) break;
        if (updated.count(name)) expected[name] = updated.at(name);
      }
      ProcessResult r = RunScript("start\nok\n", {"--loc=" + dir.string(),
                                                  "--server=127.0.0.1:" + std::to_string(netup::test::ProxyPort())});
      EXPECT_EQ(r.exitCode, 1) << r.out;
      EXPECT_EQ(r.lines().back().rfind("message: Updater Message: A file of the update was damaged or altered", 0), 0u)
          << r.lines().back();
      EXPECT_EQ(netup::test::ReadFolder(dir), expected) << "the earlier steps done, this one not, no tempfile.dat";
    }
  }
}

// The updater runs as administrator over a folder that others may write to:
// names planted where it writes (its temporary files, a file it replaces)
// as links to files elsewhere are removed or replaced as names, and nothing
// outside the game folder changes.
TEST(TerminalFrontEnd, LinksPlantedInTheGameFolderAreNeverWrittenThrough) {
  namespace fs = netup::test::fs;
  const auto dir = netup::test::LanePath("game-terminal-links");
  const auto outside = netup::test::LanePath("outside-the-game");
  netup::test::MakeInstallation(0, dir);
  netup::test::Folder expected = netup::test::Updated(0, dir);
  fs::remove_all(outside);
  fs::create_directories(outside);
  for (const char* name : {"a", "b", "c", "d"}) std::ofstream(outside / name) << "outside file " << name;
  std::ofstream(outside / "d", std::ios::trunc) << netup::test::ReadAll(dir / "uninstall.exe");
  const netup::test::Folder outsideBefore = netup::test::ReadFolder(outside);
  fs::create_symlink(outside / "a", dir / "tempfile.dat");
  fs::create_symlink(outside / "b", dir / "vrn.tmp");
  fs::create_hard_link(outside / "c", dir / "voices.tmp");
  fs::remove(dir / "uninstall.exe");
  fs::create_symlink(outside / "d", dir / "uninstall.exe");  // a target that is itself a link

  ProcessResult r = RunScript("start\nok\n", {"--loc=" + dir.string(),
                                               "--server=127.0.0.1:" + std::to_string(netup::test::ServerPort())});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(netup::test::ReadFolder(outside), outsideBefore) << "a file outside the game folder changed";
  EXPECT_EQ(netup::test::ReadFolder(dir), expected);
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_FALSE(fs::is_symlink(e.symlink_status())) << e.path();
    if (e.is_regular_file()) {
      EXPECT_EQ(fs::hard_link_count(e.path()), 1u) << e.path();
    }
  }
}

// A FIFO where the game has a resource file would block any open of it for
// ever: it is refused as that file's failure, and the run ends with its
// message.
TEST(TerminalFrontEnd, AFifoInPlaceOfAResourceFileEndsTheRunWithItsMessage) {
  namespace fs = netup::test::fs;
  const struct {
    int type;
    const char* name;
    std::string message;
    int exitCode;
  } kCases[] = {
      {0, "voices.rsc", "The update of voices.rsc could not be applied", 1},
      {2, "scripts.rsc", "Your installation of Varnholt appears to be damaged.", 5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto dir = netup::test::LanePath("game-terminal-fifo");
    netup::test::MakeInstallation(c.type, dir);
    fs::remove(dir / c.name);
    ASSERT_EQ(::mkfifo((dir / c.name).c_str(), 0644), 0);
    ProcessResult r = RunScript("start\nok\n", {"--loc=" + dir.string(),
                                                 "--server=127.0.0.1:" + std::to_string(netup::test::ServerPort())});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    ASSERT_FALSE(r.lines().empty());
    EXPECT_EQ(r.lines().back().rfind("message: Updater Message: " + c.message, 0), 0u) << r.lines().back();
    EXPECT_TRUE(fs::is_fifo(dir / c.name));
  }
}

// A connection that drops every file body at a point of its own, once or
// three times: the update completes in one run, each file asked for again
// only from where it stopped, and the user is told.
TEST(TerminalFrontEnd, ADroppedConnectionGoesOnAndTheUpdateCompletes) {
  for (int drops : {1, 3}) {
    SCOPED_TRACE(std::to_string(drops) + " drops a body");
    const auto dir = netup::test::LanePath("game-terminal-drops");
    netup::test::MakeInstallation(0, dir);
    const netup::test::Folder expected = netup::test::Updated(0, dir);
    netup::test::ProxyDrops(drops, 11 + drops);
    ProcessResult r = RunScript("start\nok\n", {"--loc=" + dir.string(),
                                                 "--server=127.0.0.1:" + std::to_string(netup::test::ProxyPort())},
                                120000);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(netup::test::ReadFolder(dir), expected);
    unsigned long long received = 0;
    for (const auto& [target, bytes] : netup::test::ProxyBodyBytes())
      if (target.find("f=") != std::string::npos) received += bytes;
    EXPECT_LE(received, netup::test::Type0ContentBytes() * 102 / 100) << "resumed, not started again";
    std::printf("%d drops a body: %llu bytes received for %llu bytes of content (%.3f)\n", drops, received,
                netup::test::Type0ContentBytes(), static_cast<double>(received) / netup::test::Type0ContentBytes());
    Lines lines = r.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "status: Connection lost; trying again (2 of 5)..."), lines.end());
    int last = 0;
    for (const std::string& l : lines) {
      if (l.rfind("progress: ", 0) != 0) continue;
      EXPECT_GE(std::stoi(l.substr(10)), last) << "the bar went back";
      last = std::stoi(l.substr(10));
    }
  }
}

// Killed half-way through the music file: the next run takes up the part it
// left and asks only for the rest.
TEST(TerminalFrontEnd, ARunKilledMidDownloadIsTakenUpByTheNext) {
  namespace fs = netup::test::fs;
  const std::string music = "/vrn/netup.php?f=MARBLE&v=1";
  const auto size = netup::test::ReadAll(netup::test::BuildPath("e2e/demo/content/music/music.rsc")).size();
  const auto dir = netup::test::LanePath("game-terminal-killed");
  netup::test::MakeInstallation(0, dir);
  const netup::test::Folder expected = netup::test::Updated(0, dir);
  netup::test::ProxyControl("/__proxy/reset?drops=0&hold=0.5&holdtarget=MARBLE");
  {
    netup::test::ChildProcess p({ProgramPath("netupdate"), "--loc=" + dir.string(),
                                 "--server=127.0.0.1:" + std::to_string(netup::test::ProxyPort())},
                                dir.string() + ".out");
    p.Write("start\n");
    ASSERT_TRUE(netup::test::WaitUntil([&] { return netup::test::FileHolds(dir / "tempfile.dat", size / 2); }))
        << netup::test::ReadAll(dir.string() + ".out");
    p.Kill();
  }
  EXPECT_TRUE(fs::exists(dir / "tempfile.rec"));
  netup::test::ProxyDrops(0, 1);
  ProcessResult r = RunScript("start\nok\n", {"--loc=" + dir.string(),
                                               "--server=127.0.0.1:" + std::to_string(netup::test::ProxyPort())});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(netup::test::ReadFolder(dir), expected);
  const unsigned long long again = netup::test::ProxyBodyBytes()[music];
  EXPECT_LE(again, size * 52 / 100) << "of " << size << " bytes";
  std::printf("killed half-way: the next run received %llu of the music file's %zu bytes (%.3f)\n", again, size,
              static_cast<double>(again) / size);
}

TEST(TerminalFrontEnd, NoGameFolderIsReportedWithoutAskingTheServer) {
  const size_t logStart = netup::test::ServerLog().size();
  ProcessResult r = RunScript("start\nok\n", {"--loc=/nonexistent/varnholt",
                                                "--server=127.0.0.1:" + std::to_string(netup::test::ServerPort())});
  EXPECT_EQ(r.exitCode, 5) << "no game executable there, as unattended";
  EXPECT_EQ(r.lines().back(),
            "message: Updater Message: Unable to determine where the game is installed on your system.\\n"
            "Please contact us at " NETUP_SUPPORT_EMAIL " for assistance.");
  EXPECT_TRUE(netup::test::RequestsSince(logStart).empty());
}

// No input may leave the program waiting for ever: a command the state
// cannot take yet waits without holding up the rest, an OK that no box will
// ever take is dropped, and at the end of input the program ends as the
// rules say. Runs here fail at once: no game folder.
TEST(TerminalFrontEnd, NoOrderOfCommandsHangsTheProgram) {
  const std::string about = kAbout;
  const std::string noFolder =
      "message: Updater Message: Unable to determine where the game is installed on your system.\\n"
      "Please contact us at " NETUP_SUPPORT_EMAIL " for assistance.";
  const struct {
    const char* script;
    int exitCode;
    std::vector<std::string> lines;  // empty: only the last line is checked, the run's lines race the box's
    std::string last;
  } kCases[] = {
      {"ok\nexit\n", 2, {kTemplate}, ""},
      {"ok\n", 2, {kTemplate}, ""},
      {"ok\nabout\nok\n", 2, {kTemplate, about}, ""},
      {"about\nexit\n", 2, {kTemplate, about}, ""},  // Exit in a box is its Escape
      {"about\nexit\nok\n", 2, {kTemplate, about}, ""},
      {"about\nabout\nok\n", 2, {kTemplate, about, about}, ""},
      {"about\n", 2, {kTemplate, about}, ""},
      {"about\nstart\n", 5,
       {kTemplate, about, "button: Abort", "status: Identifying installed version of Varnholt", noFolder}, ""},
      {"start\nok\nok\n", 5, {}, noFolder},
      {"start\nabout\n", 5, {}, noFolder},
      {"start\nabout\nok\nok\n", 5, {}, noFolder},
      {"start\n", 5, {}, noFolder},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    ProcessResult r = RunScript(c.script, {"--loc=/nonexistent/varnholt", "--server=127.0.0.1:1"});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    if (!c.lines.empty()) {
      EXPECT_EQ(r.lines(), c.lines);
    }
    if (!c.last.empty()) {
      ASSERT_FALSE(r.lines().empty());
      EXPECT_EQ(r.lines().back(), c.last);
    }
  }
}

// While the final message box is open, Exit dismisses it as Escape would,
// and the program ends with the code of the run's end.
TEST(TerminalFrontEnd, ExitWhileTheFinalBoxIsOpenDismissesIt) {
  const std::string out = netup::test::LanePath("exit-in-box.out").string();
  netup::test::ChildProcess p({ProgramPath("netupdate"), "--loc=/nonexistent/varnholt", "--server=127.0.0.1:1"}, out);
  p.Write("start\n");
  bool boxOpen = false;
  for (int i = 0; i < 200 && !boxOpen; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    boxOpen = netup::test::ReadAll(out).find("message: Updater Message:") != std::string::npos;
  }
  ASSERT_TRUE(boxOpen) << netup::test::ReadAll(out);
  p.Write("exit\n");
  EXPECT_EQ(p.Wait(), 5) << "the run's end stands";
}

TEST(TerminalFrontEnd, UnknownCommandsAreIgnored) {
  ProcessResult r = RunScript("hello\nexit\n");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.lines(), (Lines{kTemplate}));
}

// At a terminal, Ctrl-C, SIGTERM and SIGHUP end the program as Abort does
// (the final message box as its Escape would): the terminal is put back as
// it was, echo and line mode on and the cursor shown, and the log has the
// signal and the exit code, 8 unless the run's final message had come.
TEST(TerminalFrontEnd, ASignalEndsItAsAbortDoesAndPutsTheTerminalBack) {
  namespace fs = netup::test::fs;
  const fs::path log = netup::test::LanePath("terminal-signals/netupdate.log");
  fs::create_directories(log.parent_path());
  const struct {
    const char* name;
    bool running;      // started against a server that never answers
    bool finalBox;     // started with no game folder: the final message comes at once
    int signal;        // 0: Ctrl-C typed
    int exitCode;
    const char* logged;
  } kCases[] = {
      {"Ctrl-C in Idle", false, false, 0, 8, "Stopped by SIGINT"},
      {"SIGTERM during a run", true, false, SIGTERM, 8, "Stopped by SIGTERM"},
      {"SIGHUP during a run", true, false, SIGHUP, 8, "Stopped by SIGHUP"},
      {"Ctrl-C with the final message open", false, true, 0, 5, "Stopped by SIGINT"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    netup::test::SilentListener silent;
    std::vector<std::string> argv{ProgramPath("netupdate"), "--log=" + log.string()};
    if (c.running) {
      const auto dir = netup::test::LanePath("game-terminal-signals");
      netup::test::MakeInstallation(0, dir);
      argv.push_back("--loc=" + dir.string());
      argv.push_back("--server=127.0.0.1:" + std::to_string(silent.port()));
    } else {
      argv.push_back("--loc=/nonexistent/varnholt");
      argv.push_back("--server=127.0.0.1:1");
    }
    netup::test::PtyProcess p(argv);
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.WaitFor("[Esc/q] Exit")) << p.shown();
    if (c.running || c.finalBox) p.Type("\r");
    if (c.running) {
      ASSERT_TRUE(silent.Contacted(10000));
    }
    if (c.finalBox) {
      ASSERT_TRUE(p.WaitFor("Unable to determine where the game is installed")) << p.shown();
    }
    if (c.signal) p.Signal(c.signal); else p.Type("\x03");
    EXPECT_EQ(p.Wait(), c.exitCode) << "ended by signal " << p.endSignal();
    EXPECT_EQ(p.LocalModes() & (ECHO | ICANON), static_cast<unsigned>(ECHO | ICANON));
    const std::string& shown = p.shown();
    EXPECT_NE(shown.rfind("\x1b[?25h"), std::string::npos);
    EXPECT_GT(shown.rfind("\x1b[?25h"), shown.rfind("\x1b[?25l")) << "the cursor stays hidden";
    const std::vector<std::string> lines = netup::test::LogLines(log);
    EXPECT_TRUE(netup::test::Has(lines, c.logged));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Exit code " + std::to_string(c.exitCode));
  }
}

}  // namespace

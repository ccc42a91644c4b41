// The Linux netupdate in its scripted form: commands on standard input, one
// line per change on standard output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(TerminalFrontEnd, StartRunsToTheCompletionBox) {
  ProcessResult r = RunScript("start\nok\n");
  EXPECT_EQ(r.exitCode, 0);
  Lines lines = r.lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], kTemplate);
  EXPECT_EQ(lines[1], "button: Abort");
  EXPECT_EQ(lines[2], "status: Identifying installed version of Varnholt");
  EXPECT_EQ(lines[lines.size() - 2], "progress: 1000");
  EXPECT_EQ(lines.back(), "message: Updater Message: Update is complete!");
}

TEST(TerminalFrontEnd, StartTwiceRunsOnce) {
  ProcessResult r = RunScript("start\nstart\nok\n");
  EXPECT_EQ(r.exitCode, 0);
  int aborts = 0;
  for (const std::string& l : r.lines()) aborts += l == "button: Abort";
  EXPECT_EQ(aborts, 1);
}

TEST(TerminalFrontEnd, UnknownCommandsAreIgnored) {
  ProcessResult r = RunScript("hello\nexit\n");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.lines(), (Lines{kTemplate}));
}

}  // namespace

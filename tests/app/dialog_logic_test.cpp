// The dialog's behaviour through a recording view: what the user would see,
// in the order they would see it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dialog_logic.h"
#include "platform/log.h"
#include "string_ids.h"

namespace netup {
namespace {

// Stands in for the window: each call adds one line of text, so that a test can compare both what
// was shown and in what order. Nothing blocks here; a message box returns at once.
struct RecordingView : IDialogView {
  std::vector<std::string> log;
  void SetStatusText(const Text& t) override { log.push_back("status " + Utf8FromText(t)); }
  void SetProgressPos(unsigned p) override { log.push_back("progress " + std::to_string(p)); }
  void SetExitButtonText(const Text& t) override { log.push_back("exit-button " + Utf8FromText(t)); }
  void EnableStartButton(bool e) override { log.push_back(e ? "start-on" : "start-off"); }
  void ShowMessageBox(const Text& c, const Text& t) override {
    log.push_back("box " + Utf8FromText(c) + ": " + Utf8FromText(t));
  }
  void ShowAboutBox() override { log.push_back("about"); }
  void EndDialog(int r) override { log.push_back("end " + std::to_string(r)); }
  void PostQuit() override { log.push_back("quit"); }
};

using Log = std::vector<std::string>;

// The logic writes to `view`, and its worker starter counts calls in `starts` and answers with
// `threadStarts`. No real thread runs: a test plays the worker by calling the OnUpdate and
// OnRunEnd methods itself.
struct Fixture : ::testing::Test {
  RecordingView view;
  int starts = 0;
  bool threadStarts = true;
  // The lambda reads threadStarts when it is called, so a test may still change it after the logic
  // is built, up to OnStart.
  MainDialogLogic logic{view, BuiltInStrings(), [this] { ++starts; return threadStarts; }};
};

// The second OnStart finds the state Running and must do nothing: still one worker and two lines
// in the log.
TEST_F(Fixture, StartTurnsExitIntoAbortDisablesStartAndStartsOneWorker) {
  logic.OnStart();
  EXPECT_EQ(view.log, (Log{"exit-button Abort", "start-off"}));
  EXPECT_EQ(logic.state(), DialogState::Running);
  logic.OnStart();  // Enter on the disabled default button
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(view.log.size(), 2u);
}

TEST_F(Fixture, AWorkerThatCannotStartIsReportedAndEndsTheProgram) {
  threadStarts = false;
  logic.OnStart();
  ASSERT_EQ(view.log.size(), 4u);
  // rfind from position 0 compares the beginning only, as this message goes on with the place of
  // the support log.
  EXPECT_EQ(view.log[2].rfind("box Updater Message: The update could not be completed.", 0), 0u) << view.log[2];
  EXPECT_EQ(view.log[3], "quit");
  EXPECT_EQ(logic.ExitCode(), 1);
}

TEST_F(Fixture, StatusTextsWithAndWithoutArgument) {
  logic.OnUpdateStatus(140, u"music.rsc");
  logic.OnUpdateStatus(142, nullptr);  // without an argument "%s" shows as it is
  logic.OnUpdateStatus(130, nullptr);
  EXPECT_EQ(view.log, (Log{"status Downloading music.rsc", "status Updating file %s",
                           "status Identifying installed version of Varnholt"}));
}

// 1500 is past the 1000 that a completed run shows, and still goes through: the logic does not
// clamp.
TEST_F(Fixture, ProgressIsPassedOnAsItCame) {
  logic.OnUpdateProgress(0);
  logic.OnUpdateProgress(1500);
  EXPECT_EQ(view.log, (Log{"progress 0", "progress 1500"}));
}

TEST_F(Fixture, AnErrorShowsItsBoxLeavesTheBarAndQuits) {
  logic.OnStart();
  // Drops the two lines of OnStart, so that the comparison sees the end of the run alone.
  view.log.clear();
  // The end and the message are separate arguments: kUpToDate gives exit code 3, and 135 picks the
  // text.
  logic.OnRunEnd(RunEnd::kUpToDate, 135, nullptr);
  EXPECT_EQ(view.log, (Log{"box Updater Message: The installed version of Varnholt is the most recent.\n"
                           "An update is not needed.",
                           "quit"}));
  EXPECT_EQ(logic.state(), DialogState::Closing);
  EXPECT_EQ(logic.ExitCode(), 3);
}

// Our own failure messages end with where the support log is; the refusals
// of an installation, the server's absence and the completion do not,
// unless the log is not in the temporary folder, where nobody would look.
TEST_F(Fixture, OurFailureMessagesNameTheLog) {
  // The path compared below is that of the log opened here, so the test stops if it cannot be
  // opened.
  ASSERT_TRUE(OpenSupportLog(u"dialog_logic_test.log", LogRole::kRunning));
  const std::string logLine = "\n\nLog for support: " + Utf8FromText(SupportLogPath());
  const struct {
    unsigned id;
    bool namesTheLog;
  } kCases[] = {
      {IDS_UPDATE_FAILED, true},   {IDS_REPLACE_FAILED, true}, {IDS_PATCH_FAILED, true},
      {IDS_DOWNLOAD_DAMAGED, true}, {IDS_DX_NOT_VERIFIED, true}, {IDS_WRITE_FAILED, true},
      {IDS_GAME_RUNNING, true},    {IDS_UP_TO_DATE, false},    {IDS_NO_SERVER, false},
      {IDS_DAMAGED, false},        {IDS_NO_INSTALL_DIR, false}, {IDS_RETRYING, false},
      {IDS_COMPLETE, false},
  };
  // Every message is tried with the log in its usual place and elsewhere; IDS_COMPLETE, for one,
  // names the log only in the second round.
  for (const bool elsewhere : {false, true}) {
    SetSupportLogElsewhere(elsewhere);
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::to_string(c.id) + (elsewhere ? ", the log elsewhere" : ""));
      // A new view and logic for each case, so that the log holds just the box and the quit.
      RecordingView v;
      MainDialogLogic l(v, BuiltInStrings(), [] { return true; });
      l.OnRunEnd(RunEnd::kFailed, c.id, u"x");
      ASSERT_EQ(v.log.size(), 2u);
      const std::string& box = v.log[0];
      // Whether the box ends with logLine. The sizes are compared first, as the unsigned
      // subtraction would wrap around for a shorter box.
      const bool named =
          box.size() > logLine.size() && box.compare(box.size() - logLine.size(), logLine.size(), logLine) == 0;
      EXPECT_EQ(named, c.namesTheLog || elsewhere) << box;
    }
  }
  // The setting outlives this test's objects, so it is put back for the tests that follow.
  SetSupportLogElsewhere(false);
}

TEST_F(Fixture, CompletionFillsTheBarBeforeItsBox) {
  logic.OnStart();
  view.log.clear();
  logic.OnRunEnd(RunEnd::kCompleted, IDS_COMPLETE, nullptr);
  EXPECT_EQ(view.log, (Log{"progress 1000", "box Updater Message: Update is complete!", "quit"}));
  EXPECT_EQ(logic.ExitCode(), 0);
}

// A check that finds every file new did its job, as a complete update did:
// the bar is full and the code is 0; the end's code stands whatever follows.
TEST_F(Fixture, TheRunsEndGivesTheCodeAndAJobDoneFillsTheBar) {
  // A full bar does not depend on code 0: kCompletedWithDifferences fills it and gives 9, while
  // kNotAllNew gives 10 and leaves it.
  const struct {
    RunEnd end;
    unsigned id;
    bool fills;
    int code;
  } kCases[] = {{RunEnd::kAllNew, IDS_VERIFIED_NEW, true, 0},
                {RunEnd::kCompletedWithDifferences, IDS_COMPLETE, true, 9},
                {RunEnd::kNotAllNew, IDS_VERIFIED_NOT_NEW, false, 10},
                {RunEnd::kNotFound, IDS_NO_INSTALL_DIR, false, 4}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    RecordingView v;
    MainDialogLogic l(v, BuiltInStrings(), [] { return true; });
    l.OnStart();
    l.OnRunEnd(c.end, c.id, u"vrn.rsc: new version");
    // Without a run's end, OnExit would make the code 2; here the end's code must survive it.
    l.OnExit();  // Escape on the box's way out
    EXPECT_EQ(v.log[2] == "progress 1000", c.fills) << v.log[2];
    EXPECT_EQ(l.ExitCode(), c.code);
    EXPECT_EQ(l.ExitCode(/*stopped=*/true), c.code);
  }
}

// Tried before the start and during a run; with no end reported, the code is 2.
TEST_F(Fixture, ExitEndsTheDialogInEveryState) {
  logic.OnExit();
  EXPECT_EQ(view.log, (Log{"end 2"}));
  EXPECT_EQ(logic.ExitCode(), 2);

  RecordingView running;
  MainDialogLogic l2(running, BuiltInStrings(), [] { return true; });
  l2.OnStart();
  l2.OnExit();
  // Only the last line is compared, as the start has already written two.
  EXPECT_EQ(running.log.back(), "end 2");
}

// About leaves the state alone: OnStart after it still writes its usual two lines.
TEST_F(Fixture, AboutOpensInAnyState) {
  logic.OnAbout();
  logic.OnStart();
  logic.OnAbout();
  EXPECT_EQ(view.log, (Log{"about", "exit-button Abort", "start-off", "about"}));
}

}  // namespace
}  // namespace netup

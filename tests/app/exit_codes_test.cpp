// The exit codes: every end of the program has one of its own, and every
// way a run or a dialog ends maps onto them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/exit_codes.h"

namespace netup {
namespace {

// Checks the exit code table itself, then the numbers reached through it. No two rows of
// kExitCodes may share a code, and ExitCode must return a row's own code for its end. The second
// test pins literal codes for the results of runs and dialogs, which EndOfRun and EndOfDialog
// first turn into ends; several results may give the same code there.
TEST(ExitCodes, EveryEndHasOneOfItsOwn) {
  std::set<int> codes;
  for (const ExitCodeRow& row : kExitCodes) {
    EXPECT_TRUE(codes.insert(row.code).second) << "code " << row.code << " twice";
    EXPECT_EQ(ExitCode(row.end), row.code);
  }
}

// Every front end and unattended use end with the code of the run's end;
// before it came, Exit ends with 2 and a signal with 8.
TEST(ExitCodes, TheEndOfARunAndOfADialogBeforeIt) {
  const struct {
    RunEnd end;
    bool stopped;
    int code;
  } kCases[] = {{RunEnd::kCompleted, false, 0}, {RunEnd::kFailed, false, 1},     {RunEnd::kUpToDate, false, 3},
                {RunEnd::kNotFound, false, 4},  {RunEnd::kNotUpdatable, false, 5}, {RunEnd::kNoServer, false, 6},
                {RunEnd::kCompletedWithDifferences, false, 9}, {RunEnd::kAllNew, false, 0},
                {RunEnd::kNotAllNew, false, 10}, {RunEnd::kOutOfDate, false, 11}, {RunEnd::kSignIn, false, 12},
                // The run's end stands over a signal that came after it.
                {RunEnd::kCompleted, true, 0}, {RunEnd::kFailed, true, 1},
                {RunEnd::kNone, false, 2}, {RunEnd::kNone, true, 8}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.end)) + (c.stopped ? " stopped" : ""));
    EXPECT_EQ(ExitCode(EndOf(c.end, c.stopped)), c.code);
  }
}

}  // namespace
}  // namespace netup

// The exit codes: every end of the program has one of its own, and the
// unattended run and the terminal dialog map their ends onto them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/exit_codes.h"

namespace netup {
namespace {

TEST(ExitCodes, EveryEndHasOneOfItsOwn) {
  std::set<int> codes;
  for (const ExitCodeRow& row : kExitCodes) {
    EXPECT_TRUE(codes.insert(row.code).second) << "code " << row.code << " twice";
    EXPECT_EQ(ExitCode(row.end), row.code);
  }
}

TEST(ExitCodes, TheEndsOfARunAndOfTheTerminalDialog) {
  const struct {
    RunEnd end;
    int code;
  } kRuns[] = {{RunEnd::kCompleted, 0}, {RunEnd::kFailed, 1},     {RunEnd::kNone, 1},     {RunEnd::kUpToDate, 3},
               {RunEnd::kNotFound, 4},  {RunEnd::kNotUpdatable, 5}, {RunEnd::kNoServer, 6},
               {RunEnd::kCompletedWithDifferences, 9}, {RunEnd::kAllNew, 0}, {RunEnd::kNotAllNew, 10},
               {RunEnd::kOutOfDate, 11}};
  for (const auto& c : kRuns) EXPECT_EQ(ExitCode(EndOfRun(c.end)), c.code) << static_cast<int>(c.end);

  const struct {
    DialogOutcome outcome;
    bool stopped;
    int code;
  } kDialogs[] = {{DialogOutcome::Completed, false, 0}, {DialogOutcome::Completed, true, 0},
                  {DialogOutcome::Failed, false, 1},    {DialogOutcome::Failed, true, 1},
                  {DialogOutcome::Exited, false, 2},    {DialogOutcome::None, false, 2},
                  {DialogOutcome::Exited, true, 8},     {DialogOutcome::None, true, 8}};
  for (const auto& c : kDialogs) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.outcome)) + (c.stopped ? " stopped" : ""));
    EXPECT_EQ(ExitCode(EndOfDialog(c.outcome, c.stopped)), c.code);
  }
}

}  // namespace
}  // namespace netup

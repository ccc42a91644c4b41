#include "app/exit_codes.h"

namespace netup {

ProgramEnd EndOfRun(RunEnd end) {
  switch (end) {
    case RunEnd::kCompleted: return ProgramEnd::kNewVersion;
    case RunEnd::kCompletedWithDifferences: return ProgramEnd::kUpdatedDiffering;
    case RunEnd::kAllNew: return ProgramEnd::kNewVersion;
    case RunEnd::kNotAllNew: return ProgramEnd::kNotAllNew;
    case RunEnd::kUpToDate: return ProgramEnd::kUpToDate;
    case RunEnd::kNotFound: return ProgramEnd::kNotFound;
    case RunEnd::kNotUpdatable: return ProgramEnd::kNotUpdatable;
    case RunEnd::kNoServer: return ProgramEnd::kNoServer;
    case RunEnd::kOutOfDate: return ProgramEnd::kOutOfDate;
    case RunEnd::kFailed:
    case RunEnd::kNone: return ProgramEnd::kFailed;
  }
  return ProgramEnd::kFailed;
}

ProgramEnd EndOfDialog(DialogOutcome outcome, bool stopped) {
  if (outcome == DialogOutcome::Completed) return ProgramEnd::kNewVersion;
  if (outcome == DialogOutcome::Failed) return ProgramEnd::kFailed;
  return stopped ? ProgramEnd::kStopped : ProgramEnd::kExited;
}

}  // namespace netup

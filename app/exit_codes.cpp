/*
 * Translates how a run ended into how the program ends; several run ends may share one, as
 * kCompleted and kAllNew do.
 */
#include "app/exit_codes.h"

namespace netup {

ProgramEnd EndOf(RunEnd end, bool stopped) {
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
    case RunEnd::kSignIn: return ProgramEnd::kSignIn;
    case RunEnd::kFailed: return ProgramEnd::kFailed;
    // `stopped` matters here alone: a run that reached its own end keeps it.
    case RunEnd::kNone: return stopped ? ProgramEnd::kStopped : ProgramEnd::kExited;
  }
  // Reached by a value without a case above, which counts as a failure.
  return ProgramEnd::kFailed;
}

}  // namespace netup

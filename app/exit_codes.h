// The program's exit codes when it runs unattended (/silent), the same on
// every build; the README has them as a table. The terminal front end ends
// with 7 and 8 too.
#pragma once

#include "kit/run_context.h"

namespace netup {

constexpr int kExitUpdated = 0;
constexpr int kExitFailed = 1;           // the reason is in the log
constexpr int kExitUpToDate = 3;
constexpr int kExitNotFound = 4;         // no game folder
constexpr int kExitNotUpdatable = 5;     // too new, a minimum install, damaged, or no game executable
constexpr int kExitNoServer = 6;
constexpr int kExitAlreadyRunning = 7;   // another copy of the updater runs
constexpr int kExitStopped = 8;          // ended by a signal (Ctrl-C, SIGTERM, SIGHUP) before the run's end

inline int ExitCodeOf(RunEnd end) {
  switch (end) {
    case RunEnd::kCompleted: return kExitUpdated;
    case RunEnd::kUpToDate: return kExitUpToDate;
    case RunEnd::kNotFound: return kExitNotFound;
    case RunEnd::kNotUpdatable: return kExitNotUpdatable;
    case RunEnd::kNoServer: return kExitNoServer;
    case RunEnd::kFailed:
    case RunEnd::kNone: return kExitFailed;
  }
  return kExitFailed;
}

}  // namespace netup

// How the program ends, and the exit code of each end: one table, and one
// function from a run's end to it, for both front ends and for unattended
// use, the same on every build. The README has it for the user.
#pragma once

#include "update/run_end.h"

namespace netup {

enum class ProgramEnd {
  kNewVersion,      // "Update is complete!"; or /verify, /repair: every game file is the new version
  kFailed,          // any other message; the reason is in the log
  kExited,          // the dialog ended by Exit (or Abort), before any message
  kUpToDate,
  kNotFound,        // no game folder
  kNotUpdatable,    // too new, a minimum install, damaged, or no game executable
  kNoServer,        // no update server, or a proxy in the way that refused
  kAlreadyRunning,  // another copy of the updater runs
  kStopped,         // ended before the run's end by a signal (Ctrl-C, SIGTERM, SIGHUP) or the Windows session's end
  kUpdatedDiffering,  // "Update is complete!", but a file it patched is not the new version
  kNotAllNew,       // /verify: some files differ or are missing; /repair: some could not be brought back
  kOutOfDate,       // the server no longer serves this updater's release: a newer updater is needed
  kSignIn,          // the network asks for a sign-in (a hotel's or airport's login page) before it lets the server through
};

struct ExitCodeRow {
  ProgramEnd end;
  int code;
};

constexpr ExitCodeRow kExitCodes[] = {
    {ProgramEnd::kNewVersion, 0},  {ProgramEnd::kFailed, 1},       {ProgramEnd::kExited, 2},
    {ProgramEnd::kUpToDate, 3}, {ProgramEnd::kNotFound, 4},     {ProgramEnd::kNotUpdatable, 5},
    {ProgramEnd::kNoServer, 6}, {ProgramEnd::kAlreadyRunning, 7}, {ProgramEnd::kStopped, 8},
    {ProgramEnd::kUpdatedDiffering, 9}, {ProgramEnd::kNotAllNew, 10}, {ProgramEnd::kOutOfDate, 11},
    {ProgramEnd::kSignIn, 12},
};

constexpr int ExitCode(ProgramEnd end) {
  for (const ExitCodeRow& row : kExitCodes) {
    if (row.end == end) return row.code;
  }
  return ExitCode(ProgramEnd::kFailed);
}

// The program's end once its run ended `end`, in every mode and on every
// front end. Before the run's end came (RunEnd::kNone): ended by Exit or
// Abort, or, when `stopped`, by a signal.
ProgramEnd EndOf(RunEnd end, bool stopped = false);

}  // namespace netup

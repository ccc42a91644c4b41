// What every start of the program does before its front end, and every end
// after it: the support log, the program's version and command line in it,
// the lock that keeps a second copy off the same game, the exit code.
#pragma once

#include "app/options.h"
#include "update/plan.h"

namespace netup {

struct Startup {
  RunMode mode;
  bool alreadyRunning = false;  // another copy holds the lock: say so and end
};

Startup StartProgram();

// The steps of a run that does `action`.
const StepPlan& PlanFor(RunAction action);

// Logs the exit code and ends the process (EndProcess: the worker may still
// be in a step).
[[noreturn]] void EndProgram(int exitCode);

}  // namespace netup

// What every start of the program does before its front end, and every end
// after it: the support log, the program's version and command line in it,
// the lock that keeps a second copy off the same game, the exit code.
#pragma once

#include <optional>

#include "app/options.h"
#include "update/plan.h"

namespace netup {

struct Startup {
  RunMode mode;
  bool alreadyRunning = false;  // another copy holds the lock: say so and end
  std::optional<Text> refusedServer;  // a --server= value that names no server: say so and end
};

Startup StartProgram();

// The message for a --server= value that names no server, logged; the front
// end shows it (none when unattended) and the program ends with the exit
// code of a failure.
Text RefusedServerMessage(const Text& value);

// The steps of a run that does `action`.
const StepPlan& PlanFor(RunAction action);

// Logs the exit code and ends the process (EndProcess: the worker may still
// be in a step).
[[noreturn]] void EndProgram(int exitCode);

}  // namespace netup

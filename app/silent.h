// Unattended use: the update with no dialog and no message boxes, as if
// Start had been pressed; what happened is in the log and the exit code.
#pragma once

#include <memory>

#include "update/notify.h"
#include "update/run.h"

namespace netup {

// Where the run's notifications go when nobody looks: into the log, and the
// last one ends the wait. Process-wide and never destroyed, like every port.
INotifier& SilentNotifier();

// Runs `run` on the worker thread and waits for its end; the exit code
// (app/exit_codes.h).
int RunSilently(std::shared_ptr<Run> run);

// Ends the wait of RunSilently as a stop before the run's end, named by
// `what` in the log ("SIGTERM", "Windows ending the session (logoff)"),
// once the worker is between two changes to the disk; nothing when the
// run's own end came first.
void StopSilently(const char* what);

}  // namespace netup

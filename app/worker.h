// The worker thread that runs the update.
//
// Lifetime: the run is shared between the dialog and the worker. When
// the user aborts, the dialog and its window go away at once, but the run
// (and the process-wide ports it uses) live on until the worker returns or
// the process ends under it (EndProcess, platform/system.h, which runs no
// destructor), so the worker never touches a destroyed object.
#pragma once

#include <memory>

#include "update/run.h"

namespace netup {

// The thread entry: `arg` is a heap-held std::shared_ptr<Run>, which the
// thread owns from here on.
void UpdateThreadProc(void* arg);

// Starts one detached worker running RunUpdate(*run); false when no thread
// could be started.
bool StartUpdateWorker(std::shared_ptr<Run> run);

// For a program about to end under a running worker: waits, a few seconds
// at most, for the worker's change to the disk in progress to end, and lets
// it begin no other (platform/write_gate.h), so that the process ends
// between two of them.
void HoldTheWorkerBetweenWrites();

}  // namespace netup

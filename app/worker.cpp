/*
 * Hands a run to a detached thread as a heap-held shared_ptr, freed by the side left owning it.
 */
#include "app/worker.h"

#include "platform/system.h"

namespace netup {

void UpdateThreadProc(void* arg) {
  std::unique_ptr<std::shared_ptr<UpdateRun>> run(static_cast<std::shared_ptr<UpdateRun>*>(arg));
  (*run)->RunUpdate();  // noexcept: nothing a step throws reaches std::terminate
}

bool StartUpdateWorker(std::shared_ptr<UpdateRun> run) {
  auto* arg = new std::shared_ptr<UpdateRun>(std::move(run));
  if (StartDetachedThread(&UpdateThreadProc, arg)) return true;
  // No thread started to adopt the holder, so it is still ours.
  delete arg;
  return false;
}

}  // namespace netup

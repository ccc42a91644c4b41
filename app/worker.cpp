#include "app/worker.h"

#include "platform/system.h"

namespace netup {

void UpdateThreadProc(void* arg) {
  std::unique_ptr<std::shared_ptr<Run>> run(static_cast<std::shared_ptr<Run>*>(arg));
  RunUpdate(**run);  // noexcept: nothing a step throws reaches std::terminate
}

bool StartUpdateWorker(std::shared_ptr<Run> run) {
  auto* arg = new std::shared_ptr<Run>(std::move(run));
  if (StartDetachedThread(&UpdateThreadProc, arg)) return true;
  delete arg;
  return false;
}

}  // namespace netup

#include "app/worker.h"

#include <chrono>

#include "platform/log.h"
#include "platform/system.h"
#include "platform/write_gate.h"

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

void HoldTheWorkerBetweenWrites() {
  // Windows ends a program five seconds after the session's end reached it;
  // the longest change, a flush of the music file, takes well under this.
  constexpr std::chrono::milliseconds kLongestChange{3000};
  if (!FileWriteGate().Close(kLongestChange))
    LogEvent("A change to the disk was still in progress after %d ms", static_cast<int>(kLongestChange.count()));
}

}  // namespace netup

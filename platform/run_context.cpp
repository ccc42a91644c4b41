/*
 * Forwards progress, status text and the run's first error to the notify port, and sends nothing
 * when no port is set.
 */
#include "platform/run_context.h"

#include "platform/notify.h"

namespace netup {

unsigned ProgressThousandths(uint32_t pos, uint32_t total) {
  if (total == 0) return 0;
  // Widened to 64 bits before multiplying: 5,000,000 * 1000 would overflow 32 bits.
  return static_cast<unsigned>(static_cast<uint64_t>(pos) * 1000u / total);
}

void ProgressMeter::Post() const {
  if (notify_) notify_->PostProgress(ProgressThousandths(m_nProgressPos, m_nProgressTotal));
}

void ErrorReporter::Report(unsigned stringId, const char16_t* arg) {
  if (reported_) return;  // the error is terminal: one per run
  reported_ = true;
  if (notify_) notify_->PostError(stringId, arg);
}

void RunContext::Status(unsigned stringId, const char16_t* arg) const {
  if (ports.notify) ports.notify->PostStatus(stringId, arg);
}

}  // namespace netup

#include "update/progress_meter.h"

#include "update/notify.h"

namespace netup {

unsigned ProgressThousandths(uint32_t pos, uint32_t total) {
  if (total == 0) return 0;
  return static_cast<unsigned>(static_cast<uint64_t>(pos) * kProgressRange / total);
}

void ProgressMeter::Post() const {
  if (notify_) notify_->PostProgress(ProgressThousandths(m_nProgressPos, m_nProgressTotal));
}

}  // namespace netup

#include "update/progress_meter.h"

#include <climits>

#include "update/notify.h"

namespace netup {

unsigned ProgressThousandths(uint64_t pos, uint64_t total) {
  if (total == 0) return 0;
  // Past the exact range (totals of petabytes) both lose their low bits
  // alike: the ratio is what counts.
  while (pos > UINT64_MAX / kProgressRange) {
    pos >>= 1;
    total >>= 1;
  }
  if (total == 0) return UINT_MAX;
  const uint64_t thousandths = pos * kProgressRange / total;
  return thousandths > UINT_MAX ? UINT_MAX : static_cast<unsigned>(thousandths);
}

void ProgressMeter::Post() const {
  if (notify_) notify_->PostProgress(ProgressThousandths(m_nProgressPos, m_nProgressTotal));
}

}  // namespace netup

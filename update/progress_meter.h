// The run's position on the bar: progress units count bytes received plus
// fixed allowances. Each step moves the position to the end of the step
// before it and its own end on by its share; a transfer moves the position
// with its body and ends on the mark. No count wraps: sums past 2^32 - 1
// stop there.
#pragma once

#include <algorithm>
#include <cstdint>

#include "update/status_line.h"
#include "net/progress.h"

namespace netup {

class INotifier;

// ⌊pos × kProgressRange ÷ total⌋ with the product in 64 bits; 0 while there
// is no total.
unsigned ProgressThousandths(uint32_t pos, uint32_t total);

class ProgressMeter final : public IProgressSink {
 public:
  // The status line is told when a lost connection is tried again and when
  // the body flows again.
  ProgressMeter(INotifier* notify, StatusLine* status) : notify_(notify), status_(status) {}

  // A step's opening: position to the previous step's end, end on by `budget`.
  void BeginStep(uint32_t budget) { MoveTo(m_nStepEnd, Add(m_nStepEnd, budget)); }
  // Both at once; a transfer that follows counts its body from `position`.
  void MoveTo(uint32_t position, uint32_t stepEnd) {
    m_nProgressPos = position;
    m_nStepEnd = stepEnd;
    bodyStart_ = position;
  }
  void SetTotal(uint32_t total) { m_nProgressTotal = total; }
  void Post() const;

  void OnBody(uint64_t bytes) override {
    status_->Flowing();
    // A body that starts again from zero (no ranges, or a whole answer to a
    // request for the rest) holds the bar until it passes where it stood.
    m_nProgressPos = std::max(m_nProgressPos, Add(bodyStart_, bytes));
    Post();
  }
  void OnRetry(unsigned attempt, unsigned attempts) override { status_->Retrying(attempt, attempts); }
  void OnEnd() override {
    m_nProgressPos = m_nStepEnd;
    bodyStart_ = m_nStepEnd;
    Post();
  }

  uint32_t position() const { return m_nProgressPos; }
  uint32_t stepEnd() const { return m_nStepEnd; }
  uint32_t total() const { return m_nProgressTotal; }

 private:
  static uint32_t Add(uint32_t a, uint64_t b) {
    const uint64_t sum = a + b;
    return sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
  }

  INotifier* notify_;
  StatusLine* status_;
  uint32_t m_nProgressPos = 0;
  uint32_t m_nStepEnd = 0;
  uint32_t m_nProgressTotal = 0;
  uint32_t bodyStart_ = 0;
};

}  // namespace netup

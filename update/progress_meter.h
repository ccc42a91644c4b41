// The run's position on the bar, in 64-bit progress units from the plan's
// shares to the post: bytes received plus fixed allowances. Each step moves
// the position to the end of the step before it and its own end on by its
// share; a transfer moves the position with its body and ends on the mark.
// The one conversion to the bar's range is Post's; no sum wraps.
#pragma once

#include <algorithm>
#include <cstdint>

#include "net/progress.h"
#include "update/status_line.h"

namespace netup {

class INotifier;

// ⌊pos × kProgressRange ÷ total⌋, exact wherever pos × kProgressRange fits
// 64 bits; 0 while there is no total.
unsigned ProgressThousandths(uint64_t pos, uint64_t total);

class ProgressMeter final : public IProgressSink {
 public:
  // The status line is told when a lost connection is tried again and when
  // the body flows again.
  ProgressMeter(INotifier* notify, StatusLine* status) : notify_(notify), status_(status) {}

  // A step's opening: position to the previous step's end, end on by `budget`.
  void BeginStep(uint64_t budget) { MoveTo(m_nStepEnd, Add(m_nStepEnd, budget)); }
  // Both at once; a transfer that follows counts its body from `position`.
  void MoveTo(uint64_t position, uint64_t stepEnd) {
    m_nProgressPos = position;
    m_nStepEnd = stepEnd;
    bodyStart_ = position;
  }
  void SetTotal(uint64_t total) { m_nProgressTotal = total; }
  // The total as what is left after the step now open: `units` more.
  void SetRest(uint64_t units) { m_nProgressTotal = Add(m_nStepEnd, units); }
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

  uint64_t position() const { return m_nProgressPos; }
  uint64_t stepEnd() const { return m_nStepEnd; }
  uint64_t total() const { return m_nProgressTotal; }
  // What is left after the step now open.
  uint64_t rest() const { return m_nProgressTotal > m_nStepEnd ? m_nProgressTotal - m_nStepEnd : 0; }

 private:
  static uint64_t Add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

  INotifier* notify_;
  StatusLine* status_;
  uint64_t m_nProgressPos = 0;
  uint64_t m_nStepEnd = 0;
  uint64_t m_nProgressTotal = 0;
  uint64_t bodyStart_ = 0;
};

}  // namespace netup

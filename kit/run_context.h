// What every step of the update run is handed: the ports, the progress meter
// that owns the run's position on the bar, and the error reporter through
// which the run's one final message goes.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "kit/ports.h"
#include "net/progress.h"

namespace netup {

// ⌊pos × 1000 ÷ total⌋ with the product in 64 bits; 0 while there is no total.
unsigned ProgressThousandths(uint32_t pos, uint32_t total);

// Progress units count bytes received plus fixed allowances. Each step moves
// the position to the end of the step before it and its own end on by its
// share; a transfer moves the position with its body and ends on the mark.
// No count wraps: sums past 2^32 - 1 stop there.
class ProgressMeter final : public IProgressSink {
 public:
  explicit ProgressMeter(INotifier* notify) : notify_(notify) {}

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
  // The step's status line (WM_UPDATE_STATUS); it comes back once a lost
  // connection is made again.
  void PostStatus(unsigned stringId, const char16_t* arg);

  void OnBody(uint64_t bytes) override {
    if (retrying_) {
      retrying_ = false;
      PostStatus(statusId_, statusArg_);
    }
    // A body that starts again from zero (no ranges, or a whole answer to a
    // request for the rest) holds the bar until it passes where it stood.
    m_nProgressPos = std::max(m_nProgressPos, Add(bodyStart_, bytes));
    Post();
  }
  void OnRetry(unsigned attempt, unsigned attempts) override;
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
  unsigned statusId_ = 0;
  const char16_t* statusArg_ = nullptr;
  bool retrying_ = false;
  uint32_t m_nProgressPos = 0;
  uint32_t m_nStepEnd = 0;
  uint32_t m_nProgressTotal = 0;
  uint32_t bodyStart_ = 0;
};

// How a run ended, for those who read it afterwards (unattended use).
enum class RunEnd {
  kNone,          // not yet
  kCompleted,     // "Update is complete!"
  kFailed,        // a step failed (its message, or IDS_UPDATE_FAILED)
  kUpToDate,      // IDS_UP_TO_DATE
  kNotFound,      // no game folder: IDS_NO_INSTALL_DIR from the locator
  kNotUpdatable,  // too new, a minimum install, damaged, or no game executable
  kNoServer,      // IDS_NO_SERVER
};

// The run ends with one message at most: the first one reported, or the
// completion. How it ended is set before the notification is posted, so a
// front end that has the notification may read it.
class ErrorReporter {
 public:
  explicit ErrorReporter(INotifier* notify) : notify_(notify) {}
  // `arg` is 0 or a string constant that lives as long as the program.
  void Report(unsigned stringId, const char16_t* arg = nullptr, RunEnd end = RunEnd::kFailed);
  // WM_UPDATE_DONE.
  void Complete();
  bool reported() const { return end_.load() != RunEnd::kNone; }
  RunEnd end() const { return end_.load(); }

 private:
  INotifier* notify_;
  std::atomic<RunEnd> end_{RunEnd::kNone};
};

struct RunContext {
  explicit RunContext(Ports p) : ports(std::move(p)), progress(ports.notify), errors(ports.notify) {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  // A status line (WM_UPDATE_STATUS); `arg` as for ErrorReporter::Report.
  void Status(unsigned stringId, const char16_t* arg = nullptr);

  Ports ports;
  ProgressMeter progress;
  ErrorReporter errors;
};

}  // namespace netup

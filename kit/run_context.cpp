/*
 * Passes a run's progress, status texts and ending to the notifier, remembering the last status
 * for retries and letting only the first error or completion through.
 */
#include "kit/run_context.h"

#include "platform/notify.h"
#include "string_ids.h"

namespace netup {

unsigned ProgressThousandths(uint32_t pos, uint32_t total) {
  if (total == 0) return 0;
  // Widened before multiplying: 3,000,000,000 of 4,000,000,000 gives 750, where a 32-bit product
  // would wrap.
  return static_cast<unsigned>(static_cast<uint64_t>(pos) * 1000u / total);
}

void ProgressMeter::Post() const {
  if (notify_) notify_->PostProgress(ProgressThousandths(m_nProgressPos, m_nProgressTotal));
}

void ProgressMeter::PostStatus(unsigned stringId, const char16_t* arg) {
  statusId_ = stringId;
  statusArg_ = arg;
  if (notify_) notify_->PostStatus(stringId, arg);
}

void ProgressMeter::OnRetry(unsigned attempt, unsigned attempts) {
  // The arguments of a posted status must outlive the post: constants.
  static constexpr const char16_t* kOf[][RetryPolicy::kMaxAttempts + 1] = {
      {}, {}, {u"", u"", u"2 of 2"}, {u"", u"", u"2 of 3", u"3 of 3"},
      {u"", u"", u"2 of 4", u"3 of 4", u"4 of 4"}, {u"", u"", u"2 of 5", u"3 of 5", u"4 of 5", u"5 of 5"}};
  // Attempt 2 of 3 posts "2 of 3"; attempt 1, or 4 of 3, has no text in the table and posts
  // nothing.
  if (attempts > RetryPolicy::kMaxAttempts || attempt < 2 || attempt > attempts) return;
  // Stays false while no status has been posted, since there is then no step text to return to.
  retrying_ = statusId_ != 0;
  if (notify_) notify_->PostStatus(IDS_RETRYING, kOf[attempts][attempt]);
}

void ErrorReporter::Report(unsigned stringId, const char16_t* arg, RunEnd end) {
  RunEnd none = RunEnd::kNone;
  if (!end_.compare_exchange_strong(none, end)) return;  // the error is terminal: one per run
  if (notify_) notify_->PostError(stringId, arg);
}

void ErrorReporter::Complete() {
  RunEnd none = RunEnd::kNone;
  if (!end_.compare_exchange_strong(none, RunEnd::kCompleted)) return;
  if (notify_) notify_->PostDone();
}

void RunContext::Status(unsigned stringId, const char16_t* arg) { progress.PostStatus(stringId, arg); }

}  // namespace netup

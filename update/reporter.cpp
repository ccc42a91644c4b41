/*
 * Ends a run once: a compare-exchange from kNone picks the winning call, and that call alone posts
 * its message or the completion.
 */
#include "update/reporter.h"

#include "update/notify.h"

namespace netup {

void ErrorReporter::Report(unsigned stringId, const char16_t* arg, RunEnd end) {
  RunEnd none = RunEnd::kNone;
  if (!end_.compare_exchange_strong(none, end)) return;  // the error is terminal: one per run
  if (notify_) notify_->PostError(stringId, arg);
}

void ErrorReporter::ReportWith(unsigned stringId, Text arg, RunEnd end) {
  RunEnd none = RunEnd::kNone;
  if (!end_.compare_exchange_strong(none, end)) return;
  // Moved only once the exchange is won: a losing report would replace the text that the posted
  // pointer still names.
  arg_ = std::move(arg);
  if (notify_) notify_->PostError(stringId, arg_.c_str());
}

void ErrorReporter::Complete(RunEnd end) {
  RunEnd none = RunEnd::kNone;
  if (!end_.compare_exchange_strong(none, end)) return;
  if (notify_) notify_->PostDone();
}

}  // namespace netup

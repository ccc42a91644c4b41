/*
 * Each way to end a run passes through Take, and the first caller posts its typed end with the
 * message.
 */
#include "update/run_end.h"

#include "string_ids.h"
#include "update/notify.h"

namespace netup {

bool EndReporter::Take(RunEnd end) {
  RunEnd none = RunEnd::kNone;
  return end_.compare_exchange_strong(none, end);  // the end is terminal: one per run
}

void EndReporter::Report(unsigned stringId, const char16_t* arg, RunEnd end) {
  if (!Take(end)) return;
  if (notify_) notify_->PostEnd(end, stringId, arg);
}

void EndReporter::ReportWith(unsigned stringId, Text arg, RunEnd end) {
  if (!Take(end)) return;
  arg_ = std::move(arg);
  // The pointer comes from the member, since the parameter is gone once this returns.
  if (notify_) notify_->PostEnd(end, stringId, arg_.c_str());
}

void EndReporter::Complete(RunEnd end) { Report(IDS_COMPLETE, nullptr, end); }

}  // namespace netup

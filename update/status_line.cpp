#include "update/status_line.h"

#include "net/ports.h"
#include "update/notify.h"
#include "string_ids.h"

namespace netup {
namespace {

constexpr unsigned kMaxAttempts = RetryPolicy::kMaxAttempts;
static_assert(kMaxAttempts <= 9, "one digit a number");

// "A of N" for every attempt A that can follow a lost connection, 2 to N.
// A posted argument must outlive the post: they are made once, as constants.
struct AttemptTexts {
  char16_t of[kMaxAttempts + 1][kMaxAttempts + 1][7] = {};
};

constexpr AttemptTexts MakeAttemptTexts() {
  AttemptTexts t;
  for (unsigned n = 2; n <= kMaxAttempts; ++n) {
    for (unsigned a = 2; a <= n; ++a) {
      char16_t* s = t.of[n][a];
      s[0] = static_cast<char16_t>(u'0' + a);
      s[1] = u' ';
      s[2] = u'o';
      s[3] = u'f';
      s[4] = u' ';
      s[5] = static_cast<char16_t>(u'0' + n);
    }
  }
  return t;
}

constexpr AttemptTexts kAttemptTexts = MakeAttemptTexts();

}  // namespace

void StatusLine::Post(unsigned stringId, const char16_t* arg) {
  statusId_ = stringId;
  statusArg_ = arg;
  if (notify_) notify_->PostStatus(stringId, arg);
}

void StatusLine::Retrying(unsigned attempt, unsigned attempts) {
  if (attempts > kMaxAttempts || attempt < 2 || attempt > attempts) return;
  retrying_ = statusId_ != 0;
  if (notify_) notify_->PostStatus(IDS_RETRYING, kAttemptTexts.of[attempts][attempt]);
}

}  // namespace netup

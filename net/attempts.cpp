#include "net/attempts.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <optional>
#include <thread>

#include "net/transfer_fields.h"
#include "platform/diagnostics.h"

namespace netup {
namespace {

// The wait before `attempt` (2 or more): the policy's, or a short Retry-After
// that a 503 asked for. Nullopt when the server asks for a longer wait than
// the policy allows: not worth holding the run for.
std::optional<uint32_t> WaitBefore(unsigned attempt, const Exchange& last, const RetryPolicy& policy) {
  uint32_t ms = policy.waitMs[attempt - 2];
  if (last.status == kStatusUnavailable && last.retryAfter) {
    const std::optional<uint64_t> asked = ParseRetryAfterMs(*last.retryAfter);
    if (asked) {
      if (*asked > policy.maxRetryAfterMs) return std::nullopt;
      ms = static_cast<uint32_t>(*asked);
    }
  }
  return ms;
}

}  // namespace

bool OutOfPatience(const SilenceBudget& silence) {
  if (!silence.Spent()) return false;
  Diagnostic("No body came in %" PRIu64 " ms of waiting; no more attempts.\n", silence.spentMs());
  return true;
}

void NoteProxy(const Exchange& last, TransferOutcome* o) {
  if (last.route.proxy.empty()) return;
  o->proxy = TextFromUtf8(last.route.proxy);
  o->proxyFailed = !last.received || last.status == kStatusProxyAuth;
}

unsigned Attempts(const RetryPolicy& policy) {
  return std::min(std::max(policy.attempts, 1u), RetryPolicy::kMaxAttempts);
}

bool WaitForAttempt(unsigned attempt, unsigned attempts, const Exchange& last, const RetryPolicy& policy,
                    SilenceBudget& silence, IProgressSink& progress) {
  const std::optional<uint32_t> wait = WaitBefore(attempt, last, policy);
  const bool silent = last.bytes == 0;
  if (!wait || (silent && silence.WaitMs() && *wait > silence.WaitMs())) return false;
  Diagnostic("Trying again (%u of %u) in %u ms.\n", attempt, attempts, static_cast<unsigned>(*wait));
  progress.OnRetry(attempt, attempts);
  if (*wait) std::this_thread::sleep_for(std::chrono::milliseconds(*wait));
  silence.Count(!silent, std::chrono::milliseconds(*wait));
  return true;
}

}  // namespace netup

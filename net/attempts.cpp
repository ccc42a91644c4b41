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

unsigned AttemptsAllowed(const RetryPolicy& policy) {
  return std::min(std::max(policy.attempts, 1u), RetryPolicy::kMaxAttempts);
}

// The wait before `attempt` (2 or more): the policy's, or a short Retry-After
// that an answer tried again (a 503, a 429) asked for. Nullopt when the server asks for a longer wait than
// the policy allows: not worth holding the run for.
std::optional<uint32_t> WaitBefore(unsigned attempt, const Exchange& last, const RetryPolicy& policy) {
  uint32_t ms = policy.waitMs[attempt - 2];
  if (last.received && RetriedAsADrop(last.status) && last.retryAfter) {
    const std::optional<uint64_t> asked = ParseRetryAfterMs(*last.retryAfter);
    if (asked) {
      if (*asked > policy.maxRetryAfterMs) return std::nullopt;
      ms = static_cast<uint32_t>(*asked);
    }
  }
  return ms;
}

// True, and says so, once the request has waited all it may on a server
// that sends nothing.
bool OutOfPatience(const SilenceBudget& silence) {
  if (!silence.Spent()) return false;
  Diagnostic("No body came in %" PRIu64 " ms of waiting; no more attempts.\n", silence.spentMs());
  return true;
}

// Says that the connection was lost and waits before `attempt`; false when
// the server asked for longer than is worth waiting. A wait after an attempt
// that brought no body is silence too (a 503 that asks for one again and
// again holds the run no longer than a dead server).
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

// The proxy the last request went through, and whether it is what failed:
// no answer from it at all (unless it says that the server cannot be
// reached: then the server failed), or a demand for a login that the
// program cannot give.
void NoteProxy(const Exchange& last, TransferOutcome* o) {
  if (last.route.proxy.empty()) return;
  o->proxy = TextFromUtf8(last.route.proxy);
  o->proxyFailed = (!last.received && !ProxyReportsNoServer(last.error)) || last.status == kStatusProxyAuth;
}

}  // namespace

Attempts::Attempts(const TransferPorts& ports, IProgressSink& progress, bool answered)
    : ports_(ports), progress_(progress), allowed_(AttemptsAllowed(ports.retry)), silence_(ports.retry),
      answered_(answered) {}

bool Attempts::Next() {
  if (attempt_ >= allowed_ || OutOfPatience(silence_)) return false;
  if (attempt_ > 0 && !WaitForAttempt(attempt_ + 1, allowed_, last_, ports_.retry, silence_, progress_)) return false;
  ++attempt_;
  return true;
}

const Exchange& Attempts::Run(const Text& request, TextView headers, Sink& sink) {
  last_ = RunExchange(ports_, request, headers, sink, progress_, silence_);
  ++made_;
  bodyBytes_ += last_.bytes;
  answered_ |= last_.received;
  return last_;
}

void Attempts::Close(TransferOutcome* o) const {
  if (answered_) progress_.OnEnd();
  o->attempts = made_;
  o->bodyBytes = bodyBytes_;
  o->httpStatus = last_.status;
  NoteProxy(last_, o);
}

}  // namespace netup

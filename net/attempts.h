// The attempts of one request: how long to wait before each, whether the
// silent budget allows another, and what the last one says of the proxy.
#pragma once

#include <cstdint>

#include "net/exchange.h"
#include "net/ports.h"
#include "net/progress.h"
#include "net/transfer.h"

namespace netup {

// True, and says so, once the request has waited all it may on a server
// that sends nothing.
bool OutOfPatience(const SilenceBudget& silence);

// The proxy the last request went through, and whether it is what failed:
// no answer from it at all, or a demand for a login that the program
// cannot give.
void NoteProxy(const Exchange& last, TransferOutcome* o);

unsigned Attempts(const RetryPolicy& policy);

// Says that the connection was lost and waits before `attempt`; false when
// the server asked for longer than is worth waiting. A wait after an attempt
// that brought no body is silence too (a 503 that asks for one again and
// again holds the run no longer than a dead server).
bool WaitForAttempt(unsigned attempt, unsigned attempts, const Exchange& last, const RetryPolicy& policy,
                    SilenceBudget& silence, IProgressSink& progress);

}  // namespace netup

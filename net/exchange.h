// One exchange: a request and its answer, the body read in WinHTTP's rhythm
// into a sink, bounded by the policy's floor and by what is left of the
// silent budget of the request's attempts.
//
// The read loop keeps WinHTTP's rhythm: ask what is available, read that
// much (in the port's own buffer where it lends it, else in one of that
// size, not zeroed, freed after the pass), hand it to the sink, report the
// progress, until a pass finds nothing available.
// What WinHTTP does not say, the loop counts: a body cut short of its
// Content-Length reads as an ordinary end of data, so the bytes are counted
// here and compared. Every count is 64 bits wide.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "net/ports.h"
#include "net/progress.h"
#include "net/transfer_fields.h"
#include "platform/http.h"
#include "platform/text.h"

namespace netup {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kStatusOk = 200;
constexpr uint32_t kStatusPartial = 206;
constexpr uint32_t kStatusRangeNotSatisfiable = 416;
constexpr uint32_t kStatusProxyAuth = 407;
constexpr uint32_t kStatusUnavailable = 503;
constexpr uint32_t kStatusNetworkAuth = 511;  // a network that wants a sign-in first

// Answers that say the way to the server failed, not that the server
// refused: a gateway's or proxy's 502 and 504 for a connection it lost or a
// server slow for a moment, the 503 of a server too busy, a 408 for a
// request that came too slowly, a 429 that asks for a pause. Each is tried
// again as a dropped connection is.
constexpr bool RetriedAsADrop(uint32_t status) {
  return status == 408 || status == 429 || status == 502 || status == kStatusUnavailable || status == 504;
}

// What a sink says to each chunk.
enum class Take {
  kMore,     // go on reading
  kEnough,   // the sink has all it wants; the rest of the body is not needed
  kStop,     // something is wrong; read no more
};

struct Exchange {
  bool received = false;      // the response arrived
  HttpRoute route;            // which proxy the request went through, and why
  uint32_t error = 0;         // the HTTP port's code of the failure, if any
  uint32_t status = 0;
  std::optional<uint64_t> length;
  std::optional<std::string> etag, lastModified, contentRange, retryAfter, contentType, via, server;
  std::string origin;         // "host:port" that sent the answer, after redirects; empty: not known
  bool begun = false;         // the sink took the body on
  std::optional<uint64_t> want;  // what the sink knows the body must bring, without a length
  bool readFailed = false;    // a query or a read failed, or no buffer could be had
  bool trickled = false;      // the body came slower than the floor
  bool enough = false;        // the sink stopped early because it had all it wanted
  bool stopped = false;       // the sink stopped early for a fault of its own
  uint64_t bytes = 0;         // read

  // A body read to its end that is not as long as announced, or, with no
  // length announced (chunked or ended by closing), shorter than the file.
  bool CutShort() const {
    if (!begun || enough || stopped) return false;
    return length ? bytes != *length : want && bytes < *want;
  }
  uint64_t Expected() const { return length ? *length : want.value_or(0); }
  // The connection let the body down: worth another attempt.
  bool BodyLost() const { return begun && !stopped && (readFailed || trickled || CutShort()); }
};

// An answer that is a network's sign-in page by its header alone: a 511, or
// a 200 sent as an HTML page.
inline bool AnswersAsNetworkPage(const Exchange& e) {
  return e.status == kStatusNetworkAuth || (e.status == kStatusOk && IsHtmlType(e.contentType));
}

// Where the chunks of one response go.
class Sink {
 public:
  virtual ~Sink() = default;
  // The response has arrived; false refuses the body, which is then not read.
  virtual bool Begin(const Exchange& e) = 0;
  // Where the body begins in the whole file, for the progress.
  virtual uint64_t Offset() const { return 0; }
  // After Begin: the bytes the body must bring when the sink knows it.
  virtual std::optional<uint64_t> Wants() const { return std::nullopt; }
  virtual Take Chunk(const char* data, uint32_t size) = 0;
  virtual void End() = 0;
};

// The time that the attempts of one request spend on a server that sends no
// byte of a body (a dead one, or one whose header trickles in): once it adds
// up to the policy's budget there is no further attempt, and no wait of an
// attempt may outlast what is left of it.
class SilenceBudget {
  static constexpr uint64_t kShortestWaitMs = 100;

 public:
  explicit SilenceBudget(const RetryPolicy& policy) : policy_(policy) {}
  // What is left is too short for an attempt (time-outs end a little
  // early, to the millisecond).
  bool Spent() const { return policy_.silentBudgetMs && spentMs_ + kShortestWaitMs >= policy_.silentBudgetMs; }
  // The longest any wait may be now; 0 for no bound.
  uint32_t WaitMs() const {
    return policy_.silentBudgetMs ? static_cast<uint32_t>(policy_.silentBudgetMs - std::min<uint64_t>(spentMs_, policy_.silentBudgetMs)) : 0;
  }
  // A header that takes longer than the floor's window to come whole is too
  // slow, as a body would be.
  uint32_t HeaderMs() const {
    const uint32_t window = policy_.floorBytesPerSecond ? policy_.floorWindowMs : 0;
    const uint32_t wait = WaitMs();
    return wait && window ? std::min(wait, window) : wait + window;
  }
  void Count(bool gotBody, Clock::duration took) {
    if (!gotBody) spentMs_ += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  }
  uint64_t spentMs() const { return spentMs_; }

 private:
  const RetryPolicy& policy_;
  uint64_t spentMs_ = 0;
};

Exchange RunExchange(const TransferPorts& ports, const Text& request, TextView headers, Sink& sink,
                     IProgressSink& progress, SilenceBudget& silence);

}  // namespace netup

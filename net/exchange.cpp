#include "net/exchange.h"

#include <cinttypes>
#include <memory>
#include <new>

#include "net/in_flight.h"
#include "net/transfer.h"
#include "platform/diagnostics.h"
#include "platform/errors.h"
#include "platform/log.h"

namespace netup {
namespace {

// One pass's read: the port's own bytes where it lends them, else a buffer
// of the available count and one (not zeroed: only what the read moved is
// used). False when no buffer could be had.
struct PassRead {
  const char* data = nullptr;
  uint32_t read = 0;
  bool ok = true;  // the port's call succeeded
  std::unique_ptr<char[]> buffer;
};

bool ReadPass(IHttpRequest& http, uint32_t available, PassRead* pass) {
  pass->ok = http.ReadInPlace(&pass->data, available, &pass->read);
  if (!pass->ok || pass->data) return true;
  if (available == UINT32_MAX) return false;  // available + 1 would wrap
  pass->buffer.reset(new (std::nothrow) char[static_cast<size_t>(available) + 1]);
  if (!pass->buffer) return false;
  pass->ok = http.ReadData(pass->buffer.get(), available, &pass->read);
  pass->data = pass->buffer.get();
  return true;
}

// Measures the body against the policy's floor: a server that sends a byte
// now and then keeps every single receive within its time-out, and would
// hold the run for ever.
class FloorWatch {
 public:
  explicit FloorWatch(const RetryPolicy& policy) : policy_(policy), since_(Clock::now()) {}
  // False once a whole window brought less than the floor.
  bool Flowing(uint64_t bytes) {
    if (policy_.floorBytesPerSecond == 0 || policy_.floorWindowMs == 0) return true;
    const auto now = Clock::now();
    const uint64_t ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - since_).count());
    if (ms < policy_.floorWindowMs) return true;
    const bool flowing = (bytes - bytesThen_) * 1000 >= static_cast<uint64_t>(policy_.floorBytesPerSecond) * ms;
    since_ = now;
    bytesThen_ = bytes;
    return flowing;
  }

 private:
  const RetryPolicy& policy_;
  Clock::time_point since_;
  uint64_t bytesThen_ = 0;
};

// ", through proxy HOST:PORT (why)" or ", direct (why)"; nothing when the
// port does not say.
std::string RouteText(const HttpRoute& route) {
  if (route.why.empty()) return std::string();
  if (route.proxy.empty()) return ", direct (" + route.why + ")";
  return ", through proxy " + route.proxy + " (" + route.why + ")";
}

// ", from the gateway Via: V, Server: S" for an answer that a gateway or
// proxy may have made in the server's place; nothing for the others.
std::string GatewayText(const Exchange& e) {
  if (!RetriedAsADrop(e.status) || (!e.via && !e.server)) return std::string();
  std::string text = ", from the gateway";
  if (e.via) text += " Via: " + *e.via;
  if (e.server) text += std::string(e.via ? "," : "") + " Server: " + *e.server;
  return text;
}

// One line of the support log for an exchange: what was asked, what came,
// how much, how long, and which way.
void LogExchange(const Text& request, TextView headers, const Exchange& e, Clock::time_point start) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::string route = RouteText(e.route);
  std::string what = "GET " + Utf8FromText(request);
  if (!headers.empty()) {
    std::string h = Utf8FromText(headers);
    for (size_t at; (at = h.find("\r\n")) != std::string::npos;) h.replace(at, 2, ", ");
    what += " (" + h + ")";
  }
  if (!e.received) {
    LogEvent("%s: no answer, %s, after %.2f s%s", what.c_str(), DescribeSysError(e.error).c_str(), seconds,
             route.c_str());
    return;
  }
  const std::string length = e.length ? std::to_string(*e.length) : std::string("none");
  std::string how;
  if (e.trickled) how = ", too slow";
  else if (e.readFailed) how = ", then " + DescribeSysError(e.error);
  else if (e.CutShort()) how = ", cut short";
  LogEvent("%s: status %u, Content-Length %s, %" PRIu64 " bytes in %.2f s%s%s%s", what.c_str(),
           static_cast<unsigned>(e.status), length.c_str(), e.bytes, seconds, how.c_str(), GatewayText(e).c_str(),
           route.c_str());
}

// Writes the exchange's line in the support log when it ends, however it
// ends.
struct LogAtTheEnd {
  const Text& request;
  TextView headers;
  const Exchange& e;
  Clock::time_point start;
  ~LogAtTheEnd() { LogExchange(request, headers, e, start); }
};

// Counts the time of an exchange that brings no byte of a body against the
// silent budget, when it ends.
struct CountTheSilence {
  SilenceBudget& silence;
  const Exchange& e;
  Clock::time_point start;
  ~CountTheSilence() { silence.Count(e.bytes > 0, Clock::now() - start); }
};

// Sends the request and takes the response's header; false, with the
// port's code, when no response came.
bool ReceiveHeader(IHttpRequest& http, TextView headers, const SilenceBudget& silence, Exchange* e) {
  http.LimitWaits(silence.WaitMs(), silence.HeaderMs());
  e->received = http.Send(headers) && http.ReceiveResponse();
  if (!e->received) {
    e->error = http.LastError().code;
    Diagnostic("Error %d has occurred.\n", static_cast<int>(e->error));
    return false;
  }
  e->status = http.StatusCode();
  e->length = http.ContentLength();
  e->etag = http.Header(HttpHeader::kETag);
  e->lastModified = http.Header(HttpHeader::kLastModified);
  e->contentRange = http.Header(HttpHeader::kContentRange);
  e->retryAfter = http.Header(HttpHeader::kRetryAfter);
  e->contentType = http.Header(HttpHeader::kContentType);
  e->via = http.Header(HttpHeader::kVia);
  e->server = http.Header(HttpHeader::kServer);
  e->origin = http.Origin();
  return true;
}

// The body into the sink, pass after pass, until a pass finds nothing
// available, the sink takes no more, or the body comes slower than the
// floor.
void ReadBody(IHttpRequest& http, Sink& sink, IProgressSink& progress, const RetryPolicy& policy, Exchange* e) {
  const uint64_t offset = sink.Offset();
  FloorWatch floor(policy);
  uint64_t advanced = 0;  // the progress: every pass's available count
  uint32_t available = 0;
  do {
    available = 0;
    if (!http.QueryDataAvailable(&available)) {
      e->error = http.LastError().code;
      Diagnostic("Error %u in WinHttpQueryDataAvailable.\n", static_cast<unsigned>(e->error));
      available = 0;
      e->readFailed = true;
    }
    PassRead pass;
    if (!ReadPass(http, available, &pass)) {
      Diagnostic("Out of memory\n");
      e->readFailed = true;
      break;
    }
    Take taken = Take::kMore;
    if (pass.ok) {
      e->bytes += pass.read;
      NoteReceived(pass.read);
      taken = sink.Chunk(pass.data, pass.read);
    } else {
      e->error = http.LastError().code;
      Diagnostic("Error %u in WinHttpReadData.\n", static_cast<unsigned>(e->error));
      e->readFailed = true;
    }
    pass.buffer.reset();
    advanced += available;
    progress.OnBody(offset + advanced);
    if (taken != Take::kMore) {
      (taken == Take::kEnough ? e->enough : e->stopped) = true;
      break;
    }
    if (available > 0 && !floor.Flowing(e->bytes)) {
      Diagnostic("The body came slower than %u bytes a second.\n", static_cast<unsigned>(policy.floorBytesPerSecond));
      e->trickled = true;
      break;
    }
  } while (available > 0);
}

}  // namespace

Exchange RunExchange(const TransferPorts& ports, const Text& request, TextView headers, Sink& sink,
                     IProgressSink& progress, SilenceBudget& silence) {
  Exchange e;
  if (!ports.http) return e;
  NoteAttempt(headers);
  const LogAtTheEnd log{request, headers, e, Clock::now()};
  // Declared in this order so that they close request first, session last.
  // An exchange that cannot be opened says why, as one that fails later does.
  std::unique_ptr<IHttpSession> session = ports.http->Open(kUserAgent);
  if (!session) {
    e.error = ports.http->LastError().code;
    return e;
  }
  std::unique_ptr<IHttpConnection> connection = session->Connect(ports.server.host, ports.server.port);
  if (!connection) {
    e.error = session->LastError().code;
    return e;
  }
  std::unique_ptr<IHttpRequest> http = connection->OpenRequest(u"GET", request);
  if (!http) {
    e.error = connection->LastError().code;
    return e;
  }
  e.route = http->Route();

  const CountTheSilence count{silence, e, Clock::now()};
  if (!ReceiveHeader(*http, headers, silence, &e)) return e;
  e.begun = sink.Begin(e);
  e.want = sink.Wants();
  if (e.begun) {
    ReadBody(*http, sink, progress, ports.retry, &e);
    sink.End();
  }
  if (e.CutShort()) Diagnostic("Received %" PRIu64 " of %" PRIu64 " bytes.\n", e.bytes, e.Expected());
  if (e.status != kStatusOk && e.status != kStatusPartial) {
    Diagnostic("HTTP status %u.\n", static_cast<unsigned>(e.status));
  }
  return e;
}

}  // namespace netup

// The HTTP port: synchronous GET requests in the shape of WinHTTP's calls, so
// that the transfer loop above it (net/exchange.cpp) reads the same on every
// platform: open a session, connect, open a request, send it and receive the
// response, then query the available count and read that much, pass after
// pass, until 0 is available.
//
// Handles close in their destructors. A request must be destroyed before its
// connection, and a connection before its session, as with WinHTTP handles.
// Every failing call keeps the system's code (a WinHTTP code, ERROR_WINHTTP_*,
// on both platforms; the libcurl layer translates its codes once) for
// LastError() on the object that failed, or on the object that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/text.h"

namespace netup {

// The WinHTTP codes that the transfer can report; libcurl's results are
// translated to these.
enum HttpErrorCode : uint32_t {
  kErrHttpTimeout = 12002,              // ERROR_WINHTTP_TIMEOUT
  kErrHttpInternal = 12004,             // ERROR_WINHTTP_INTERNAL_ERROR
  kErrHttpInvalidUrl = 12005,           // ERROR_WINHTTP_INVALID_URL
  kErrHttpUnrecognizedScheme = 12006,   // ERROR_WINHTTP_UNRECOGNIZED_SCHEME
  kErrHttpNameNotResolved = 12007,      // ERROR_WINHTTP_NAME_NOT_RESOLVED
  kErrHttpCannotConnect = 12029,        // ERROR_WINHTTP_CANNOT_CONNECT
  kErrHttpConnectionError = 12030,      // ERROR_WINHTTP_CONNECTION_ERROR
  kErrHttpInvalidServerResponse = 12152,// ERROR_WINHTTP_INVALID_SERVER_RESPONSE
  kErrHttpRedirectFailed = 12156,       // ERROR_WINHTTP_REDIRECT_FAILED
  kErrHttpSecureFailure = 12175,        // ERROR_WINHTTP_SECURE_FAILURE
  // Our own (the application bit of Windows' codes), for what only a SOCKS
  // proxy says, which WinHTTP cannot speak: libcurl's CURLE_PROXY replies.
  // The first three are the server's failure, seen by a proxy that works.
  kErrHttpProxyServerRefused = 0x20000001,      // the server refused the proxy's connection
  kErrHttpProxyServerUnreachable = 0x20000002,  // the proxy cannot reach the server's host or network
  kErrHttpProxyServerNotResolved = 0x20000003,  // the server's name could not be resolved for the proxy
  kErrHttpProxyRefused = 0x20000010,            // the proxy refused the request (its rules, or SOCKS4's "rejected or failed")
  kErrHttpProxyLogin = 0x20000011,              // the proxy wants a login that the program cannot give
  kErrHttpProxyFailed = 0x20000012,             // the proxy failed (its "general failure", a command it lacks)
  kErrHttpProxyBadReply = 0x20000013,           // what came back is not a SOCKS proxy's answer
  kErrHttpProxyNotResolved = 0x20000014,        // the proxy's own name could not be resolved
};

// A proxy that was reached and says that the server cannot be: the server's
// failure (no Internet beyond the proxy, or no server there), not the proxy's.
constexpr bool ProxyReportsNoServer(uint32_t code) {
  return code == kErrHttpProxyServerRefused || code == kErrHttpProxyServerUnreachable ||
         code == kErrHttpProxyServerNotResolved;
}

// Time-outs in milliseconds, 0 meaning none. The program runs with WinHTTP's
// defaults; tests shorten them so that a stalled server ends quickly.
// receiveMs bounds every wait for data (for the response too, on Windows);
// receiveResponseMs bounds the wait for the whole response header.
struct HttpTimeouts {
  uint32_t resolveMs = 0;
  uint32_t connectMs = 60000;
  uint32_t sendMs = 30000;
  uint32_t receiveMs = 30000;
  uint32_t receiveResponseMs = 90000;
};

// Response headers the transfer reads beyond the status and the length.
enum class HttpHeader { kETag, kLastModified, kContentRange, kRetryAfter, kContentType, kVia, kServer };

// Which way a request goes, for its line in the support log.
struct HttpRoute {
  std::string proxy;  // "host:port" of the proxy it goes through; empty: straight to the server
  std::string why;    // the setting that chose it ("Internet Options", "http_proxy", "bypass list", ...); empty: not known
};

// One request (WinHttpOpenRequest's handle).
class IHttpRequest {
 public:
  virtual ~IHttpRequest() = default;
  // Which proxy the request goes through, and why; known once it is opened.
  virtual HttpRoute Route() const { return HttpRoute(); }
  // After ReceiveResponse: "host:port" of whoever sent the final answer,
  // after any redirects; empty when the port cannot tell.
  virtual std::string Origin() const { return std::string(); }
  // Before Send: shortens this request's time-outs, never lengthens them.
  // No wait (to resolve, to connect, to send, for data) lasts beyond
  // `waitMs`, and the whole response header comes within `headerMs` of
  // sending (Wine's WinHTTP bounds each wait for it instead); 0 leaves a
  // time-out as it is, and so does a port that cannot shorten it.
  virtual void LimitWaits(uint32_t /*waitMs*/, uint32_t /*headerMs*/) {}
  // WinHttpSendRequest with no body; `headers` are request header lines to
  // add ("Name: value", separated by "\r\n"), usually none.
  virtual bool Send(TextView headers) = 0;
  // WinHttpReceiveResponse: true once the final response's headers are in
  // (redirects are followed).
  virtual bool ReceiveResponse() = 0;
  // After ReceiveResponse: the status code (0 when unreadable) and the
  // Content-Length, if the response has one and is not chunked.
  virtual uint32_t StatusCode() = 0;
  virtual std::optional<uint64_t> ContentLength() = 0;
  // A header of the response, as it came; nullopt when it has none.
  virtual std::optional<std::string> Header(HttpHeader which) = 0;
  // WinHttpQueryDataAvailable: the bytes that can be read now without
  // waiting, waiting for some when there are none; 0 at the end of the body.
  virtual bool QueryDataAvailable(uint32_t* available) = 0;
  // WinHttpReadData: up to `size` bytes into `buffer`, *read the count moved.
  virtual bool ReadData(void* buffer, uint32_t size, uint32_t* read) = 0;
  // ReadData without the copy, for a port that holds the bytes itself: *data
  // points at up to `size` of them, good until the next call on the request.
  // A port that reads only into the caller's buffer (WinHTTP's) leaves
  // *data null and moves nothing: the caller then uses ReadData.
  virtual bool ReadInPlace(const char** data, uint32_t /*size*/, uint32_t* read) {
    *data = nullptr;
    *read = 0;
    return true;
  }
  virtual SysError LastError() const = 0;
};

// One connection target (WinHttpConnect's handle).
class IHttpConnection {
 public:
  virtual ~IHttpConnection() = default;
  // `object` is the server path with its query, without a leading "/".
  virtual std::unique_ptr<IHttpRequest> OpenRequest(const Text& verb, const Text& object) = 0;
  virtual SysError LastError() const = 0;
};

// One session (WinHttpOpen's handle): synchronous; each request goes through
// the proxy that the user's settings choose for it (platform/proxy_rules.h).
class IHttpSession {
 public:
  virtual ~IHttpSession() = default;
  virtual std::unique_ptr<IHttpConnection> Connect(const Text& host, uint16_t port) = 0;
  virtual SysError LastError() const = 0;
};

class IHttpClient {
 public:
  virtual ~IHttpClient() = default;
  virtual std::unique_ptr<IHttpSession> Open(const Text& userAgent) = 0;
  virtual SysError LastError() const = 0;
  // A text reply's bytes as text, from the system's ANSI code page
  // (MultiByteToWideChar with CP_ACP); every byte counts, zero bytes too.
  virtual Text DecodeAnsi(const char* bytes, uint32_t size) const = 0;
};

// A Content-Length header's value as both ports read it: decimal digits only,
// at most 19 of them, so that any value fits 64 bits (WinHTTP's number form
// would stop at 2^31 - 1); nullopt for anything else.
template <typename Char>
std::optional<uint64_t> ParseContentLength(std::basic_string_view<Char> value) {
  if (value.empty() || value.size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (Char c : value) {
    if (c < Char('0') || c > Char('9')) return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - Char('0'));
  }
  return n;
}

// The platform's client with WinHTTP's default time-outs: a process-wide
// object that is never destroyed.
IHttpClient& SystemHttpClient();
// A client with the given time-outs (tests).
std::unique_ptr<IHttpClient> MakeHttpClient(const HttpTimeouts& timeouts);

}  // namespace netup

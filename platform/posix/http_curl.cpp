// The HTTP port on POSIX: libcurl, made to look like WinHTTP from above and
// from the wire.
//
// From above: libcurl pushes the body through a write callback; the port
// turns that into WinHTTP's pull (query what is available, read it) by
// driving a multi handle until a chunk is there, and pausing the transfer
// when a second chunk comes before the first was read. One chunk at a time is
// held, whatever the size of the body.
//
// From the wire: the request carries what WinHTTP sends and nothing else
// (no Accept); the proxy comes from the environment (http_proxy, no_proxy),
// decided once here (platform/proxy_rules.h) and handed to libcurl with
// CURLOPT_PROXY and an empty CURLOPT_NOPROXY, so that libcurl reads none of
// it again and the log says the route that was taken; redirects are
// followed, up to libcurl's limit, each hop in the log; the time-outs are
// WinHTTP's (connect, then nothing received for 30 seconds, or no response
// header within 90) unless a test asked for others. libcurl's results are
// translated once, here, to WinHTTP codes, and a SOCKS proxy's replies to
// codes of our own.
//
// Sections: error translation, the request, connection/session/client.
#include <curl/curl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/http.h"
#include "platform/log.h"
#include "platform/posix/cp1252.h"
#include "platform/proxy_rules.h"

namespace netup {
namespace {

// ---- Error translation -----------------------------------------------------

uint32_t TranslateCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK: return 0;
    case CURLE_UNSUPPORTED_PROTOCOL: return kErrHttpUnrecognizedScheme;
    case CURLE_URL_MALFORMAT: return kErrHttpInvalidUrl;
    case CURLE_COULDNT_RESOLVE_PROXY: return kErrHttpProxyNotResolved;
    case CURLE_COULDNT_RESOLVE_HOST: return kErrHttpNameNotResolved;
    case CURLE_COULDNT_CONNECT: return kErrHttpCannotConnect;
    case CURLE_OPERATION_TIMEDOUT: return kErrHttpTimeout;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_BAD_CONTENT_ENCODING: return kErrHttpInvalidServerResponse;
    case CURLE_TOO_MANY_REDIRECTS: return kErrHttpRedirectFailed;
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return kErrHttpConnectionError;
    case CURLE_OUT_OF_MEMORY: return 8;  // ERROR_NOT_ENOUGH_MEMORY
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE: return kErrHttpSecureFailure;
    default: return kErrHttpInternal;
  }
}

// What a SOCKS proxy said (CURLINFO_PROXY_ERROR): whether the server or the
// proxy failed, and how.
uint32_t TranslateProxyReply(long reply) {
  switch (reply) {
    case CURLPX_REPLY_CONNECTION_REFUSED: return kErrHttpProxyServerRefused;
    case CURLPX_REPLY_HOST_UNREACHABLE:
    case CURLPX_REPLY_NETWORK_UNREACHABLE:
    case CURLPX_REPLY_TTL_EXPIRED: return kErrHttpProxyServerUnreachable;
    case CURLPX_RESOLVE_HOST: return kErrHttpProxyServerNotResolved;  // looked up here for socks4:// and socks5://
    case CURLPX_REPLY_NOT_ALLOWED:
    case CURLPX_REQUEST_FAILED: return kErrHttpProxyRefused;  // SOCKS4's one "rejected or failed"
    case CURLPX_NO_AUTH:
    case CURLPX_USER_REJECTED:
    case CURLPX_IDENTD:
    case CURLPX_IDENTD_DIFFER:
    case CURLPX_LONG_USER:
    case CURLPX_LONG_PASSWD:
    case CURLPX_SEND_AUTH:
    case CURLPX_RECV_AUTH: return kErrHttpProxyLogin;
    case CURLPX_REPLY_GENERAL_SERVER_FAILURE:
    case CURLPX_REPLY_COMMAND_NOT_SUPPORTED:
    case CURLPX_REPLY_ADDRESS_TYPE_NOT_SUPPORTED:
    case CURLPX_LONG_HOSTNAME: return kErrHttpProxyFailed;
    default: return kErrHttpProxyBadReply;
  }
}

uint32_t TranslateResult(CURL* easy, CURLcode code) {
  if (code != CURLE_PROXY) return TranslateCurl(code);
  long reply = CURLPX_UNKNOWN_FAIL;
  curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &reply);
  return TranslateProxyReply(reply);
}

// The transfer takes a fresh buffer of a chunk's size (up to 128 KiB) for
// every chunk. Left to itself, glibc grows the heap for such a block and
// trims it again when it is freed (or maps and unmaps it): a system call
// pair and 32 page faults a chunk, nearly a fifth of a fast download's
// time. Fixed thresholds above the chunk size keep the block in the heap.
void KeepChunkBuffersInTheHeap() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 4 << 20);
#endif
}

bool GlobalInit() {
  static const bool ok = (KeepChunkBuffersInTheHeap(), curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK);
  return ok;
}

struct EasyDeleter { void operator()(CURL* h) const { curl_easy_cleanup(h); } };
struct MultiDeleter { void operator()(CURLM* h) const { curl_multi_cleanup(h); } };
struct UrlDeleter { void operator()(CURLU* h) const { curl_url_cleanup(h); } };
struct ListDeleter { void operator()(curl_slist* h) const { curl_slist_free_all(h); } };

// ---- The request ---------------------------------------------------------

struct Target {
  std::string host;
  uint16_t port;
  std::string userAgent;
  HttpTimeouts timeouts;
};

class CurlRequest final : public IHttpRequest {
 public:
  // Sets everything up; false (with LastError) when libcurl refuses.
  bool Init(const Target& target, const std::string& verb, const std::string& object) {
    easy_.reset(curl_easy_init());
    multi_.reset(curl_multi_init());
    url_.reset(curl_url());
    if (!easy_ || !multi_ || !url_) return FailWithCode(kErrHttpInternal);

    // The object is "path?query"; the host comes from the command line, so it
    // goes through the URL parser's checks rather than into a URL string.
    size_t q = object.find('?');
    std::string path = "/" + object.substr(0, q);
    std::string port = std::to_string(target.port);
    // An IPv6 address is written in brackets in a URL, and only there.
    const std::string host = target.host.find(':') == std::string::npos ? target.host : "[" + target.host + "]";
    if (curl_url_set(url_.get(), CURLUPART_SCHEME, "http", 0) != CURLUE_OK ||
        curl_url_set(url_.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url_.get(), CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url_.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK ||
        (q != std::string::npos &&
         curl_url_set(url_.get(), CURLUPART_QUERY, object.c_str() + q + 1, 0) != CURLUE_OK)) {
      return FailWithCode(kErrHttpInvalidUrl);
    }

    // WinHTTP's headers; "Accept:" removes libcurl's own. Host is libcurl's
    // to write, so that each hop of a redirect names its own server.
    std::string agentHeader = "User-Agent: " + target.userAgent;
    for (const char* h : {agentHeader.c_str(), "Connection: Keep-Alive", "Accept:"}) {
      if (!AddHeader(h)) return FailWithCode(8);
    }

    CURL* e = easy_.get();
    const HttpTimeouts& t = target.timeouts;
    bool ok =
        curl_easy_setopt(e, CURLOPT_CURLU, url_.get()) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb == "GET" ? nullptr : verb.c_str()) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_.get()) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlRequest::OnBody) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlRequest::OnHeader) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this) == CURLE_OK;
    // 0 is "none" for WinHTTP; libcurl's own connect limit then stands. The
    // receive time-outs are watched in Drive().
    if (ok && t.connectMs) ok = curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.connectMs)) == CURLE_OK;
    timeouts_ = t;
    // The route, decided once: "" is no proxy, and an empty no_proxy list
    // keeps libcurl from reading the environment's over our decision.
    const EnvironmentProxy proxy = EnvironmentRoute([](const char* name) { return std::getenv(name); }, target.host);
    ok = ok && curl_easy_setopt(e, CURLOPT_PROXY, proxy.url.c_str()) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_NOPROXY, "") == CURLE_OK;
    if (!ok) return FailWithCode(kErrHttpInternal);
    route_ = proxy.route;
    chunk_.reserve(kMaxChunk);
    return true;
  }

  ~CurlRequest() override {
    if (added_) curl_multi_remove_handle(multi_.get(), easy_.get());
  }

  void LimitWaits(uint32_t waitMs, uint32_t headerMs) override {
    auto shorten = [](uint32_t& timeout, uint32_t limit) {
      if (limit && (timeout == 0 || limit < timeout)) timeout = limit;
    };
    shorten(timeouts_.receiveMs, waitMs);
    shorten(timeouts_.receiveResponseMs, headerMs);
    const uint32_t connectMs = timeouts_.connectMs;
    shorten(timeouts_.connectMs, waitMs);
    if (timeouts_.connectMs != connectMs &&
        curl_easy_setopt(easy_.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connectMs)) != CURLE_OK) {
      timeouts_.connectMs = connectMs;
    }
  }

  // Starts the transfer and drives it until the connection stands and the
  // request is on its way, so that a refused connection fails here, as it
  // does in WinHttpSendRequest.
  bool Send(TextView headers) override {
    if (!headers.empty()) {
      const std::string lines = Utf8FromText(headers);
      for (size_t at = 0; at < lines.size();) {
        size_t end = lines.find("\r\n", at);
        if (end == std::string::npos) end = lines.size();
        if (end > at && !AddHeader(lines.substr(at, end - at).c_str())) return FailWithCode(8);
        at = end + 2;
      }
      if (curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, headers_.get()) != CURLE_OK) return FailWithCode(kErrHttpInternal);
    }
    if (curl_multi_add_handle(multi_.get(), easy_.get()) != CURLM_OK) return FailWithCode(kErrHttpInternal);
    added_ = true;
    Drive([this] {
      curl_off_t pretransfer = 0;
      curl_easy_getinfo(easy_.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
      return pretransfer > 0 || headersDone_;
    });
    sent_ = true;
    sentAt_ = lastActivity_ = Clock::now();
    // A response that came whole, cut, while the request went out still has
    // its header: the cut shows in the body, and the part is gone on with.
    return headersDone_ || !(done_ && result_ != CURLE_OK) || FailWithCode(TranslateResult(easy_.get(), result_));
  }

  bool ReceiveResponse() override {
    Drive([this] { return headersDone_; });
    if (headersDone_) return true;
    if (done_ && result_ == CURLE_OK) {  // ended without a header block of ours: take libcurl's word
      long code = 0;
      curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code);
      status_ = static_cast<uint32_t>(code);
      headersDone_ = code != 0;
      if (headersDone_) return true;
      return FailWithCode(kErrHttpInvalidServerResponse);
    }
    return FailWithCode(done_ ? TranslateResult(easy_.get(), result_) : kErrHttpInternal);
  }

  HttpRoute Route() const override { return route_; }
  uint32_t StatusCode() override { return status_; }
  std::optional<uint64_t> ContentLength() override { return length_; }
  std::optional<std::string> Header(HttpHeader which) override {
    const std::optional<std::string>* found = nullptr;
    switch (which) {
      case HttpHeader::kETag: found = &response_.etag; break;
      case HttpHeader::kLastModified: found = &response_.lastModified; break;
      case HttpHeader::kContentRange: found = &response_.contentRange; break;
      case HttpHeader::kRetryAfter: found = &response_.retryAfter; break;
      case HttpHeader::kContentType: found = &response_.contentType; break;
      case HttpHeader::kVia: found = &response_.via; break;
      case HttpHeader::kServer: found = &response_.server; break;
    }
    return *found;
  }

  // The final URL's host and port, as libcurl followed the redirects.
  std::string Origin() const override {
    char* effective = nullptr;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective) return {};
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    char* host = nullptr;
    char* port = nullptr;
    if (!u || curl_url_set(u.get(), CURLUPART_URL, effective, 0) != CURLUE_OK ||
        curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
      return {};
    }
    std::string origin = host;
    curl_free(host);
    if (curl_url_get(u.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      origin += std::string(":") + port;
      curl_free(port);
    }
    return origin;
  }

  bool QueryDataAvailable(uint32_t* available) override {
    *available = 0;
    if (!Fill()) return false;
    *available = static_cast<uint32_t>(chunk_.size() - chunkPos_);
    return true;
  }

  bool ReadData(void* buffer, uint32_t size, uint32_t* read) override {
    *read = 0;
    if (!Fill()) return false;
    size_t n = std::min<size_t>(size, chunk_.size() - chunkPos_);
    if (n) std::memcpy(buffer, chunk_.data() + chunkPos_, n);
    chunkPos_ += n;
    *read = static_cast<uint32_t>(n);
    return true;
  }

  // The chunk stays where libcurl's callback put it until the next Fill.
  bool ReadInPlace(const char** data, uint32_t size, uint32_t* read) override {
    *data = nullptr;
    *read = 0;
    if (!Fill()) return false;
    const size_t n = std::min<size_t>(size, chunk_.size() - chunkPos_);
    *data = chunk_.data() + chunkPos_;
    chunkPos_ += n;
    *read = static_cast<uint32_t>(n);
    return true;
  }

  SysError LastError() const override { return error_; }

 private:
  bool FailWithCode(uint32_t code) {
    error_ = code;
    return false;
  }

  bool AddHeader(const char* line) {
    curl_slist* next = curl_slist_append(headers_.get(), line);
    if (!next) return false;
    headers_.release();
    headers_.reset(next);
    return true;
  }

  // Makes a chunk available unless the body has ended; false when the
  // transfer failed (a body cut short of its length included).
  bool Fill() {
    if (chunkPos_ < chunk_.size()) return true;
    chunk_.clear();
    chunkPos_ = 0;
    if (paused_) {
      paused_ = false;
      curl_easy_pause(easy_.get(), CURLPAUSE_CONT);  // hands back the held chunk at once
    }
    Drive([this] { return !chunk_.empty(); });
    if (!chunk_.empty()) return true;
    if (done_ && result_ != CURLE_OK) return FailWithCode(TranslateResult(easy_.get(), result_));
    if (!done_) return FailWithCode(kErrHttpInternal);
    return true;  // the end of the body
  }

  using Clock = std::chrono::steady_clock;
  // libcurl's receive buffer, and so the most that one read of the socket
  // brings: 16 KiB by default, which costs a system call and a poll per
  // 16 KiB on a fast line.
  static constexpr long kReceiveBuffer = 128 * 1024;
  static constexpr size_t kMaxChunk = kReceiveBuffer;
  // The redirects followed, as WinHTTP's default.
  static constexpr long kMaxRedirects = 10;

  // WinHTTP's receive time-outs: nothing at all for receiveMs, or no whole
  // response header for receiveResponseMs, ends the transfer. Returns how
  // long the next wait may be.
  std::chrono::milliseconds CheckTimeouts() {
    std::chrono::milliseconds wait{1000};
    if (!sent_ || done_) return wait;
    Clock::time_point now = Clock::now();
    auto left = [&](Clock::time_point since, uint32_t limitMs) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(since + std::chrono::milliseconds(limitMs) - now);
    };
    std::optional<std::chrono::milliseconds> remaining;
    if (timeouts_.receiveMs) remaining = left(lastActivity_, timeouts_.receiveMs);
    if (!headersDone_ && timeouts_.receiveResponseMs) {
      auto r = left(sentAt_, timeouts_.receiveResponseMs);
      if (!remaining || r < *remaining) remaining = r;
    }
    if (!remaining) return wait;
    if (remaining->count() <= 0) {
      done_ = true;
      result_ = CURLE_OPERATION_TIMEDOUT;
      return wait;
    }
    return std::min(wait, *remaining + std::chrono::milliseconds(1));
  }

  // Runs the transfer until `ready` holds or it has ended. Every wait is
  // bounded by the time-outs.
  template <typename Ready>
  void Drive(Ready ready) {
    while (!ready() && !done_) {
      int running = 0;
      if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) {
        done_ = true;
        result_ = CURLE_FAILED_INIT;
        return;
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
        if (msg->msg == CURLMSG_DONE) {
          done_ = true;
          result_ = msg->data.result;
        }
      }
      if (ready() || done_ || paused_) return;
      std::chrono::milliseconds wait = CheckTimeouts();
      if (done_) return;
      curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
  }

  // What arrives in one go becomes one chunk, up to kMaxChunk bytes; more
  // waits inside libcurl (paused) until the chunk has been read.
  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* r = static_cast<CurlRequest*>(self);
    size_t n = size * count;
    if (r->chunkPos_ != 0 || r->chunk_.size() + n > kMaxChunk) {
      r->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    r->chunk_.insert(r->chunk_.end(), data, data + n);  // within the reserved capacity: no allocation
    r->lastActivity_ = Clock::now();
    return n;
  }

  // Watches the header blocks go by; the last one that libcurl does not
  // follow or skip is the response.
  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    // No exception may cross libcurl: a failure here ends the transfer.
    try {
      return static_cast<CurlRequest*>(self)->Header(data, size * count);
    } catch (...) {
      return 0;
    }
  }

  size_t Header(const char* data, size_t n) {
    lastActivity_ = Clock::now();
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.compare(0, 5, "HTTP/") == 0) {
      block_ = Block{};
      size_t sp = line.find(' ');
      if (sp != std::string::npos) block_.status = static_cast<uint32_t>(std::strtoul(line.c_str() + sp + 1, nullptr, 10));
    } else if (line.empty()) {
      EndOfBlock();
    } else {
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        size_t b = value.find_first_not_of(" \t");
        value = b == std::string::npos ? std::string() : value.substr(b);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        if (name == "location") block_.location = value;
        else if (name == "transfer-encoding") block_.chunked = true;
        else if (name == "content-length") block_.length = ParseContentLength(std::string_view(value));
        else if (name == "etag") block_.etag = value;
        else if (name == "last-modified") block_.lastModified = value;
        else if (name == "content-range") block_.contentRange = value;
        else if (name == "retry-after") block_.retryAfter = value;
        else if (name == "content-type") block_.contentType = value;
        else if (name == "via") block_.via = value;
        else if (name == "server") block_.server = value;
      }
    }
    return n;
  }

  void EndOfBlock() {
    const Block& b = block_;
    if (b.status >= 100 && b.status < 200) return;  // interim response
    bool followed = b.location && b.status >= 300 && b.status < 400 && b.status != 304;
    if (followed) {
      NoteRedirect(b);
      return;
    }
    if (hops_ > 0) {
      LogEvent("The answer came from %s, after %u redirect%s", Origin().c_str(), hops_, hops_ == 1 ? "" : "s");
    }
    status_ = b.status;
    length_ = b.chunked ? std::nullopt : b.length;
    response_ = b;
    headersDone_ = true;
  }

  struct Block {
    uint32_t status = 0;
    std::optional<std::string> location;
    bool chunked = false;
    std::optional<uint64_t> length;
    std::optional<std::string> etag, lastModified, contentRange, retryAfter, contentType, via, server;
  };

  // A redirect that libcurl follows (none beyond its limit: the transfer
  // fails there), for the log: where it sends the request next.
  void NoteRedirect(const Block& b) {
    if (hops_ >= kMaxRedirects) return;
    ++hops_;
    LogEvent("Redirect %u (of at most %ld): status %u, Location to %s", hops_, kMaxRedirects,
             static_cast<unsigned>(b.status), LocationOrigin(*b.location).c_str());
  }

  // "host:port" where `location` sends the request, taken relative to the
  // URL being fetched; "an address that cannot be read" when libcurl's
  // parser refuses it.
  std::string LocationOrigin(const std::string& location) const {
    char* current = nullptr;
    curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &current);
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    char* host = nullptr;
    char* port = nullptr;
    std::string out = "an address that cannot be read";
    if (u && current && curl_url_set(u.get(), CURLUPART_URL, current, 0) == CURLUE_OK &&
        curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      out = std::string(host) + ":" + port;
    }
    curl_free(host);
    curl_free(port);
    return out;
  }

  std::unique_ptr<CURL, EasyDeleter> easy_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::unique_ptr<CURLU, UrlDeleter> url_;
  std::unique_ptr<curl_slist, ListDeleter> headers_;
  bool added_ = false, done_ = false, paused_ = false, headersDone_ = false, sent_ = false;
  HttpTimeouts timeouts_;
  HttpRoute route_;
  unsigned hops_ = 0;     // redirects followed
  Clock::time_point sentAt_, lastActivity_;
  CURLcode result_ = CURLE_OK;
  Block block_, response_;
  uint32_t status_ = 0;
  std::optional<uint64_t> length_;
  std::vector<char> chunk_;
  size_t chunkPos_ = 0;
  uint32_t error_ = 0;
};

// ---- Connection, session, client -------------------------------------------

class CurlConnection final : public IHttpConnection {
 public:
  explicit CurlConnection(Target target) : target_(std::move(target)) {}
  std::unique_ptr<IHttpRequest> OpenRequest(const Text& verb, const Text& object) override {
    auto request = std::make_unique<CurlRequest>();
    if (!request->Init(target_, Utf8FromText(verb), Utf8FromText(object))) {
      error_ = request->LastError().code;
      return nullptr;
    }
    return request;
  }
  SysError LastError() const override { return error_; }

 private:
  Target target_;
  uint32_t error_ = 0;
};

class CurlSession final : public IHttpSession {
 public:
  CurlSession(std::string userAgent, const HttpTimeouts& timeouts)
      : userAgent_(std::move(userAgent)), timeouts_(timeouts) {}
  std::unique_ptr<IHttpConnection> Connect(const Text& host, uint16_t port) override {
    if (host.empty()) { error_ = kErrHttpInvalidUrl; return nullptr; }
    return std::make_unique<CurlConnection>(Target{Utf8FromText(host), port, userAgent_, timeouts_});
  }
  SysError LastError() const override { return error_; }

 private:
  std::string userAgent_;
  HttpTimeouts timeouts_;
  uint32_t error_ = 0;
};

class CurlClient final : public IHttpClient {
 public:
  explicit CurlClient(const HttpTimeouts& timeouts) : timeouts_(timeouts) {}
  std::unique_ptr<IHttpSession> Open(const Text& userAgent) override {
    if (!GlobalInit()) { error_ = kErrHttpInternal; return nullptr; }
    return std::make_unique<CurlSession>(Utf8FromText(userAgent), timeouts_);
  }
  SysError LastError() const override { return error_; }
  Text DecodeAnsi(const char* bytes, uint32_t size) const override { return DecodeCp1252(bytes, size); }

 private:
  HttpTimeouts timeouts_;
  uint32_t error_ = 0;
};

}  // namespace

IHttpClient& SystemHttpClient() {
  static CurlClient* client = new CurlClient(HttpTimeouts{});  // never destroyed: the worker may outlive main
  return *client;
}

std::unique_ptr<IHttpClient> MakeHttpClient(const HttpTimeouts& timeouts) {
  return std::make_unique<CurlClient>(timeouts);
}

}  // namespace netup

// The HTTP port on Windows: WinHTTP, synchronous, WinHTTP's default
// time-outs unless a test asked for shorter ones. Each object owns its
// HINTERNETs.
//
// The proxy is chosen for each request as the system's own programs choose
// it (platform/proxy_rules.h): the user's Internet Options, automatic
// detection and a configuration script through WinHTTP's own calls, and the
// session's default (netsh winhttp) when the user has set nothing. A request
// that the user's settings send elsewhere than that default gets a session
// of its own, opened with its proxy or with none: WINHTTP_OPTION_PROXY on a
// request handle would do on Windows, but Wine, where this port is tested,
// takes it and does nothing.
//
// Redirects are followed here, not by WinHTTP: each hop's status is in the
// log (Wine's WinHTTP answers no header query from its redirect callback),
// up to libcurl's limit, on the request's own session, so through the same
// proxy, with the same header lines.
//
// Sections: handles and text, the proxy, the request, connection, session
// and client.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/http.h"
#include "platform/log.h"
#include "platform/proxy_rules.h"
#include "platform/win32/unique.h"

namespace netup {
namespace {

// ---- Handles and text ---------------------------------------------------------

struct InternetTraits {
  using Handle = HINTERNET;
  static HINTERNET Invalid() { return nullptr; }
  static void Close(HINTERNET h) { ::WinHttpCloseHandle(h); }
};
using UniqueInternet = Unique<InternetTraits>;

// The strings that WinHTTP's proxy calls hand over, freed with GlobalFree.
struct GlobalTextTraits {
  using Handle = LPWSTR;
  static LPWSTR Invalid() { return nullptr; }
  static void Close(LPWSTR p) { ::GlobalFree(p); }
};
using GlobalText = Unique<GlobalTextTraits>;

// Proxy settings and URLs are ASCII; anything else would not name a proxy.
std::string Ascii(const wchar_t* s) {
  std::string out;
  for (; s && *s; ++s) out.push_back(*s < 0x80 ? static_cast<char>(*s) : '?');
  return out;
}
std::wstring WideAscii(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// What a session is opened with: the user agent and the time-outs.
struct SessionSettings {
  std::wstring userAgent;
  HttpTimeouts timeouts;
  bool setTimeouts = false;
};

// WinHttpOpen with the settings; null (with *error) when it fails.
UniqueInternet OpenSession(const SessionSettings& settings, DWORD access, const std::wstring& proxy,
                           uint32_t* error) {
  UniqueInternet h(::WinHttpOpen(settings.userAgent.c_str(), access,
                                 proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(), WINHTTP_NO_PROXY_BYPASS,
                                 0));
  if (!h) { *error = ::GetLastError(); return h; }
  const HttpTimeouts& t = settings.timeouts;
  // The program leaves WinHTTP's time-outs alone; only a client made for a
  // test sets its own.
  if (settings.setTimeouts && !::WinHttpSetTimeouts(h.get(), static_cast<int>(t.resolveMs),
                                                    static_cast<int>(t.connectMs), static_cast<int>(t.sendMs),
                                                    static_cast<int>(t.receiveMs))) {
    *error = ::GetLastError();
    return UniqueInternet();
  }
  // Windows waits at most 90 seconds for a response header, and its receive
  // time-out ends a silent server sooner. Wine's default is no limit, and
  // its receive time-out does not cover that wait: a server that takes the
  // request and never answers would hold the run for ever. Stating the
  // Windows default changes nothing on Windows.
  DWORD responseMs = t.receiveResponseMs;
  if (!::WinHttpSetOption(h.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseMs, sizeof(responseMs))) {
    *error = ::GetLastError();
    return UniqueInternet();
  }
  return h;
}

// ---- The proxy ------------------------------------------------------------------

std::optional<InternetOptions> ReadInternetOptions() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&ie)) return std::nullopt;
  GlobalText script(ie.lpszAutoConfigUrl), proxy(ie.lpszProxy), bypass(ie.lpszProxyBypass);
  InternetOptions o;
  o.autoDetect = ie.fAutoDetect != FALSE;
  o.configScript = Ascii(script.get());
  o.proxy = Ascii(proxy.get());
  o.bypass = Ascii(bypass.get());
  return o;
}

NetshSetting ReadNetshSetting() {
  WINHTTP_PROXY_INFO info{};
  NetshSetting n;
  if (!::WinHttpGetDefaultProxyConfiguration(&info)) return n;
  GlobalText proxy(info.lpszProxy), bypass(info.lpszProxyBypass);
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
    n.proxy = Ascii(proxy.get());
    n.bypass = Ascii(bypass.get());
  }
  return n;
}

std::optional<std::string> DetectScript() {
  LPWSTR found = nullptr;
  if (!::WinHttpDetectAutoProxyConfigUrl(WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A, &found)) {
    const DWORD code = ::GetLastError();
    LogEvent("Automatic proxy detection found nothing (%lu)", static_cast<unsigned long>(code));
    return std::nullopt;
  }
  GlobalText url(found);
  const std::string script = Ascii(url.get());
  LogEvent("Automatic proxy detection found the configuration script %s", script.c_str());
  return script;
}

// Once per process: where it finds nothing it costs the run a second at most.
ProxyDetection& Detection() {
  static ProxyDetection* detection = new ProxyDetection(DetectScript, std::chrono::milliseconds(1000));  // never destroyed
  return *detection;
}

std::optional<std::string> RunScript(HINTERNET session, const std::string& script, const std::string& url) {
  const std::wstring scriptUrl = WideAscii(script), target = WideAscii(url);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
  options.lpszAutoConfigUrl = scriptUrl.c_str();
  WINHTTP_PROXY_INFO info{};
  // A script server that asks for a login gets the user's only when asked.
  BOOL ok = ::WinHttpGetProxyForUrl(session, target.c_str(), &options, &info);
  if (!ok && ::GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
    options.fAutoLogonIfChallenged = TRUE;
    ok = ::WinHttpGetProxyForUrl(session, target.c_str(), &options, &info);
  }
  if (!ok) {
    LogEvent("The proxy configuration script %s gave no answer (%lu)", script.c_str(),
             static_cast<unsigned long>(::GetLastError()));
    return std::nullopt;
  }
  GlobalText proxy(info.lpszProxy), bypass(info.lpszProxyBypass);
  return info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? Ascii(proxy.get()) : std::string();
}

ProxyDecision ChooseProxy(HINTERNET session, const std::wstring& host, INTERNET_PORT port, const Text& object) {
  const std::string name = Ascii(host.c_str());
  const std::string inUrl = name.find(':') == std::string::npos ? name : "[" + name + "]";  // an IPv6 address
  std::string url = "http://" + inUrl + (port == INTERNET_DEFAULT_HTTP_PORT ? "" : ":" + std::to_string(port));
  url += "/" + Ascii(Wide(object).c_str());
  ProxyLookups lookups;
  lookups.detectedScript = [] { return Detection().Script(); };
  lookups.runScript = [session](const std::string& script, const std::string& u) { return RunScript(session, script, u); };
  return DecideWindowsProxy(ReadInternetOptions(), ReadNetshSetting(), url, name, port, lookups);
}

// A header of the response as text, or nothing when it is absent.
std::optional<std::wstring> QueryHeaderText(HINTERNET request, DWORD info) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (!::WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, &value[0], &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

// WinHttpConnect's name for a host: an IPv6 address in brackets, which
// WinHTTP writes into the Host header as it is given ("Host: ::1:8080"
// otherwise, which a server refuses with 400).
std::wstring ConnectName(const std::wstring& host) {
  return host.find(L':') == std::wstring::npos ? host : L"[" + host + L"]";
}

// ---- Redirects ------------------------------------------------------------------

// The redirects followed, as libcurl's limit on Linux (and WinHTTP's own).
constexpr unsigned kMaxRedirects = 10;

// Where a request goes: what WinHttpConnect and WinHttpOpenRequest take.
struct HopTarget {
  std::wstring host;  // an IPv6 address without its brackets
  INTERNET_PORT port = INTERNET_DEFAULT_HTTP_PORT;
  std::wstring object;  // the path and query
  bool secure = false;
};

// The target of an absolute http:// or https:// URL; nullopt for another.
std::optional<HopTarget> TargetOf(const std::wstring& url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) || !parts.lpszHostName ||
      parts.dwHostNameLength == 0 || (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
    return std::nullopt;
  }
  HopTarget t;
  t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  if (t.host.size() > 2 && t.host.front() == L'[' && t.host.back() == L']') t.host = t.host.substr(1, t.host.size() - 2);
  t.port = parts.nPort;
  if (parts.lpszUrlPath) t.object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) t.object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (t.object.empty()) t.object = L"/";
  t.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  return t;
}

// "host:port", as the log names a server.
std::string OriginOf(const HopTarget& t) {
  return Ascii(ConnectName(t.host).c_str()) + ":" + std::to_string(t.port);
}

// Where a Location sends the request from `from`: an absolute URL, one
// without a scheme ("//host/path"), a path, or a path relative to from's.
std::optional<HopTarget> FollowLocation(const HopTarget& from, const std::wstring& location) {
  const std::wstring ownScheme = from.secure ? L"https:" : L"http:";
  const size_t scheme = location.find(L"://");
  if (scheme != std::wstring::npos && scheme < location.find_first_of(L"/?#")) return TargetOf(location);
  if (location.compare(0, 2, L"//") == 0) return TargetOf(ownScheme + location);
  HopTarget to = from;
  if (!location.empty() && location.front() == L'/') {
    to.object = location;
  } else if (!location.empty() && location.front() == L'?') {
    to.object = from.object.substr(0, from.object.find(L'?')) + location;  // the same path, another query
  } else {
    const std::wstring path = from.object.substr(0, from.object.find(L'?'));
    to.object = path.substr(0, path.rfind(L'/') + 1) + location;
  }
  return to;
}

// ---- The request ----------------------------------------------------------------

class WinHttpRequest final : public IHttpRequest {
 public:
  // `session` and `connection` are the request's own, when it has them.
  // `sessionHandle` is the session the request goes out on, its own or its
  // connection's; `target` where it goes.
  WinHttpRequest(UniqueInternet session, UniqueInternet connection, UniqueInternet h, HttpRoute route,
                 HINTERNET sessionHandle, HopTarget target, std::wstring verb)
      : session_(std::move(session)), connection_(std::move(connection)), h_(std::move(h)), route_(std::move(route)),
        sessionHandle_(sessionHandle), target_(std::move(target)), verb_(std::move(verb)) {}

  // WinHttpOpenRequest for `target` on `connection`, WinHTTP's redirects off.
  static UniqueInternet OpenHandle(HINTERNET connection, const std::wstring& verb, const HopTarget& target) {
    UniqueInternet h(::WinHttpOpenRequest(connection, verb.c_str(), target.object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0));
    DWORD off = WINHTTP_DISABLE_REDIRECTS;
    if (h && !::WinHttpSetOption(h.get(), WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off)) {
      // Closing the handle resets the thread's error, which the caller reads.
      const DWORD error = ::GetLastError();
      h.reset();
      ::SetLastError(error);
    }
    return h;
  }

  HttpRoute Route() const override { return route_; }

  // Where the final answer came from: the last hop's server.
  std::string Origin() const override { return OriginOf(target_); }

  bool Send(TextView headers) override {
    headers_.assign(headers.begin(), headers.end());
    return SendAgain();
  }

  // The response, after the redirects (each in the log); a redirect beyond
  // the limit fails as WinHTTP's own loop does (12156).
  bool ReceiveResponse() override {
    for (;;) {
      if (!Check(::WinHttpReceiveResponse(h_.get(), nullptr))) return false;
      const uint32_t status = StatusCode();
      const std::optional<std::wstring> location = QueryHeaderText(h_.get(), WINHTTP_QUERY_LOCATION);
      if (!location || status < 300 || status >= 400 || status == 304) break;
      if (hops_ >= kMaxRedirects) return Fail(ERROR_WINHTTP_REDIRECT_FAILED);
      const std::optional<HopTarget> next = FollowLocation(target_, *location);
      ++hops_;
      LogEvent("Redirect %u (of at most %u): status %u, Location to %s", hops_, kMaxRedirects,
               static_cast<unsigned>(status), next ? OriginOf(*next).c_str() : "an address that cannot be read");
      if (!next) return Fail(ERROR_WINHTTP_REDIRECT_FAILED);
      if (!Reopen(*next) || !SendAgain()) return false;
    }
    if (hops_ > 0) {
      LogEvent("The answer came from %s, after %u redirect%s", OriginOf(target_).c_str(), hops_, hops_ == 1 ? "" : "s");
    }
    return true;
  }

  // The request's own time-outs, from its session's: each no longer than
  // the limit (0, WinHTTP's "none", counts as longer than any). One that
  // cannot be read or set stays as it was.
  void LimitWaits(uint32_t waitMs, uint32_t headerMs) override {
    const DWORD options[] = {WINHTTP_OPTION_RESOLVE_TIMEOUT, WINHTTP_OPTION_CONNECT_TIMEOUT,
                             WINHTTP_OPTION_SEND_TIMEOUT, WINHTTP_OPTION_RECEIVE_TIMEOUT,
                             WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT};
    waitMs_ = waitMs;
    headerMs_ = headerMs;
    for (DWORD option : options) {
      DWORD limit = option == WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT ? headerMs : waitMs;
      DWORD ms = 0, size = sizeof ms;
      if (limit == 0 || !::WinHttpQueryOption(h_.get(), option, &ms, &size)) continue;
      if (ms == 0 || limit < ms) ::WinHttpSetOption(h_.get(), option, &limit, sizeof limit);
    }
  }

  uint32_t StatusCode() override {
    DWORD status = 0, size = sizeof(status);
    if (!::WinHttpQueryHeaders(h_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return 0;
    }
    return status;
  }

  // Read as text: WINHTTP_QUERY_FLAG_NUMBER caps the value at 2^31 - 1.
  std::optional<uint64_t> ContentLength() override {
    if (QueryHeaderText(h_.get(), WINHTTP_QUERY_TRANSFER_ENCODING)) return std::nullopt;
    std::optional<std::wstring> text = QueryHeaderText(h_.get(), WINHTTP_QUERY_CONTENT_LENGTH);
    if (!text) return std::nullopt;
    return ParseContentLength(std::wstring_view(*text));
  }

  std::optional<std::string> Header(HttpHeader which) override {
    DWORD info = 0;
    switch (which) {
      case HttpHeader::kETag: info = WINHTTP_QUERY_ETAG; break;
      case HttpHeader::kLastModified: info = WINHTTP_QUERY_LAST_MODIFIED; break;
      case HttpHeader::kContentRange: info = WINHTTP_QUERY_CONTENT_RANGE; break;
      case HttpHeader::kRetryAfter: info = WINHTTP_QUERY_RETRY_AFTER; break;
      case HttpHeader::kContentType: info = WINHTTP_QUERY_CONTENT_TYPE; break;
      case HttpHeader::kVia: info = WINHTTP_QUERY_VIA; break;
      case HttpHeader::kServer: info = WINHTTP_QUERY_SERVER; break;
    }
    std::optional<std::wstring> text = QueryHeaderText(h_.get(), info);
    if (!text) return std::nullopt;
    std::string value;
    for (wchar_t c : *text) value.push_back(c < 0x80 ? static_cast<char>(c) : '?');  // header values are ASCII
    return value;
  }

  bool QueryDataAvailable(uint32_t* available) override {
    DWORD n = 0;
    bool ok = Check(::WinHttpQueryDataAvailable(h_.get(), &n));
    *available = ok ? n : 0;
    return ok;
  }
  bool ReadData(void* buffer, uint32_t size, uint32_t* read) override {
    DWORD n = 0;
    bool ok = Check(::WinHttpReadData(h_.get(), buffer, size, &n));
    *read = ok ? n : 0;
    return ok;
  }
  SysError LastError() const override { return error_; }

 private:
  bool Check(BOOL ok) {
    if (!ok) error_ = ::GetLastError();
    return ok != FALSE;
  }
  bool Fail(DWORD code) {
    error_ = code;
    return false;
  }

  bool SendAgain() {
    const std::wstring& lines = headers_;
    return Check(::WinHttpSendRequest(h_.get(), lines.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : lines.c_str(),
                                      lines.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA,
                                      0, 0, 0));
  }

  // The request anew for the next hop, on the same session, with the same
  // limits on its waits.
  bool Reopen(const HopTarget& next) {
    UniqueInternet connection(::WinHttpConnect(sessionHandle_, ConnectName(next.host).c_str(), next.port, 0));
    if (!connection) return Check(FALSE);
    UniqueInternet h = OpenHandle(connection.get(), verb_, next);
    if (!h) return Check(FALSE);
    h_ = std::move(h);  // the previous hop's request before its connection
    hopConnection_ = std::move(connection);
    target_ = next;
    LimitWaits(waitMs_, headerMs_);
    return true;
  }

  // Declared so that they close request first, session last.
  UniqueInternet session_, connection_, hopConnection_, h_;
  HttpRoute route_;
  HINTERNET sessionHandle_;
  HopTarget target_;
  std::wstring verb_, headers_;
  uint32_t waitMs_ = 0, headerMs_ = 0;
  unsigned hops_ = 0;  // redirects followed
  uint32_t error_ = 0;
};

// ---- Connection, session, client --------------------------------------------------

class WinHttpConnection final : public IHttpConnection {
 public:
  WinHttpConnection(const SessionSettings& settings, HINTERNET session, HINTERNET h, std::wstring host,
                    INTERNET_PORT port)
      : settings_(settings), session_(session), h_(h), host_(std::move(host)), port_(port) {}

  std::unique_ptr<IHttpRequest> OpenRequest(const Text& verb, const Text& object) override {
    ProxyDecision d = ChooseProxy(session_, host_, port_, object);
    UniqueInternet ownSession, ownConnection;
    HINTERNET connection = h_.get();
    if (!d.sessionDefault) {
      const DWORD access = d.route.proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
      ownSession = OpenSession(settings_, access, WideAscii(d.route.proxy), &error_);
      if (!ownSession) return nullptr;
      ownConnection.reset(::WinHttpConnect(ownSession.get(), ConnectName(host_).c_str(), port_, 0));
      if (!ownConnection) { error_ = ::GetLastError(); return nullptr; }
      connection = ownConnection.get();
    }
    HopTarget target{host_, port_, Wide(object), false};
    UniqueInternet h = WinHttpRequest::OpenHandle(connection, Wide(verb), target);
    if (!h) { error_ = ::GetLastError(); return nullptr; }
    HINTERNET sessionHandle = ownSession ? ownSession.get() : session_;
    return std::make_unique<WinHttpRequest>(std::move(ownSession), std::move(ownConnection), std::move(h),
                                            std::move(d.route), sessionHandle, std::move(target), Wide(verb));
  }
  SysError LastError() const override { return error_; }

 private:
  SessionSettings settings_;
  HINTERNET session_;  // the session's, which outlives this connection
  UniqueInternet h_;
  std::wstring host_;
  INTERNET_PORT port_;
  uint32_t error_ = 0;
};

class WinHttpSession final : public IHttpSession {
 public:
  WinHttpSession(SessionSettings settings, UniqueInternet h) : settings_(std::move(settings)), h_(std::move(h)) {}

  std::unique_ptr<IHttpConnection> Connect(const Text& host, uint16_t port) override {
    HINTERNET h = ::WinHttpConnect(h_.get(), ConnectName(Wide(host)).c_str(), port, 0);
    if (!h) { error_ = ::GetLastError(); return nullptr; }
    return std::make_unique<WinHttpConnection>(settings_, h_.get(), h, Wide(host), port);
  }
  SysError LastError() const override { return error_; }

 private:
  SessionSettings settings_;
  UniqueInternet h_;
  uint32_t error_ = 0;
};

class WinHttpClient final : public IHttpClient {
 public:
  explicit WinHttpClient(const HttpTimeouts* timeouts) : timeouts_(timeouts ? *timeouts : HttpTimeouts{}),
                                                         setTimeouts_(timeouts != nullptr) {}

  // The session as the program has always opened it: the system's default
  // proxy configuration.
  std::unique_ptr<IHttpSession> Open(const Text& userAgent) override {
    SessionSettings settings{Wide(userAgent), timeouts_, setTimeouts_};
    UniqueInternet h = OpenSession(settings, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, std::wstring(), &error_);
    if (!h) return nullptr;
    return std::make_unique<WinHttpSession>(std::move(settings), std::move(h));
  }
  SysError LastError() const override { return error_; }

  Text DecodeAnsi(const char* bytes, uint32_t size) const override {
    if (size == 0 || size > 0x7FFFFFFF) return Text();
    int n = ::MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(size), nullptr, 0);
    if (n <= 0) return Text();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    n = ::MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(size), &wide[0], n);
    return Text(wide.begin(), wide.begin() + (n > 0 ? n : 0));
  }

 private:
  HttpTimeouts timeouts_;
  bool setTimeouts_;
  uint32_t error_ = 0;
};

}  // namespace

IHttpClient& SystemHttpClient() {
  static WinHttpClient* client = new WinHttpClient(nullptr);  // never destroyed: the worker may outlive main
  return *client;
}

std::unique_ptr<IHttpClient> MakeHttpClient(const HttpTimeouts& timeouts) {
  return std::make_unique<WinHttpClient>(&timeouts);
}

}  // namespace netup

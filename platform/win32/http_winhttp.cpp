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
// Sections: handles and text, the proxy, the request, connection, session
// and client.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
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
  std::string url = "http://" + name + (port == INTERNET_DEFAULT_HTTP_PORT ? "" : ":" + std::to_string(port));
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

// ---- The request ----------------------------------------------------------------

class WinHttpRequest final : public IHttpRequest {
 public:
  // `session` and `connection` are the request's own, when it has them.
  WinHttpRequest(UniqueInternet session, UniqueInternet connection, UniqueInternet h, HttpRoute route)
      : session_(std::move(session)), connection_(std::move(connection)), h_(std::move(h)), route_(std::move(route)) {
    // Where WinHTTP follows a redirect to: Wine's WinHTTP has no
    // WINHTTP_OPTION_URL for a request. The object stays where it is (it
    // lives on the heap) for as long as its handle.
    DWORD_PTR self = reinterpret_cast<DWORD_PTR>(this);
    if (::WinHttpSetOption(h_.get(), WINHTTP_OPTION_CONTEXT_VALUE, &self, sizeof self)) {
      ::WinHttpSetStatusCallback(h_.get(), &WinHttpRequest::OnRedirect, WINHTTP_CALLBACK_FLAG_REDIRECT, 0);
    }
  }

  HttpRoute Route() const override { return route_; }

  // The request's URL once WinHTTP has followed the redirects: the last
  // redirect's, else the request's own.
  std::string Origin() const override {
    wchar_t url[2048] = {};
    DWORD size = sizeof url - sizeof url[0];
    if (!redirectedTo_.empty() && redirectedTo_.size() < 2048) {
      redirectedTo_.copy(url, redirectedTo_.size());
    } else if (!::WinHttpQueryOption(h_.get(), WINHTTP_OPTION_URL, url, &size)) {
      return {};
    }
    wchar_t host[256];
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = sizeof host / sizeof host[0];
    if (!::WinHttpCrackUrl(url, 0, 0, &parts)) return {};
    std::string origin;
    for (DWORD i = 0; i < parts.dwHostNameLength; ++i) origin.push_back(host[i] < 0x80 ? static_cast<char>(host[i]) : '?');
    return origin + ":" + std::to_string(parts.nPort);
  }

  bool Send(TextView headers) override {
    const std::wstring lines(headers.begin(), headers.end());
    return Check(::WinHttpSendRequest(h_.get(), lines.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : lines.c_str(),
                                      lines.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA,
                                      0, 0, 0));
  }
  bool ReceiveResponse() override { return Check(::WinHttpReceiveResponse(h_.get(), nullptr)); }

  // The request's own time-outs, from its session's: each no longer than
  // the limit (0, WinHTTP's "none", counts as longer than any). One that
  // cannot be read or set stays as it was.
  void LimitWaits(uint32_t waitMs, uint32_t headerMs) override {
    const DWORD options[] = {WINHTTP_OPTION_RESOLVE_TIMEOUT, WINHTTP_OPTION_CONNECT_TIMEOUT,
                             WINHTTP_OPTION_SEND_TIMEOUT, WINHTTP_OPTION_RECEIVE_TIMEOUT,
                             WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT};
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
  // Declared so that they close request first, session last.
  static void CALLBACK OnRedirect(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    if (status != WINHTTP_CALLBACK_STATUS_REDIRECT || !context || !info) return;
    const auto* url = static_cast<const wchar_t*>(info);
    reinterpret_cast<WinHttpRequest*>(context)->redirectedTo_.assign(url, ::wcsnlen(url, length ? length : 2048));
  }

  UniqueInternet session_, connection_, h_;
  HttpRoute route_;
  std::wstring redirectedTo_;  // the URL of the last redirect followed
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
      ownConnection.reset(::WinHttpConnect(ownSession.get(), host_.c_str(), port_, 0));
      if (!ownConnection) { error_ = ::GetLastError(); return nullptr; }
      connection = ownConnection.get();
    }
    UniqueInternet h(::WinHttpOpenRequest(connection, Wide(verb).c_str(), Wide(object).c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
    if (!h) { error_ = ::GetLastError(); return nullptr; }
    return std::make_unique<WinHttpRequest>(std::move(ownSession), std::move(ownConnection), std::move(h),
                                            std::move(d.route));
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
    HINTERNET h = ::WinHttpConnect(h_.get(), Wide(host).c_str(), port, 0);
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

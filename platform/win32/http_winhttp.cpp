// The HTTP port on Windows: WinHTTP, synchronous, the default proxy
// configuration, WinHTTP's default time-outs unless a test asked for shorter
// ones. Each object owns one HINTERNET.
#include <windows.h>
#include <winhttp.h>

#include <string>

#include "platform/http.h"
#include "platform/win32/unique.h"

namespace netup {
namespace {

struct InternetTraits {
  using Handle = HINTERNET;
  static HINTERNET Invalid() { return nullptr; }
  static void Close(HINTERNET h) { ::WinHttpCloseHandle(h); }
};
using UniqueInternet = Unique<InternetTraits>;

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

class WinHttpRequest final : public IHttpRequest {
 public:
  explicit WinHttpRequest(HINTERNET h) : h_(h) {}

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
  uint32_t LastError() const override { return error_; }

 private:
  bool Check(BOOL ok) {
    if (!ok) error_ = ::GetLastError();
    return ok != FALSE;
  }
  UniqueInternet h_;
  uint32_t error_ = 0;
};

class WinHttpConnection final : public IHttpConnection {
 public:
  explicit WinHttpConnection(HINTERNET h) : h_(h) {}

  std::unique_ptr<IHttpRequest> OpenRequest(const Text& verb, const Text& object) override {
    HINTERNET h = ::WinHttpOpenRequest(h_.get(), Wide(verb).c_str(), Wide(object).c_str(), nullptr,
                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
    if (!h) { error_ = ::GetLastError(); return nullptr; }
    return std::make_unique<WinHttpRequest>(h);
  }
  uint32_t LastError() const override { return error_; }

 private:
  UniqueInternet h_;
  uint32_t error_ = 0;
};

class WinHttpSession final : public IHttpSession {
 public:
  explicit WinHttpSession(HINTERNET h) : h_(h) {}

  std::unique_ptr<IHttpConnection> Connect(const Text& host, uint16_t port) override {
    HINTERNET h = ::WinHttpConnect(h_.get(), Wide(host).c_str(), port, 0);
    if (!h) { error_ = ::GetLastError(); return nullptr; }
    return std::make_unique<WinHttpConnection>(h);
  }
  uint32_t LastError() const override { return error_; }

 private:
  UniqueInternet h_;
  uint32_t error_ = 0;
};

class WinHttpClient final : public IHttpClient {
 public:
  explicit WinHttpClient(const HttpTimeouts* timeouts) : timeouts_(timeouts ? *timeouts : HttpTimeouts{}),
                                                         setTimeouts_(timeouts != nullptr) {}

  std::unique_ptr<IHttpSession> Open(const Text& userAgent) override {
    UniqueInternet h(::WinHttpOpen(Wide(userAgent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!h) { error_ = ::GetLastError(); return nullptr; }
    // The program leaves WinHTTP's time-outs alone; only a client made for a
    // test sets its own.
    if (setTimeouts_ && !::WinHttpSetTimeouts(h.get(), static_cast<int>(timeouts_.resolveMs),
                                              static_cast<int>(timeouts_.connectMs),
                                              static_cast<int>(timeouts_.sendMs),
                                              static_cast<int>(timeouts_.receiveMs))) {
      error_ = ::GetLastError();
      return nullptr;
    }
    // Windows waits at most 90 seconds for a response header, and its receive
    // time-out ends a silent server sooner. Wine's default is no limit, and
    // its receive time-out does not cover that wait: a server that takes the
    // request and never answers would hold the run for ever. Stating the
    // Windows default changes nothing on Windows.
    DWORD responseMs = timeouts_.receiveResponseMs;
    if (!::WinHttpSetOption(h.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseMs, sizeof(responseMs))) {
      error_ = ::GetLastError();
      return nullptr;
    }
    return std::make_unique<WinHttpSession>(h.release());
  }
  uint32_t LastError() const override { return error_; }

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

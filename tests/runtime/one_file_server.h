// A scripted update server for the DirectX step's tests: one body for one
// server path (anything else is a 404), or no answer at all; requests logged.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/http.h"

namespace netup::test {

using Log = std::vector<std::string>;

// The update server: one body for one path, or nothing.
class OneFileServer final : public IHttpClient {
 public:
  // The log is borrowed and must outlive the server. Tests pass the notifier's own log, so
  // requests and status lines land in one ordered list.
  OneFileServer(Log* log, Text path, std::string body) : log_(log), path_(std::move(path)), body_(std::move(body)) {}
  // Read at each Send and ReceiveResponse, so a change also reaches requests already open. Open
  // and Connect succeed regardless.
  bool up = true;

  std::unique_ptr<IHttpSession> Open(const Text&) override { return std::make_unique<Session>(this); }
  SysError LastError() const override { return kErrHttpCannotConnect; }
  Text DecodeAnsi(const char* bytes, uint32_t size) const override { return TextFromUtf8(std::string(bytes, size)); }

 private:
  // Sessions, connections and requests keep a plain pointer to the server, which must outlive
  // them.
  struct Request : IHttpRequest {
    Request(OneFileServer* s, Text object) : server(s), object(std::move(object)) {}
    bool Send(TextView) override {
      // Logged before the up check, so a request that gets no answer is recorded too.
      server->log_->push_back("GET " + Utf8FromText(object));
      return server->up;
    }
    bool ReceiveResponse() override { return server->up; }
    uint32_t StatusCode() override { return object == server->path_ ? 200 : 404; }
    std::optional<uint64_t> ContentLength() override { return Body().size(); }
    std::optional<std::string> Header(HttpHeader) override { return std::nullopt; }
    // Zero with a true result marks the end of the body.
    bool QueryDataAvailable(uint32_t* available) override {
      *available = static_cast<uint32_t>(Body().size() - pos);
      return true;
    }
    bool ReadData(void* buffer, uint32_t size, uint32_t* read) override {
      // Clamped to what is left, so pos never passes the end and the subtraction cannot wrap.
      // Reading "not here" five bytes at a time gives 5, 3, then 0.
      uint32_t n = std::min<uint32_t>(size, static_cast<uint32_t>(Body().size() - pos));
      std::memcpy(buffer, Body().data() + pos, n);
      pos += n;
      *read = n;
      return true;
    }
    SysError LastError() const override { return kErrHttpCannotConnect; }
    // The whole object must match, query string included. The 404 text has a length and is read
    // like the real body.
    const std::string& Body() const { return object == server->path_ ? server->body_ : server->notFound_; }
    OneFileServer* server;
    Text object;
    size_t pos = 0;
  };
  struct Connection : IHttpConnection {
    explicit Connection(OneFileServer* s) : server(s) {}
    std::unique_ptr<IHttpRequest> OpenRequest(const Text&, const Text& object) override {
      return std::make_unique<Request>(server, object);
    }
    SysError LastError() const override { return kErrHttpCannotConnect; }
    OneFileServer* server;
  };
  struct Session : IHttpSession {
    explicit Session(OneFileServer* s) : server(s) {}
    std::unique_ptr<IHttpConnection> Connect(const Text&, uint16_t) override {
      return std::make_unique<Connection>(server);
    }
    SysError LastError() const override { return kErrHttpCannotConnect; }
    OneFileServer* server;
  };
  Log* log_;
  Text path_;
  std::string body_;
  std::string notFound_ = "not here";
};

}  // namespace netup::test

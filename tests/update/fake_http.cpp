#include "fake_http.h"

#include <algorithm>
#include <cstring>

namespace netup::test {
namespace {

class Request final : public IHttpRequest {
 public:
  Request(FakeHttp& http, const Text& object) : http_(http), object_(object) {}
  bool Send() override {
    http_.requests.push_back(Utf8FromText(object_));
    if (http_.down) return Fail(kErrHttpCannotConnect);
    auto it = http_.replies.find(object_);
    reply_ = it != http_.replies.end() ? it->second : FakeReply{404, "not found"};
    return !reply_.refuse || Fail(kErrHttpCannotConnect);
  }
  bool ReceiveResponse() override { return true; }
  uint32_t StatusCode() override { return reply_.status; }
  std::optional<uint64_t> ContentLength() override {
    if (reply_.endless) return std::nullopt;
    return reply_.body.size();
  }
  bool QueryDataAvailable(uint32_t* available) override {
    if (reply_.endless) {
      *available = pos_ < kEndlessCap ? reply_.chunk : 0;
      return true;
    }
    size_t end = std::min(reply_.body.size(), reply_.cutAfter);
    if (pos_ >= end && end < reply_.body.size()) {
      *available = 0;
      return Fail(kErrHttpConnectionError);
    }
    *available = static_cast<uint32_t>(std::min<size_t>(reply_.chunk, end - pos_));
    return true;
  }
  bool ReadData(void* buffer, uint32_t size, uint32_t* read) override {
    if (reply_.endless) {
      auto* out = static_cast<char*>(buffer);
      for (uint32_t i = 0; i < size; ++i) out[i] = reply_.body[(pos_ + i) % reply_.body.size()];
      pos_ += size;
      http_.bodyBytesRead += size;
      *read = size;
      return true;
    }
    size_t n = std::min<size_t>(size, reply_.body.size() - pos_);
    std::memcpy(buffer, reply_.body.data() + pos_, n);
    pos_ += n;
    http_.bodyBytesRead += n;
    *read = static_cast<uint32_t>(n);
    return true;
  }
  uint32_t LastError() const override { return error_; }

 private:
  bool Fail(uint32_t e) {
    error_ = e;
    return false;
  }
  FakeHttp& http_;
  Text object_;
  FakeReply reply_;
  size_t pos_ = 0;
  uint32_t error_ = 0;
};

class Connection final : public IHttpConnection {
 public:
  explicit Connection(FakeHttp& http) : http_(http) {}
  std::unique_ptr<IHttpRequest> OpenRequest(const Text&, const Text& object) override {
    return std::make_unique<Request>(http_, object);
  }
  uint32_t LastError() const override { return 0; }

 private:
  FakeHttp& http_;
};

class Session final : public IHttpSession {
 public:
  explicit Session(FakeHttp& http) : http_(http) {}
  std::unique_ptr<IHttpConnection> Connect(const Text&, uint16_t) override {
    return std::make_unique<Connection>(http_);
  }
  uint32_t LastError() const override { return 0; }

 private:
  FakeHttp& http_;
};

}  // namespace

std::unique_ptr<IHttpSession> FakeHttp::Open(const Text&) { return std::make_unique<Session>(*this); }

}  // namespace netup::test

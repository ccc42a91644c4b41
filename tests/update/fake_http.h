// A scripted HTTP port: each server path answers with a status and a body in
// chunks of a chosen size, or fails at a chosen point; every request is
// logged in order.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/http.h"

namespace netup::test {

struct FakeReply {
  uint32_t status = 200;
  std::string body;
  uint32_t chunk = 4096;
  bool refuse = false;          // the request cannot be sent
  size_t cutAfter = std::string::npos;  // the connection breaks after this many bytes of the file
  int drops = -1;               // with cutAfter: the first `drops` requests break, the rest go whole (-1: all)
  bool endless = false;         // no Content-Length, and `body` over and over (up to kEndlessCap)
  std::string etag = "\"v1\"";   // the validator; "" sends none
  bool ranges = true;           // answers "Range: bytes=N-" (and a matching If-Range) with 206
  std::string proxy{};          // the proxy the request goes through, as its route says; "": none
};

// Where an endless body gives up, so that a reader that never stops fails
// its test instead of hanging it.
constexpr uint64_t kEndlessCap = 64u << 20;

class FakeHttp final : public IHttpClient {
 public:
  std::map<Text, FakeReply> replies;  // by server path; others get a 404
  std::vector<std::string> requests;  // server paths, in order
  std::vector<std::string> headers;   // the added request headers of each, in the same order
  uint64_t bodyBytesRead = 0;         // over every request
  bool down = false;                  // nothing answers

  std::unique_ptr<IHttpSession> Open(const Text&) override;
  SysError LastError() const override { return 0; }
  Text DecodeAnsi(const char* bytes, uint32_t size) const override {
    Text t;
    for (uint32_t i = 0; i < size; ++i) t.push_back(static_cast<unsigned char>(bytes[i]));
    return t;
  }
};

}  // namespace netup::test

/*
 * Plays a server for the update tests: Open, Connect and OpenRequest hand down a reference to one
 * FakeHttp, and the object path alone picks the answer. Send copies the scripted reply into the
 * request and applies a Range header; the status, length and body calls then work from that copy.
 * The logs, the byte count and the drops still to come stay in the FakeHttp, so they carry over
 * between requests, and it must outlive what was opened from it.
 */
#include "fake_http.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <cstring>

namespace netup::test {
namespace {

class Request final : public IHttpRequest {
 public:
  Request(FakeHttp& http, const Text& object) : http_(http), object_(object) {}
  HttpRoute Route() const override {
    // Looked up in the script, not in reply_, so the route is known before Send and after a
    // refused one.
    auto it = http_.replies.find(object_);
    if (it == http_.replies.end() || it->second.proxy.empty()) return HttpRoute();
    return HttpRoute{it->second.proxy, "Internet Options"};
  }
  bool Send(TextView headers) override {
    // Logged before anything can fail, so refused requests count too and both lists stay in step.
    http_.requests.push_back(Utf8FromText(object_));
    http_.headers.push_back(Utf8FromText(headers));
    if (http_.down) return Fail(kErrHttpCannotConnect);
    auto it = http_.replies.find(object_);
    if (it == http_.replies.end()) {
      reply_ = FakeReply{404, "not found"};
    } else {
      reply_ = it->second;
      // Counts down in the shared script, after the copy was taken: with drops = 1 the first
      // request keeps its cut and the second gets the whole body.
      if (it->second.drops > 0) --it->second.drops;
      else if (it->second.drops == 0) reply_.cutAfter = std::string::npos;  // its drops are over
    }
    if (reply_.refuse) return Fail(kErrHttpCannotConnect);
    TakeRange(Utf8FromText(headers));
    return true;
  }
  bool ReceiveResponse() override { return true; }
  uint32_t StatusCode() override { return status_ ? status_ : reply_.status; }
  std::optional<uint64_t> ContentLength() override {
    if (reply_.endless) return std::nullopt;
    return to() - from_;
  }
  std::optional<std::string> Header(HttpHeader which) override {
    if (which == HttpHeader::kETag && !reply_.etag.empty()) return reply_.etag;
    if (which == HttpHeader::kContentRange && status_ == 206) {
      return "bytes " + std::to_string(from_) + "-" + std::to_string(to() - 1) + "/" +
             std::to_string(reply_.body.size());
    }
    return std::nullopt;
  }
  bool QueryDataAvailable(uint32_t* available) override {
    if (reply_.endless) {
      *available = pos_ < kEndlessCap ? reply_.chunk : 0;
      return true;
    }
    // cutAfter counts from the start of the file, not of the range. With 18 bytes, a cut at 9 and
    // chunks of 7, a reader is offered 7, then 2, then the error; a resume at 9 under the same cut
    // fails at once.
    size_t end = std::min(to(), reply_.cutAfter);
    // Also keeps end - pos_ below from wrapping when a range starts past the cut.
    if (pos_ >= end && end < to()) {
      *available = 0;
      return Fail(kErrHttpConnectionError);
    }
    *available = static_cast<uint32_t>(std::min<size_t>(reply_.chunk, end - pos_));
    return true;
  }
  bool ReadData(void* buffer, uint32_t size, uint32_t* read) override {
    if (reply_.endless) {
      auto* out = static_cast<char*>(buffer);
      // Repeats the body by position, so it must not be empty.
      for (uint32_t i = 0; i < size; ++i) out[i] = reply_.body[(pos_ + i) % reply_.body.size()];
      pos_ += size;
      http_.bodyBytesRead += size;
      *read = size;
      return true;
    }
    // Bounded by the range but not by cutAfter: the cut holds for a reader that asks for no more
    // than QueryDataAvailable offered.
    size_t n = std::min<size_t>(size, to() - pos_);
    std::memcpy(buffer, reply_.body.data() + pos_, n);
    pos_ += n;
    http_.bodyBytesRead += n;
    *read = static_cast<uint32_t>(n);
    return true;
  }
  SysError LastError() const override { return error_; }

 private:
  bool Fail(uint32_t e) {
    error_ = e;
    return false;
  }
  // Where the body sent ends: the range's last byte, else the file's.
  size_t to() const { return last_ ? *last_ + 1 : reply_.body.size(); }
  // "Range: bytes=N-" or "bytes=N-M", with an If-Range that names this body
  // or none.
  void TakeRange(const std::string& headers) {
    const std::string kRange = "Range: bytes=";
    size_t at = headers.find(kRange);
    if (at == std::string::npos || !reply_.ranges || reply_.status != 200 || reply_.endless) return;
    const size_t n = std::stoul(headers.substr(at + kRange.size()));
    const std::string kIfRange = "If-Range: ";
    size_t ifAt = headers.find(kIfRange);
    if (ifAt != std::string::npos) {
      size_t end = headers.find("\r\n", ifAt);
      // Another validator means the file has changed, so the whole body goes out with 200.
      if (headers.substr(ifAt + kIfRange.size(), end - ifAt - kIfRange.size()) != reply_.etag) return;
    }
    // A start at or past the end is ignored too and gets the full 200 answer.
    if (n >= reply_.body.size()) return;
    const size_t dash = headers.find('-', at + kRange.size());
    const size_t lineEnd = headers.find("\r\n", at);
    // A digit after the dash, on the same header line, makes a closed range; "bytes=9-" leaves
    // last_ empty and runs to the end.
    if (dash != std::string::npos && dash + 1 < headers.size() && std::isdigit(static_cast<unsigned char>(headers[dash + 1])) &&
        (lineEnd == std::string::npos || dash < lineEnd)) {
      last_ = std::min<size_t>(std::stoul(headers.substr(dash + 1)), reply_.body.size() - 1);
    }
    status_ = 206;
    // Positions stay absolute within the file: "bytes=9-" of 18 bytes gives length 9 and "bytes
    // 9-17/18".
    from_ = pos_ = n;
  }
  FakeHttp& http_;
  Text object_;
  FakeReply reply_;
  uint32_t status_ = 0;  // 206 for a part
  size_t from_ = 0, pos_ = 0;
  std::optional<size_t> last_;  // of a range that names one
  uint32_t error_ = 0;
};

class Connection final : public IHttpConnection {
 public:
  explicit Connection(FakeHttp& http) : http_(http) {}
  std::unique_ptr<IHttpRequest> OpenRequest(const Text&, const Text& object) override {
    return std::make_unique<Request>(http_, object);
  }
  SysError LastError() const override { return 0; }

 private:
  FakeHttp& http_;
};

class Session final : public IHttpSession {
 public:
  explicit Session(FakeHttp& http) : http_(http) {}
  // Host and port are ignored, so any server reaches the same replies.
  std::unique_ptr<IHttpConnection> Connect(const Text&, uint16_t) override {
    return std::make_unique<Connection>(http_);
  }
  SysError LastError() const override { return 0; }

 private:
  FakeHttp& http_;
};

}  // namespace

std::unique_ptr<IHttpSession> FakeHttp::Open(const Text&) { return std::make_unique<Session>(*this); }

}  // namespace netup::test

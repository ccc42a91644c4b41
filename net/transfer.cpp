// HTTP transfers from the update server: one GET per call, over the HTTP
// port. The transfer is one loop; DownloadFile and FetchText are two sinks
// for its chunks (a file, a text).
//
// The loop keeps WinHTTP's rhythm: ask what is available, take a zero-filled
// buffer of that size plus one, read into it, hand it to the sink, free it,
// advance the progress position by the available count and post, until a
// pass finds nothing available. A step therefore always ends on its mark.
//
// What WinHTTP does not say, the loop counts: a body cut short of its
// Content-Length reads as an ordinary end of data, so the bytes are counted
// here and compared.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>

#include "platform/files.h"
#include "platform/http.h"
#include "platform/notify.h"
#include "update/run.h"

namespace netup {
namespace {

const Text kUserAgent = u"VRN Net Updater/1.0";
constexpr uint32_t kStatusOk = 200;

// Diagnostic lines: printf-style, on standard output, seen only when it is
// redirected. Flushed at once so that they keep their order with the rest.
template <typename... Args>
void Diagnostic(const char* format, Args... args) {
  std::printf(format, args...);
  std::fflush(stdout);
}
void Diagnostic(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
}

// Where the chunks of one response go.
class Sink {
 public:
  virtual ~Sink() = default;
  // The response has arrived; the body follows.
  virtual void Begin() = 0;
  virtual void Take(const char* data, uint32_t size) = 0;
  virtual void End() = 0;
  // Everything taken was kept.
  virtual bool Complete() const = 0;
};

struct TransferResult {
  bool received = false;  // the response arrived
  uint32_t status = 0;
  bool bodyComplete = false;  // every chunk read, and as many bytes as announced
};

class Transfer {
 public:
  Transfer(UpdateRun& run, const Ports& ports) : run_(run), ports_(ports) {}

  TransferResult Run(const Text& serverPath, Sink& sink) {
    TransferResult result;
    if (!ports_.http) return result;
    // Declared in this order so that they close request first, session last.
    std::unique_ptr<IHttpSession> session = ports_.http->Open(kUserAgent);
    if (!session) return result;
    std::unique_ptr<IHttpConnection> connection = session->Connect(ports_.server.host, ports_.server.port);
    if (!connection) return result;
    std::unique_ptr<IHttpRequest> request = connection->OpenRequest(u"GET", serverPath);
    if (!request) return result;

    result.received = request->Send() && request->ReceiveResponse();
    if (!result.received) {
      Diagnostic("Error %d has occurred.\n", static_cast<int>(request->LastError()));
      return result;
    }
    result.status = request->StatusCode();
    std::optional<uint64_t> length = request->ContentLength();

    sink.Begin();
    bool readFailed = false;
    uint64_t bytes = 0;
    uint32_t available = 0;
    do {
      available = 0;
      if (!request->QueryDataAvailable(&available)) {
        Diagnostic("Error %u in WinHttpQueryDataAvailable.\n", static_cast<unsigned>(request->LastError()));
        available = 0;
        readFailed = true;
      }
      std::unique_ptr<char[]> buffer = ZeroFilled(available);
      if (!buffer) {
        Diagnostic("Out of memory\n");
        readFailed = true;
        break;
      }
      uint32_t read = 0;
      if (request->ReadData(buffer.get(), available, &read)) {
        sink.Take(buffer.get(), read);
        bytes += read;
      } else {
        Diagnostic("Error %u in WinHttpReadData.\n", static_cast<unsigned>(request->LastError()));
        readFailed = true;
      }
      buffer.reset();
      run_.m_nProgressPos += available;
      PostProgress();
    } while (available > 0);
    sink.End();

    run_.m_nProgressPos = run_.m_nStepEnd;
    PostProgress();

    bool lengthOk = !length || bytes == *length;
    if (!lengthOk) {
      Diagnostic("Received %" PRIu64 " of %" PRIu64 " bytes.\n", bytes, *length);
    }
    result.bodyComplete = !readFailed && lengthOk;
    return result;
  }

 private:
  // available + 1 bytes, all zero; null when they cannot be had.
  static std::unique_ptr<char[]> ZeroFilled(uint32_t available) {
    if (available == UINT32_MAX) return nullptr;  // available + 1 would wrap
    return std::unique_ptr<char[]>(new (std::nothrow) char[static_cast<size_t>(available) + 1]());
  }

  void PostProgress() {
    ports_.notify->PostProgress(ProgressThousandths(run_.m_nProgressPos, run_.m_nProgressTotal));
  }

  UpdateRun& run_;
  const Ports& ports_;
};

// The body into a local file, created (or truncated) only once the response
// is there, and held without sharing while it is written.
class FileSink final : public Sink {
 public:
  FileSink(IFileSystem& files, const Text& path) : files_(files), path_(path) {}

  void Begin() override {
    file_ = files_.CreateWrite(path_);
    if (!file_) {
      Diagnostic("Cannot create file\n");
      ok_ = false;
    }
  }
  void Take(const char* data, uint32_t size) override {
    if (size == 0) return;
    uint32_t written = 0;
    if (!file_ || !file_->Write(data, size, &written) || written != size) {
      Diagnostic("Error %u in WriteFile.\n",
                 static_cast<unsigned>(file_ ? file_->LastError() : kErrInvalidHandle));
      ok_ = false;
    }
  }
  void End() override { file_.reset(); }
  bool Complete() const override { return ok_; }

 private:
  IFileSystem& files_;
  const Text& path_;
  std::unique_ptr<IFile> file_;
  bool ok_ = true;
};

// The body as text, each chunk decoded from the ANSI code page by itself.
// A reply too large to hold is no reply (and no exception leaves the step).
class TextSink final : public Sink {
 public:
  explicit TextSink(const IHttpClient& http) : http_(http) {}
  void Begin() override {}
  void Take(const char* data, uint32_t size) override {
    if (!ok_) return;
    try {
      text_ += http_.DecodeAnsi(data, size);
    } catch (const std::bad_alloc&) {
      Diagnostic("Out of memory\n");
      text_ = Text();
      ok_ = false;
    }
  }
  void End() override {}
  bool Complete() const override { return ok_; }
  Text& text() { return text_; }

 private:
  const IHttpClient& http_;
  Text text_;
  bool ok_ = true;
};

}  // namespace

bool UpdateRun::DownloadFile(const Text& serverPath, const Text& localPath) {
  FileSink sink(*m_ports.files, localPath);
  TransferResult r = Transfer(*this, m_ports).Run(serverPath, sink);
  if (!r.received) return false;
  // A true result lets the caller patch or replace game files with what is
  // in localPath, so it has to be the whole body of the resource itself.
  if (r.status != kStatusOk) {
    Diagnostic("HTTP status %u.\n", static_cast<unsigned>(r.status));
    return false;
  }
  return r.bodyComplete && sink.Complete();
}

Text UpdateRun::FetchText(const Text& serverPath) {
  if (!m_ports.http) return Text();
  TextSink sink(*m_ports.http);
  TransferResult r = Transfer(*this, m_ports).Run(serverPath, sink);
  // An error page is no reply: it must never pass for the server's answer.
  if (!r.received || !sink.Complete()) return Text();
  if (r.status != kStatusOk) {
    Diagnostic("HTTP status %u.\n", static_cast<unsigned>(r.status));
    return Text();
  }
  return std::move(sink.text());
}

}  // namespace netup

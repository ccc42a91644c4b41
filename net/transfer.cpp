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
//
// A file download is taken only if its size and SHA-256 digest are those of
// the content manifest built into the updater (net/manifest.h): the digest is
// made as the body streams to disk, a wrong Content-Length is refused before
// the body is read, and a body that runs past the size is cut off there.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>

#include "net/manifest.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/notify.h"
#include "platform/sha256.h"
#include "string_ids.h"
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
  // The response has arrived, with this Content-Length; the body follows
  // unless the sink refuses it.
  virtual bool Begin(std::optional<uint64_t> length) = 0;
  // False: read no more of the body.
  virtual bool Take(const char* data, uint32_t size) = 0;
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

    bool readFailed = false;
    uint64_t bytes = 0;
    uint32_t available = 0;
    if (!sink.Begin(length)) {
      readFailed = true;
    } else do {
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
      bool taken = true;
      if (request->ReadData(buffer.get(), available, &read)) {
        taken = sink.Take(buffer.get(), read);
        bytes += read;
      } else {
        Diagnostic("Error %u in WinHttpReadData.\n", static_cast<unsigned>(request->LastError()));
        readFailed = true;
      }
      buffer.reset();
      run_.m_nProgressPos += available;
      PostProgress();
      if (!taken) {
        readFailed = true;
        break;
      }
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
// is there, and held without sharing while it is written. With an expected
// entry, the body is measured and hashed on its way to the file.
class FileSink final : public Sink {
 public:
  FileSink(IFileSystem& files, const Text& path, const ManifestEntry* expected)
      : files_(files), path_(path), expected_(expected) {}

  bool Begin(std::optional<uint64_t> length) override {
    if (expected_) {
      if (length && *length != expected_->size) {
        Diagnostic("Announced %" PRIu64 " bytes, expected %" PRIu64 ".\n", *length, expected_->size);
        damaged_ = true;
        return false;
      }
      hash_ = MakeSha256();
      if (!hash_) {
        Diagnostic("No SHA-256 provider\n");
        ok_ = false;
      }
    }
    file_ = files_.CreateWrite(path_);
    if (!file_) {
      Diagnostic("Cannot create file\n");
      ok_ = false;
    }
    return true;
  }
  bool Take(const char* data, uint32_t size) override {
    if (size == 0) return true;
    if (expected_) {
      if (size > expected_->size - taken_) {
        Diagnostic("More than the expected %" PRIu64 " bytes.\n", expected_->size);
        damaged_ = true;
        return false;
      }
      taken_ += size;
      if (hash_) hash_->Update(data, size);
    }
    uint32_t written = 0;
    if (!file_ || !file_->Write(data, size, &written) || written != size) {
      Diagnostic("Error %u in WriteFile.\n",
                 static_cast<unsigned>(file_ ? file_->LastError() : kErrInvalidHandle));
      ok_ = false;
    }
    return true;
  }
  void End() override { file_.reset(); }
  bool Complete() const override { return ok_; }

  // After a complete body: not the manifest's bytes. Also true once the
  // body was refused or cut off for its size.
  bool Damaged() {
    if (damaged_ || !expected_) return damaged_;
    Sha256Digest digest{};
    if (!hash_ || !hash_->Finish(&digest)) {
      Diagnostic("Cannot make the SHA-256 digest\n");
      ok_ = false;
      return false;
    }
    if (taken_ != expected_->size || digest != expected_->sha256) {
      Diagnostic("Received %" PRIu64 " bytes with SHA-256 %s, expected %" PRIu64 " bytes with %s.\n", taken_,
                 HexDigest(digest).c_str(), expected_->size, HexDigest(expected_->sha256).c_str());
      damaged_ = true;
    }
    return damaged_;
  }
  bool Overrun() const { return damaged_; }

 private:
  IFileSystem& files_;
  const Text& path_;
  const ManifestEntry* expected_;
  std::unique_ptr<ISha256> hash_;
  std::unique_ptr<IFile> file_;
  uint64_t taken_ = 0;
  bool damaged_ = false;
  bool ok_ = true;
};

// The body as text, each chunk decoded from the ANSI code page by itself.
// A reply too large to hold is no reply (and no exception leaves the step).
class TextSink final : public Sink {
 public:
  explicit TextSink(const IHttpClient& http) : http_(http) {}
  bool Begin(std::optional<uint64_t>) override { return true; }
  bool Take(const char* data, uint32_t size) override {
    if (!ok_) return true;
    try {
      text_ += http_.DecodeAnsi(data, size);
    } catch (const std::bad_alloc&) {
      Diagnostic("Out of memory\n");
      text_ = Text();
      ok_ = false;
    }
    return true;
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
  const ManifestEntry* expected = nullptr;
  if (!m_pManifest || !m_pManifest->acceptUnverified) {
    expected = m_pManifest ? m_pManifest->Find(serverPath) : nullptr;
    if (!expected) {
      // Nothing this build could check it against: not worth asking for.
      Diagnostic("%s is not in the content manifest.\n", Utf8FromText(serverPath).c_str());
      return false;
    }
  }
  IFileSystem& files = *m_ports.files;
  FileSink sink(files, localPath, expected);
  TransferResult r = Transfer(*this, m_ports).Run(serverPath, sink);
  if (!r.received) return false;
  // A true result lets the caller patch or replace game files with what is
  // in localPath, so it has to be the whole body of the resource itself.
  if (r.status != kStatusOk) {
    Diagnostic("HTTP status %u.\n", static_cast<unsigned>(r.status));
    return false;
  }
  const bool complete = r.bodyComplete && sink.Complete();
  if (!expected) return complete;
  if (sink.Overrun() || (complete && sink.Damaged())) {
    files.DeleteFile(localPath);
    ReportError(IDS_DOWNLOAD_DAMAGED);
    return false;
  }
  if (!complete || !sink.Complete()) {
    files.DeleteFile(localPath);
    return false;
  }
  return true;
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

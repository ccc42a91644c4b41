// The transfer is one loop; DownloadFile and FetchText are two sinks for its
// chunks (a file, a text).
//
// The loop keeps WinHTTP's rhythm: ask what is available, take a zero-filled
// buffer of that size plus one, read into it, hand it to the sink, free it,
// report the progress, until a pass finds nothing available.
//
// What WinHTTP does not say, the loop counts: a body cut short of its
// Content-Length reads as an ordinary end of data, so the bytes are counted
// here and compared. Every count is 64 bits wide.
//
// A checked download is taken only if its size and SHA-256 digest are the
// manifest's: the digest is made as the body streams to disk, a wrong
// Content-Length is refused before the body is read, and a body that runs
// past the size is cut off there.
#include "net/transfer.h"

#include <cinttypes>
#include <memory>
#include <new>
#include <optional>

#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/sha256.h"

namespace netup {

const char16_t kUserAgent[] = u"VRN Net Updater/1.0";

namespace {

constexpr uint32_t kStatusOk = 200;

// What a sink says to each chunk.
enum class Take {
  kMore,     // go on reading
  kEnough,   // the sink has all it wants; the rest of the body is not needed
  kStop,     // something is wrong; read no more
};

// Where the chunks of one 200 response go.
class Sink {
 public:
  virtual ~Sink() = default;
  // The response has arrived, with this status and Content-Length; false
  // refuses the body, which is then not read.
  virtual bool Begin(uint32_t status, std::optional<uint64_t> length) = 0;
  virtual Take Chunk(const char* data, uint32_t size) = 0;
  virtual void End() = 0;
};

struct LoopResult {
  bool received = false;      // the response arrived
  uint32_t error = 0;         // the HTTP port's code of the failure, if any
  uint32_t status = 0;
  bool begun = false;         // the sink took the body on
  bool readFailed = false;    // a query or a read failed, or no buffer could be had
  bool enough = false;        // the sink stopped early because it had all it wanted
  bool stopped = false;       // the sink stopped early for a fault of its own
  std::optional<uint64_t> length;
  uint64_t bytes = 0;         // read
  // A body read to its end that is not as long as announced.
  bool cutShort() const { return begun && length && !enough && !stopped && bytes != *length; }
};

// available + 1 bytes, all zero; null when they cannot be had.
std::unique_ptr<char[]> ZeroFilled(uint32_t available) {
  if (available == UINT32_MAX) return nullptr;  // available + 1 would wrap
  return std::unique_ptr<char[]>(new (std::nothrow) char[static_cast<size_t>(available) + 1]());
}

LoopResult RunTransfer(const Ports& ports, const Text& request, Sink& sink, IProgressSink& progress) {
  LoopResult r;
  if (!ports.http) return r;
  // Declared in this order so that they close request first, session last.
  std::unique_ptr<IHttpSession> session = ports.http->Open(kUserAgent);
  if (!session) return r;
  std::unique_ptr<IHttpConnection> connection = session->Connect(ports.server.host, ports.server.port);
  if (!connection) return r;
  std::unique_ptr<IHttpRequest> http = connection->OpenRequest(u"GET", request);
  if (!http) return r;

  r.received = http->Send() && http->ReceiveResponse();
  if (!r.received) {
    r.error = http->LastError();
    Diagnostic("Error %d has occurred.\n", static_cast<int>(r.error));
    return r;
  }
  r.status = http->StatusCode();
  r.length = http->ContentLength();

  r.begun = sink.Begin(r.status, r.length);
  uint64_t advanced = 0;  // the progress: every pass's available count
  uint32_t available = 0;
  if (r.begun) do {
    available = 0;
    if (!http->QueryDataAvailable(&available)) {
      r.error = http->LastError();
      Diagnostic("Error %u in WinHttpQueryDataAvailable.\n", static_cast<unsigned>(r.error));
      available = 0;
      r.readFailed = true;
    }
    std::unique_ptr<char[]> buffer = ZeroFilled(available);
    if (!buffer) {
      Diagnostic("Out of memory\n");
      r.readFailed = true;
      break;
    }
    uint32_t read = 0;
    Take taken = Take::kMore;
    if (http->ReadData(buffer.get(), available, &read)) {
      r.bytes += read;
      taken = sink.Chunk(buffer.get(), read);
    } else {
      r.error = http->LastError();
      Diagnostic("Error %u in WinHttpReadData.\n", static_cast<unsigned>(r.error));
      r.readFailed = true;
    }
    buffer.reset();
    advanced += available;
    progress.OnBody(advanced);
    if (taken != Take::kMore) {
      (taken == Take::kEnough ? r.enough : r.stopped) = true;
      break;
    }
  } while (available > 0);
  if (r.begun) sink.End();
  progress.OnEnd();

  if (r.cutShort()) Diagnostic("Received %" PRIu64 " of %" PRIu64 " bytes.\n", r.bytes, *r.length);
  if (r.received && r.status != kStatusOk) Diagnostic("HTTP status %u.\n", static_cast<unsigned>(r.status));
  return r;
}

// The body into a local file, created only once the response is there and
// held without sharing while it is written. With an expected entry, the body
// is measured and hashed on its way to the file.
class FileSink final : public Sink {
 public:
  enum class Fault { kNone, kWrongSize, kNoHasher, kWrite };

  FileSink(const Ports& ports, const Text& path, const ManifestEntry* expected)
      : ports_(ports), path_(path), expected_(expected) {}

  bool Begin(uint32_t status, std::optional<uint64_t> length) override {
    // Whatever stood at the name goes once the server has answered; an error
    // page is not the resource, so it is neither stored nor read.
    IFileSystem& files = *ports_.files;
    if (!files.DeleteFile(path_) && files.LastError() != kErrFileNotFound &&
        files.LastError() != kErrPathNotFound) {
      return WriteFault(files.LastError(), "Cannot create file\n");
    }
    if (status != kStatusOk) return false;
    if (expected_) {
      if (length && *length != expected_->size) {
        Diagnostic("Announced %" PRIu64 " bytes, expected %" PRIu64 ".\n", *length, expected_->size);
        fault_ = Fault::kWrongSize;
        return false;
      }
      hash_ = ports_.hashes ? ports_.hashes->NewSha256() : nullptr;
      if (!hash_) {
        Diagnostic("No SHA-256 provider\n");
        fault_ = Fault::kNoHasher;
        return false;
      }
    }
    file_ = files.CreateWrite(path_);
    if (!file_) return WriteFault(files.LastError(), "Cannot create file\n");
    created_ = true;
    return true;
  }

  Take Chunk(const char* data, uint32_t size) override {
    if (size == 0) return Take::kMore;
    if (expected_) {
      if (size > expected_->size - taken_) {
        Diagnostic("More than the expected %" PRIu64 " bytes.\n", expected_->size);
        fault_ = Fault::kWrongSize;
        return Take::kStop;
      }
      hash_->Update(data, size);
    }
    taken_ += size;
    uint32_t written = 0;
    if (!file_->Write(data, size, &written) || written != size) {
      // A short write without a code: the disk is full.
      const uint32_t code = file_->LastError() ? file_->LastError() : kErrDiskFull;
      Diagnostic("Error %u in WriteFile.\n", static_cast<unsigned>(code));
      WriteFault(code, nullptr);
      return Take::kStop;
    }
    return Take::kMore;
  }

  void End() override { file_.reset(); }

  bool created() const { return created_; }
  Fault fault() const { return fault_; }
  uint32_t writeError() const { return writeError_; }

  // After a whole body: whether it is the expected file; nullopt when the
  // digest could not be made.
  std::optional<bool> Matches() {
    if (!expected_) return true;
    Sha256Digest digest{};
    if (!hash_->Finish(&digest)) {
      Diagnostic("Cannot make the SHA-256 digest\n");
      return std::nullopt;
    }
    if (taken_ == expected_->size && digest == expected_->sha256) return true;
    Diagnostic("Received %" PRIu64 " bytes with SHA-256 %s, expected %" PRIu64 " bytes with %s.\n", taken_,
               HexDigest(digest).c_str(), expected_->size, HexDigest(expected_->sha256).c_str());
    return false;
  }

 private:
  bool WriteFault(uint32_t code, const char* line) {
    if (line) Diagnostic(line);
    fault_ = Fault::kWrite;
    writeError_ = code ? code : kErrGenFailure;
    return false;
  }

  const Ports& ports_;
  const Text& path_;
  const ManifestEntry* expected_;
  std::unique_ptr<ISha256> hash_;
  std::unique_ptr<IFile> file_;
  uint64_t taken_ = 0;
  bool created_ = false;
  Fault fault_ = Fault::kNone;
  uint32_t writeError_ = 0;
};

// Removes the download on every way out, an exception included, unless it
// was kept. Declared before the sink, so that the file is closed first.
class DownloadGuard {
 public:
  DownloadGuard(IFileSystem& files, const Text& path) : files_(files), path_(path) {}
  ~DownloadGuard() {
    if (remove_) files_.DeleteFile(path_);
  }
  DownloadGuard(const DownloadGuard&) = delete;
  DownloadGuard& operator=(const DownloadGuard&) = delete;
  void Arm() { remove_ = true; }
  void Keep() { remove_ = false; }

 private:
  IFileSystem& files_;
  const Text& path_;
  bool remove_ = false;
};

// The body as text, each chunk decoded from the ANSI code page by itself, up
// to a bound: an endless reply must not fill the memory.
class TextSink final : public Sink {
 public:
  TextSink(const IHttpClient& http, size_t maxBytes, Text* text) : http_(http), left_(maxBytes), text_(text) {}
  bool Begin(uint32_t status, std::optional<uint64_t>) override { return status == kStatusOk; }
  Take Chunk(const char* data, uint32_t size) override {
    const uint32_t kept = size > left_ ? static_cast<uint32_t>(left_) : size;
    *text_ += http_.DecodeAnsi(data, kept);
    left_ -= kept;
    return left_ == 0 ? Take::kEnough : Take::kMore;
  }
  void End() override {}

 private:
  const IHttpClient& http_;
  size_t left_;
  Text* text_;
};

TransferOutcome Outcome(TransferResult result, const LoopResult& r, uint32_t systemError) {
  TransferOutcome o;
  o.result = result;
  o.systemError = systemError;
  o.httpStatus = r.status;
  o.bodyBytes = r.bytes;
  return o;
}

}  // namespace

TransferOutcome DownloadFile(const Ports& ports, const Text& request, const ManifestEntry* expected,
                             const Text& localPath, IProgressSink& progress) {
  DownloadGuard guard(*ports.files, localPath);
  FileSink sink(ports, localPath, expected);
  const LoopResult r = RunTransfer(ports, request, sink, progress);
  if (sink.created()) guard.Arm();

  using Fault = FileSink::Fault;
  if (!r.received) return Outcome(TransferResult::kConnectionFailed, r, r.error);
  if (sink.fault() == Fault::kWrite) return Outcome(TransferResult::kWriteFailed, r, sink.writeError());
  if (r.status != kStatusOk) return Outcome(TransferResult::kHttpStatus, r, 0);
  if (sink.fault() == Fault::kNoHasher) return Outcome(TransferResult::kNoHasher, r, 0);
  if (sink.fault() == Fault::kWrongSize) return Outcome(TransferResult::kRefused, r, 0);
  if (!r.begun || r.readFailed || r.cutShort()) return Outcome(TransferResult::kConnectionFailed, r, r.error);
  const std::optional<bool> matches = sink.Matches();
  if (!matches) return Outcome(TransferResult::kNoHasher, r, 0);
  if (!*matches) return Outcome(TransferResult::kRefused, r, 0);
  guard.Keep();
  return Outcome(TransferResult::kComplete, r, 0);
}

TransferOutcome DownloadListedFile(const Ports& ports, const Text& request, const Text& localPath,
                                   IProgressSink& progress) {
  const ManifestEntry* expected = nullptr;
  if (!ports.manifest || !ports.manifest->acceptUnverified) {
    expected = ports.manifest ? ports.manifest->Find(request) : nullptr;
    if (!expected) {
      // Nothing this build could check it against.
      Diagnostic("%s is not in the content manifest.\n", Utf8FromText(request).c_str());
      TransferOutcome o;
      o.result = TransferResult::kNotListed;
      return o;
    }
  }
  return DownloadFile(ports, request, expected, localPath, progress);
}

TransferOutcome FetchText(const Ports& ports, const Text& request, size_t maxBytes, IProgressSink& progress,
                          Text* text) {
  text->clear();
  if (!ports.http) return TransferOutcome{};
  TextSink sink(*ports.http, maxBytes, text);
  const LoopResult r = RunTransfer(ports, request, sink, progress);
  TransferResult result = TransferResult::kComplete;
  if (!r.received) result = TransferResult::kConnectionFailed;
  else if (r.status != kStatusOk) result = TransferResult::kHttpStatus;
  else if (r.readFailed || r.cutShort()) result = TransferResult::kConnectionFailed;
  // An error page must never pass for the server's answer. What came of a
  // reply cut short stays: the server did answer.
  if (!r.received || r.status != kStatusOk) text->clear();
  return Outcome(result, r, r.error);
}

}  // namespace netup

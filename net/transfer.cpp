// Sections: one exchange (a request and its read loop, the floor and the
// silent budget that bound it), the state of a download on disk, its record
// and the parts set aside for other requests, the sinks (a file, a text),
// and the two transfers with their attempts.
//
// The read loop keeps WinHTTP's rhythm: ask what is available, take a
// zero-filled buffer of that size plus one, read into it, hand it to the
// sink, free it, report the progress, until a pass finds nothing available.
// What WinHTTP does not say, the loop counts: a body cut short of its
// Content-Length reads as an ordinary end of data, so the bytes are counted
// here and compared. Every count is 64 bits wide.
//
// A checked download is taken only if its size and SHA-256 digest are the
// manifest's: the digest is made as the body streams to disk, a wrong length
// is refused before the body is read, and a body that runs past the size is
// cut off there. The digest over the whole file is the last word on a file
// put together from parts, whatever validators its parts came with; without
// a manifest only If-Range keeps a part of another version of the file out.
#include "net/transfer.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/transfer_fields.h"
#include "platform/diagnostics.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/http.h"
#include "platform/sha256.h"

namespace netup {

const char16_t kUserAgent[] = u"VRN Net Updater/1.0";

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kStatusOk = 200;
constexpr uint32_t kStatusPartial = 206;
constexpr uint32_t kStatusRangeNotSatisfiable = 416;
constexpr uint32_t kStatusProxyAuth = 407;
constexpr uint32_t kStatusUnavailable = 503;
constexpr uint32_t kRecordMaxBytes = 4096;
constexpr uint32_t kHashPiece = 64 * 1024;

// available + 1 bytes, all zero; null when they cannot be had.
std::unique_ptr<char[]> ZeroFilled(uint32_t available) {
  if (available == UINT32_MAX) return nullptr;  // available + 1 would wrap
  return std::unique_ptr<char[]>(new (std::nothrow) char[static_cast<size_t>(available) + 1]());
}

std::optional<ContentRange> ParseContentRange(const std::optional<std::string>& value) {
  return value ? netup::ParseContentRange(std::string_view(*value)) : std::nullopt;
}

// ---- One exchange ---------------------------------------------------------

// What a sink says to each chunk.
enum class Take {
  kMore,     // go on reading
  kEnough,   // the sink has all it wants; the rest of the body is not needed
  kStop,     // something is wrong; read no more
};

struct Exchange {
  bool received = false;      // the response arrived
  HttpRoute route;            // which proxy the request went through, and why
  uint32_t error = 0;         // the HTTP port's code of the failure, if any
  uint32_t status = 0;
  std::optional<uint64_t> length;
  std::optional<std::string> etag, lastModified, contentRange, retryAfter;
  bool begun = false;         // the sink took the body on
  std::optional<uint64_t> want;  // what the sink knows the body must bring, without a length
  bool readFailed = false;    // a query or a read failed, or no buffer could be had
  bool trickled = false;      // the body came slower than the floor
  bool enough = false;        // the sink stopped early because it had all it wanted
  bool stopped = false;       // the sink stopped early for a fault of its own
  uint64_t bytes = 0;         // read

  // A body read to its end that is not as long as announced, or, with no
  // length announced (chunked or ended by closing), shorter than the file.
  bool CutShort() const {
    if (!begun || enough || stopped) return false;
    return length ? bytes != *length : want && bytes < *want;
  }
  uint64_t Expected() const { return length ? *length : want.value_or(0); }
  // The connection let the body down: worth another attempt.
  bool BodyLost() const { return begun && !stopped && (readFailed || trickled || CutShort()); }
};

// Where the chunks of one response go.
class Sink {
 public:
  virtual ~Sink() = default;
  // The response has arrived; false refuses the body, which is then not read.
  virtual bool Begin(const Exchange& e) = 0;
  // Where the body begins in the whole file, for the progress.
  virtual uint64_t Offset() const { return 0; }
  // After Begin: the bytes the body must bring when the sink knows it.
  virtual std::optional<uint64_t> Wants() const { return std::nullopt; }
  virtual Take Chunk(const char* data, uint32_t size) = 0;
  virtual void End() = 0;
};

// Measures the body against the policy's floor: a server that sends a byte
// now and then keeps every single receive within its time-out, and would
// hold the run for ever.
class FloorWatch {
 public:
  explicit FloorWatch(const RetryPolicy& policy) : policy_(policy), since_(Clock::now()) {}
  // False once a whole window brought less than the floor.
  bool Flowing(uint64_t bytes) {
    if (policy_.floorBytesPerSecond == 0 || policy_.floorWindowMs == 0) return true;
    const auto now = Clock::now();
    const uint64_t ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - since_).count());
    if (ms < policy_.floorWindowMs) return true;
    const bool flowing = (bytes - bytesThen_) * 1000 >= static_cast<uint64_t>(policy_.floorBytesPerSecond) * ms;
    since_ = now;
    bytesThen_ = bytes;
    return flowing;
  }

 private:
  const RetryPolicy& policy_;
  Clock::time_point since_;
  uint64_t bytesThen_ = 0;
};

// The time that the attempts of one request spend on a server that sends no
// byte of a body (a dead one, or one whose header trickles in): once it adds
// up to the policy's budget there is no further attempt, and no wait of an
// attempt may outlast what is left of it.
class SilenceBudget {
  static constexpr uint64_t kShortestWaitMs = 100;

 public:
  explicit SilenceBudget(const RetryPolicy& policy) : policy_(policy) {}
  // What is left is too short for an attempt (time-outs end a little
  // early, to the millisecond).
  bool Spent() const { return policy_.silentBudgetMs && spentMs_ + kShortestWaitMs >= policy_.silentBudgetMs; }
  // The longest any wait may be now; 0 for no bound.
  uint32_t WaitMs() const {
    return policy_.silentBudgetMs ? static_cast<uint32_t>(policy_.silentBudgetMs - std::min<uint64_t>(spentMs_, policy_.silentBudgetMs)) : 0;
  }
  // A header that takes longer than the floor's window to come whole is too
  // slow, as a body would be.
  uint32_t HeaderMs() const {
    const uint32_t window = policy_.floorBytesPerSecond ? policy_.floorWindowMs : 0;
    const uint32_t wait = WaitMs();
    return wait && window ? std::min(wait, window) : wait + window;
  }
  void Count(bool gotBody, Clock::duration took) {
    if (!gotBody) spentMs_ += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  }
  uint64_t spentMs() const { return spentMs_; }

 private:
  const RetryPolicy& policy_;
  uint64_t spentMs_ = 0;
};

// ", through proxy HOST:PORT (why)" or ", direct (why)"; nothing when the
// port does not say.
std::string RouteText(const HttpRoute& route) {
  if (route.why.empty()) return std::string();
  if (route.proxy.empty()) return ", direct (" + route.why + ")";
  return ", through proxy " + route.proxy + " (" + route.why + ")";
}

// One line of the support log for an exchange: what was asked, what came,
// how much, how long, and which way.
void LogExchange(const Text& request, TextView headers, const Exchange& e, Clock::time_point start) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::string route = RouteText(e.route);
  std::string what = "GET " + Utf8FromText(request);
  if (!headers.empty()) {
    std::string h = Utf8FromText(headers);
    for (size_t at; (at = h.find("\r\n")) != std::string::npos;) h.replace(at, 2, ", ");
    what += " (" + h + ")";
  }
  if (!e.received) {
    LogEvent("%s: no answer, %s, after %.2f s%s", what.c_str(), DescribeSysError(e.error).c_str(), seconds,
             route.c_str());
    return;
  }
  const std::string length = e.length ? std::to_string(*e.length) : std::string("none");
  std::string how;
  if (e.trickled) how = ", too slow";
  else if (e.readFailed) how = ", then " + DescribeSysError(e.error);
  else if (e.CutShort()) how = ", cut short";
  LogEvent("%s: status %u, Content-Length %s, %" PRIu64 " bytes in %.2f s%s%s", what.c_str(),
           static_cast<unsigned>(e.status), length.c_str(), e.bytes, seconds, how.c_str(), route.c_str());
}

Exchange RunExchange(const TransferPorts& ports, const Text& request, TextView headers, Sink& sink,
                     IProgressSink& progress, SilenceBudget& silence) {
  Exchange e;
  if (!ports.http) return e;
  const Clock::time_point start = Clock::now();
  struct LogAtTheEnd {
    const Text& request;
    TextView headers;
    const Exchange& e;
    Clock::time_point start;
    ~LogAtTheEnd() { LogExchange(request, headers, e, start); }
  } logAtTheEnd{request, headers, e, start};
  // Declared in this order so that they close request first, session last.
  std::unique_ptr<IHttpSession> session = ports.http->Open(kUserAgent);
  if (!session) return e;
  std::unique_ptr<IHttpConnection> connection = session->Connect(ports.server.host, ports.server.port);
  if (!connection) return e;
  std::unique_ptr<IHttpRequest> http = connection->OpenRequest(u"GET", request);
  if (!http) return e;
  e.route = http->Route();

  struct CountTheSilence {
    SilenceBudget& silence;
    const Exchange& e;
    Clock::time_point start;
    ~CountTheSilence() { silence.Count(e.bytes > 0, Clock::now() - start); }
  } countTheSilence{silence, e, Clock::now()};
  http->LimitWaits(silence.WaitMs(), silence.HeaderMs());
  e.received = http->Send(headers) && http->ReceiveResponse();
  if (!e.received) {
    e.error = http->LastError();
    Diagnostic("Error %d has occurred.\n", static_cast<int>(e.error));
    return e;
  }
  e.status = http->StatusCode();
  e.length = http->ContentLength();
  e.etag = http->Header(HttpHeader::kETag);
  e.lastModified = http->Header(HttpHeader::kLastModified);
  e.contentRange = http->Header(HttpHeader::kContentRange);
  e.retryAfter = http->Header(HttpHeader::kRetryAfter);

  e.begun = sink.Begin(e);
  e.want = sink.Wants();
  const uint64_t offset = sink.Offset();
  FloorWatch floor(ports.retry);
  uint64_t advanced = 0;  // the progress: every pass's available count
  uint32_t available = 0;
  if (e.begun) do {
    available = 0;
    if (!http->QueryDataAvailable(&available)) {
      e.error = http->LastError();
      Diagnostic("Error %u in WinHttpQueryDataAvailable.\n", static_cast<unsigned>(e.error));
      available = 0;
      e.readFailed = true;
    }
    std::unique_ptr<char[]> buffer = ZeroFilled(available);
    if (!buffer) {
      Diagnostic("Out of memory\n");
      e.readFailed = true;
      break;
    }
    uint32_t read = 0;
    Take taken = Take::kMore;
    if (http->ReadData(buffer.get(), available, &read)) {
      e.bytes += read;
      taken = sink.Chunk(buffer.get(), read);
    } else {
      e.error = http->LastError();
      Diagnostic("Error %u in WinHttpReadData.\n", static_cast<unsigned>(e.error));
      e.readFailed = true;
    }
    buffer.reset();
    advanced += available;
    progress.OnBody(offset + advanced);
    if (taken != Take::kMore) {
      (taken == Take::kEnough ? e.enough : e.stopped) = true;
      break;
    }
    if (available > 0 && !floor.Flowing(e.bytes)) {
      Diagnostic("The body came slower than %u bytes a second.\n", static_cast<unsigned>(ports.retry.floorBytesPerSecond));
      e.trickled = true;
      break;
    }
  } while (available > 0);
  if (e.begun) sink.End();

  if (e.CutShort()) Diagnostic("Received %" PRIu64 " of %" PRIu64 " bytes.\n", e.bytes, e.Expected());
  if (e.status != kStatusOk && e.status != kStatusPartial) {
    Diagnostic("HTTP status %u.\n", static_cast<unsigned>(e.status));
  }
  return e;
}

// ---- A download on disk ---------------------------------------------------

// What the local file holds so far and what it must become, across the
// attempts of one call and, through the record, across runs.
struct DownloadState {
  uint64_t have = 0;               // bytes in the file, every one of them hashed
  std::optional<uint64_t> total;   // the whole file's size: the manifest's, or the first response's length
  std::string validator;           // of the response that began the file: its ETag, else Last-Modified
  std::unique_ptr<ISha256> hash;   // over the `have` bytes (checked downloads)
  bool fileIsOurs = false;         // the file at the path is this download's
  bool pieced = false;             // bytes of it came from an earlier run or before a resumed request

  void Forget() {
    have = 0;
    total.reset();
    validator.clear();
    hash.reset();
    fileIsOurs = false;
    pieced = false;
  }
};

// If-Range takes a strong validator only.
std::string ValidatorOf(const Exchange& e) { return StrongValidator(e.etag, e.lastModified); }

// A part of this file could be gone on from: its size is known, and either
// a validator keeps another version's bytes out or the manifest's digest
// will catch them.
bool CanGoOn(const DownloadState& s, const ManifestEntry* expected) {
  return s.total && *s.total > 0 && (!s.validator.empty() || expected);
}

// The rest of the file can be asked for now.
bool Resumable(const DownloadState& s, const ManifestEntry* expected) {
  return s.fileIsOurs && CanGoOn(s, expected) && s.have > 0 && s.have < *s.total;
}

// With a manifest the digest decides, so Range goes alone: the same bytes
// from another mirror, or copied anew, carry another validator, and If-Range
// would have the whole file sent again for nothing.
Text RangeHeaders(const DownloadState& s, const ManifestEntry* expected) {
  std::string h = "Range: bytes=" + std::to_string(s.have) + "-";
  if (!expected && !s.validator.empty()) h += "\r\nIf-Range: " + s.validator;
  return TextFromUtf8(h);
}

// The record of the part as it stands; `flushed` bytes of it are on the disk.
std::string RecordText(const Text& request, const DownloadState& s, const ManifestEntry* expected,
                       uint64_t flushed) {
  PartRecord r;
  r.request = Utf8FromText(request);
  r.size = *s.total;
  r.sha256 = expected ? HexDigest(expected->sha256) : std::string("-");
  r.validator = s.validator;
  r.have = flushed;
  return FormatPartRecord(r);
}

void RemoveIfThere(IFileSystem& files, const Text& path) {
  if (files.GetAttributes(path)) files.DeleteFile(path);
}

bool WriteRecord(IFileSystem& files, const Text& path, const std::string& text) {
  std::unique_ptr<IFile> f = files.CreateWrite(path);
  uint32_t done = 0;
  return f && f->Write(text.data(), static_cast<uint32_t>(text.size()), &done) && done == text.size();
}

std::optional<std::string> ReadSmallFile(IFileSystem& files, const Text& path) {
  std::unique_ptr<IFile> f = files.OpenOwnRead(path);
  uint64_t size = 0;
  if (!f || !f->GetSize(&size) || size > kRecordMaxBytes) return std::nullopt;
  std::string text(static_cast<size_t>(size), '\0');
  uint32_t done = 0;
  if (!f->Read(text.data(), static_cast<uint32_t>(size), &done) || done != size) return std::nullopt;
  return text;
}

std::optional<PartRecord> ReadRecord(IFileSystem& files, const Text& recordPath) {
  const std::optional<std::string> text = ReadSmallFile(files, recordPath);
  return text ? ParsePartRecord(*text) : std::nullopt;
}

// A part cut off for good stays at the download's names until the download
// of another request comes there. That one moves it aside, to names of the
// part's own request ("tempfile.<key>.dat", "tempfile.<key>.rec"), where only
// a download of that request takes it up again. The key is a hash of the
// request, so that a name made from a planted record is still one of ours.
constexpr size_t kKeyDigits = 16;

std::string RequestKey(std::string_view request) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a: the same key on every platform and build
  for (char c : request) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string key(kKeyDigits, '0');
  for (size_t i = kKeyDigits; i-- > 0; h >>= 4) key[i] = kHex[h & 15];
  return key;
}

// Where the name of `path` begins, and where its extension does (or its end).
std::pair<size_t, size_t> NameParts(const Text& path) {
  const size_t slash = path.find_last_of(u"\\/");
  const size_t name = slash == Text::npos ? 0 : slash + 1;
  const size_t dot = path.rfind(u'.');
  return {name, dot == Text::npos || dot < name ? path.size() : dot};
}

// "folder\stem.ext" as "folder\stem.KEY.ext".
Text KeptName(const Text& path, const std::string& key) {
  const size_t dot = NameParts(path).second;
  return path.substr(0, dot) + u'.' + TextFromUtf8(key) + path.substr(dot);
}

// Whether `name` (without a folder) is a kept name made of `path`.
bool IsKeptName(const Text& name, const Text& path) {
  const auto [start, dot] = NameParts(path);
  const Text stem = path.substr(start, dot - start), ext = path.substr(dot);
  if (name.size() != stem.size() + 1 + kKeyDigits + ext.size()) return false;
  if (name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != u'.' ||
      name.compare(name.size() - ext.size(), ext.size(), ext) != 0) {
    return false;
  }
  for (size_t i = stem.size() + 1; i < stem.size() + 1 + kKeyDigits; ++i) {
    const char16_t c = name[i];
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  }
  return true;
}

// Moves the part at the download's names aside to the names of its request;
// what cannot be kept goes.
void SetAside(IFileSystem& files, const Text& path, const Text& recordPath, const std::string& ofRequest) {
  const std::string key = RequestKey(ofRequest);
  const Text keptPart = KeptName(path, key), keptRecord = KeptName(recordPath, key);
  RemoveIfThere(files, keptPart);
  RemoveIfThere(files, keptRecord);
  // The part first: a record without its part is of no use to anyone.
  const bool kept = files.GetAttributes(path) && files.MoveFile(path, keptPart) && files.MoveFile(recordPath, keptRecord);
  if (kept) {
    Diagnostic("The part of %s is kept for its own download.\n", ofRequest.c_str());
    return;
  }
  RemoveIfThere(files, path);
  RemoveIfThere(files, recordPath);
  RemoveIfThere(files, keptPart);
}

// Brings this request's part to the download's names: the one there, or
// the one kept aside for it. Parts of other requests are set aside.
void GatherPart(IFileSystem& files, const Text& request, const Text& path, const Text& recordPath) {
  const std::string ours = Utf8FromText(request);
  if (files.GetAttributes(recordPath)) {
    const std::optional<PartRecord> record = ReadRecord(files, recordPath);
    if (!record) {
      Diagnostic("The part of an earlier run is not taken up: its record is unreadable.\n");
      files.DeleteFile(path);
      files.DeleteFile(recordPath);
    } else if (record->request != ours) {
      SetAside(files, path, recordPath, record->request);
    }
  }
  const std::string key = RequestKey(ours);
  const Text keptPart = KeptName(path, key), keptRecord = KeptName(recordPath, key);
  if (!files.GetAttributes(keptRecord)) return;
  if (!files.GetAttributes(recordPath)) {  // else the part at the names is newer than the one kept
    RemoveIfThere(files, path);  // without a record, nothing to go on from
    if (files.MoveFile(keptPart, path) && files.MoveFile(keptRecord, recordPath)) return;
  }
  RemoveIfThere(files, keptPart);
  RemoveIfThere(files, keptRecord);
}

// Takes up a part that an earlier run left, when its record says it is a
// part of this very request and file and the part holds at least what the
// record says was on the disk; anything else at the two names goes. Bytes
// past that (a run killed mid-body leaves them whole, a power cut may not)
// are taken too: the digest over the whole file is the last word. The bytes
// already there are hashed before the rest is asked for.
void AdoptEarlierPart(const TransferPorts& ports, const Text& request, const ManifestEntry* expected,
                      const Text& path, const Text& recordPath, DownloadState* s) {
  IFileSystem& files = *ports.files;
  if (recordPath.empty() || !files.GetAttributes(recordPath)) return;
  auto forget = [&](const char* why) {
    Diagnostic("The part of an earlier run is not taken up: %s.\n", why);
    files.DeleteFile(path);
    files.DeleteFile(recordPath);
    s->Forget();
  };
  const std::optional<PartRecord> record = ReadRecord(files, recordPath);
  if (!record) return forget("its record is unreadable");
  if (record->request != Utf8FromText(request)) return forget("it is of another request");
  if (expected ? (record->size != expected->size || record->sha256 != HexDigest(expected->sha256))
               : record->sha256 != "-") {
    return forget("it is of another file");
  }

  std::unique_ptr<IFile> part = files.OpenOwnRead(path);
  uint64_t have = 0;
  if (!part || !part->GetSize(&have) || have > record->size) return forget("the part is missing or too long");
  if (have < record->have) return forget("the part is shorter than its record says");
  std::unique_ptr<ISha256> hash;
  if (expected) {
    hash = ports.hashes ? ports.hashes->NewSha256() : nullptr;
    if (!hash) return forget("no digest can be made");
    std::unique_ptr<char[]> buffer(new char[kHashPiece]);
    for (uint64_t left = have; left > 0;) {
      const uint32_t piece = left < kHashPiece ? static_cast<uint32_t>(left) : kHashPiece;
      uint32_t done = 0;
      if (!part->Read(buffer.get(), piece, &done) || done != piece) return forget("the part cannot be read");
      hash->Update(buffer.get(), piece);
      left -= piece;
    }
  }
  s->have = have;
  s->total = record->size;
  s->validator = record->validator;
  s->hash = std::move(hash);
  s->fileIsOurs = true;
  s->pieced = have > 0;
  Diagnostic("Taking up %" PRIu64 " of %" PRIu64 " bytes from an earlier run.\n", have, record->size);
}

// ---- The sinks --------------------------------------------------------------

// The body into the local file, held without sharing while it is written: a
// 200 starts the file anew (whatever stood at the name goes); a 206 that is
// the rest of the file goes on at its end.
class FileSink final : public Sink {
 public:
  enum class Fault { kNone, kWrongSize, kNoHasher, kWrite, kNotThePart };

  FileSink(const TransferPorts& ports, const Text& request, const ManifestEntry* expected, const Text& path,
           const Text& recordPath, bool askedForRest, DownloadState* state)
      : ports_(ports), request_(request), expected_(expected), path_(path), recordPath_(recordPath),
        askedForRest_(askedForRest), s_(*state) {}

  bool Begin(const Exchange& e) override {
    if (e.status == kStatusOk) return BeginFile(e);
    if (e.status == kStatusPartial) return BeginRest(e);
    if (askedForRest_ && e.status == kStatusRangeNotSatisfiable) {
      // The server's file is not the one the part is of, or not as long.
      Diagnostic("The rest of the file cannot be had: %s.\n",
                 e.contentRange ? e.contentRange->c_str() : "no Content-Range");
      fault_ = Fault::kNotThePart;
      return false;
    }
    // An error page is not the resource: neither stored nor read. Whatever
    // stood at the name, not a part of ours, goes now that the server has
    // answered.
    if (e.status != kStatusUnavailable && !s_.fileIsOurs) RemoveIfThere(*ports_.files, path_);
    return false;
  }
  uint64_t Offset() const override { return offset_; }
  std::optional<uint64_t> Wants() const override {
    if (!s_.total) return std::nullopt;
    return *s_.total - s_.have;
  }

  Take Chunk(const char* data, uint32_t size) override {
    if (size == 0) return Take::kMore;
    if (expected_ && size > *s_.total - s_.have) {  // have <= total while checked
      Diagnostic("More than the expected %" PRIu64 " bytes.\n", *s_.total);
      fault_ = Fault::kWrongSize;
      return Take::kStop;
    }
    uint32_t written = 0;
    if (!file_->Write(data, size, &written) || written != size) {
      // A short write without a code: the disk is full.
      const uint32_t code = file_->LastError() ? file_->LastError() : kErrDiskFull;
      Diagnostic("Error %u in WriteFile.\n", static_cast<unsigned>(code));
      WriteFault(code, nullptr);
      return Take::kStop;
    }
    if (s_.hash) s_.hash->Update(data, size);
    s_.have += size;
    return Take::kMore;
  }

  // A body that stopped short leaves a part to go on from: its bytes go to
  // the disk before the record says that they are there.
  void End() override {
    if (file_ && fault_ == Fault::kNone && !recordPath_.empty() && s_.have > 0 && s_.have < *s_.total &&
        CanGoOn(s_, expected_)) {
      IFileSystem& files = *ports_.files;
      if (!file_->Flush() || !WriteRecord(files, recordPath_, RecordText(request_, s_, expected_, s_.have))) {
        Diagnostic("The part cannot be kept: error %u.\n", static_cast<unsigned>(file_->LastError()));
        RemoveIfThere(files, recordPath_);
      }
    }
    file_.reset();
  }

  Fault fault() const { return fault_; }
  uint32_t writeError() const { return writeError_; }

 private:
  bool BeginFile(const Exchange& e) {
    if (expected_ && e.length && *e.length != expected_->size) {
      Diagnostic("Announced %" PRIu64 " bytes, expected %" PRIu64 ".\n", *e.length, expected_->size);
      fault_ = Fault::kWrongSize;
      return false;
    }
    if (askedForRest_) Diagnostic("The server sends the whole file again.\n");
    s_.Forget();
    if (expected_) {
      s_.hash = ports_.hashes ? ports_.hashes->NewSha256() : nullptr;
      if (!s_.hash) {
        Diagnostic("No SHA-256 provider\n");
        fault_ = Fault::kNoHasher;
        return false;
      }
      s_.total = expected_->size;
    } else {
      s_.total = e.length;
    }
    s_.validator = ValidatorOf(e);
    IFileSystem& files = *ports_.files;
    file_ = WhileHeld(files, ports_.held, "create", path_, [&] { return files.CreateWrite(path_); });
    if (!file_) return WriteFault(files.LastError(), "Cannot create file\n");
    s_.fileIsOurs = true;
    // Written before the body, so that a part cut off by a kill has it;
    // without one a part is simply started again.
    if (!recordPath_.empty()) {
      if (CanGoOn(s_, expected_)) WriteRecord(files, recordPath_, RecordText(request_, s_, expected_, 0));
      else RemoveIfThere(files, recordPath_);
    }
    return true;
  }

  bool BeginRest(const Exchange& e) {
    const std::optional<ContentRange> range = ParseContentRange(e.contentRange);
    const std::string validator = ValidatorOf(e);
    const bool rest = askedForRest_ && range && s_.total && range->first == s_.have &&
                      range->total == *s_.total && range->last + 1 == *s_.total &&
                      (!e.length || *e.length == *s_.total - s_.have) &&
                      (expected_ || validator.empty() || s_.validator.empty() || validator == s_.validator);
    if (!rest) {
      Diagnostic("A part that is not the rest of the file: %s.\n",
                 e.contentRange ? e.contentRange->c_str() : "no Content-Range");
      fault_ = Fault::kNotThePart;
      return false;
    }
    file_ = WhileHeld(*ports_.files, ports_.held, "open the part", path_,
                      [&] { return ports_.files->OpenAppend(path_); });
    if (!file_) return WriteFault(ports_.files->LastError(), "Cannot open the part\n");
    offset_ = s_.have;
    s_.pieced = true;
    return true;
  }

  bool WriteFault(uint32_t code, const char* line) {
    if (line) Diagnostic(line);
    fault_ = Fault::kWrite;
    writeError_ = code ? code : kErrGenFailure;
    return false;
  }

  const TransferPorts& ports_;
  const Text& request_;
  const ManifestEntry* expected_;
  const Text& path_;
  const Text& recordPath_;
  const bool askedForRest_;
  DownloadState& s_;
  std::unique_ptr<IFile> file_;
  uint64_t offset_ = 0;
  Fault fault_ = Fault::kNone;
  uint32_t writeError_ = 0;
};

// The body as text, each chunk decoded from the ANSI code page by itself, up
// to a bound: an endless reply must not fill the memory.
class TextSink final : public Sink {
 public:
  TextSink(const IHttpClient& http, size_t maxBytes, Text* text) : http_(http), left_(maxBytes), text_(text) {}
  bool Begin(const Exchange& e) override { return e.status == kStatusOk; }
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

// ---- The transfers ----------------------------------------------------------

// The wait before `attempt` (2 or more): the policy's, or a short Retry-After
// that a 503 asked for. Nullopt when the server asks for a longer wait than
// the policy allows: not worth holding the run for.
std::optional<uint32_t> WaitBefore(unsigned attempt, const Exchange& last, const RetryPolicy& policy) {
  uint32_t ms = policy.waitMs[attempt - 2];
  if (last.status == kStatusUnavailable && last.retryAfter) {
    const std::optional<uint64_t> asked = ParseRetryAfterMs(*last.retryAfter);
    if (asked) {
      if (*asked > policy.maxRetryAfterMs) return std::nullopt;
      ms = static_cast<uint32_t>(*asked);
    }
  }
  return ms;
}

// True, and says so, once the request has waited all it may on a server
// that sends nothing.
bool OutOfPatience(const SilenceBudget& silence) {
  if (!silence.Spent()) return false;
  Diagnostic("No body came in %" PRIu64 " ms of waiting; no more attempts.\n", silence.spentMs());
  return true;
}

// The proxy the last request went through, and whether it is what failed:
// no answer from it at all, or a demand for a login that the program
// cannot give.
void NoteProxy(const Exchange& last, TransferOutcome* o) {
  if (last.route.proxy.empty()) return;
  o->proxy = TextFromUtf8(last.route.proxy);
  o->proxyFailed = !last.received || last.status == kStatusProxyAuth;
}

unsigned Attempts(const RetryPolicy& policy) {
  return std::min(std::max(policy.attempts, 1u), RetryPolicy::kMaxAttempts);
}

// Says that the connection was lost and waits before `attempt`; false when
// the server asked for longer than is worth waiting. A wait after an attempt
// that brought no body is silence too (a 503 that asks for one again and
// again holds the run no longer than a dead server).
bool WaitForAttempt(unsigned attempt, unsigned attempts, const Exchange& last, const RetryPolicy& policy,
                    SilenceBudget& silence, IProgressSink& progress) {
  const std::optional<uint32_t> wait = WaitBefore(attempt, last, policy);
  const bool silent = last.bytes == 0;
  if (!wait || (silent && silence.WaitMs() && *wait > silence.WaitMs())) return false;
  Diagnostic("Trying again (%u of %u) in %u ms.\n", attempt, attempts, static_cast<unsigned>(*wait));
  progress.OnRetry(attempt, attempts);
  if (*wait) std::this_thread::sleep_for(std::chrono::milliseconds(*wait));
  silence.Count(!silent, std::chrono::milliseconds(*wait));
  return true;
}

// Removes the download's file and record on every way out, an exception
// included, unless they are kept: the file once it is the whole resource,
// both while they are a part that a later run can go on from. A file that
// was never this download's (an answer never came) stays as it was.
class DownloadGuard {
 public:
  DownloadGuard(IFileSystem& files, const Text& path, const Text& recordPath, const DownloadState& state)
      : files_(files), path_(path), recordPath_(recordPath), state_(state) {}
  ~DownloadGuard() {
    if (keepPart_) return;
    if (!keepFile_ && state_.fileIsOurs) files_.DeleteFile(path_);
    if (!recordPath_.empty()) RemoveIfThere(files_, recordPath_);
  }
  DownloadGuard(const DownloadGuard&) = delete;
  DownloadGuard& operator=(const DownloadGuard&) = delete;
  void KeepFile() { keepFile_ = true; }
  void KeepPart() { keepPart_ = true; }

 private:
  IFileSystem& files_;
  const Text& path_;
  const Text& recordPath_;
  const DownloadState& state_;
  bool keepFile_ = false, keepPart_ = false;
};

// Whether the digest over the whole file is the expected one.
std::optional<bool> Matches(DownloadState& s, const ManifestEntry* expected) {
  if (!expected) return true;
  Sha256Digest digest{};
  if (!s.hash || !s.hash->Finish(&digest)) {
    Diagnostic("Cannot make the SHA-256 digest\n");
    return std::nullopt;
  }
  if (s.have == expected->size && digest == expected->sha256) return true;
  Diagnostic("Received %" PRIu64 " bytes with SHA-256 %s, expected %" PRIu64 " bytes with %s.\n", s.have,
             HexDigest(digest).c_str(), expected->size, HexDigest(expected->sha256).c_str());
  return false;
}

}  // namespace

TransferOutcome DownloadFile(const TransferPorts& ports, const Text& request, const ManifestEntry* expected,
                             const Text& localPath, IProgressSink& progress, const Text& recordPath) {
  IFileSystem& files = *ports.files;
  DownloadState state;
  DownloadGuard guard(files, localPath, recordPath, state);
  if (!recordPath.empty()) GatherPart(files, request, localPath, recordPath);
  AdoptEarlierPart(ports, request, expected, localPath, recordPath, &state);
  TransferOutcome o;
  o.resumed = state.fileIsOurs;
  if (state.fileIsOurs) progress.OnBody(state.have);
  bool answered = state.fileIsOurs;
  Exchange last;
  const unsigned attempts = Attempts(ports.retry);
  SilenceBudget silence(ports.retry);

  // A file put together from parts that is not the manifest's is downloaded
  // whole once more: the part may be what is wrong (a power cut can leave
  // zeros in it, a resumed request can bring another version's rest). Only
  // a whole download that is wrong is the server's (or the way's) fault.
  for (bool wholeAgain = false;; wholeAgain = true) {
    // What settles the download before every attempt is used up.
    std::optional<TransferResult> settled;
    uint32_t settledError = 0;
    // A whole file that an earlier run left needs no request at all.
    const bool leftWhole = state.fileIsOurs && state.have == *state.total;
    for (unsigned attempt = 1; attempt <= attempts && !leftWhole && !settled; ++attempt) {
      const bool askForRest = Resumable(state, expected);
      if (OutOfPatience(silence)) break;  // the whole download once more included
      if (attempt > 1 && !WaitForAttempt(attempt, attempts, last, ports.retry, silence, progress)) break;
      FileSink sink(ports, request, expected, localPath, recordPath, askForRest, &state);
      last = RunExchange(ports, request, askForRest ? RangeHeaders(state, expected) : Text(), sink, progress, silence);
      ++o.attempts;
      o.bodyBytes += last.bytes;
      answered |= last.received;
      o.resumed |= askForRest && last.begun && last.status == kStatusPartial;

      using Fault = FileSink::Fault;
      if (!last.received || last.status == kStatusUnavailable) continue;  // another attempt
      switch (sink.fault()) {
        case Fault::kWrite: settled = TransferResult::kWriteFailed; settledError = sink.writeError(); continue;
        case Fault::kNoHasher: settled = TransferResult::kNoHasher; continue;
        case Fault::kWrongSize: settled = TransferResult::kRefused; continue;
        case Fault::kNotThePart:
          files.DeleteFile(localPath);  // what was there cannot be trusted to go on from
          state.Forget();
          continue;
        case Fault::kNone: break;
      }
      if (last.status != kStatusOk && last.status != kStatusPartial) {
        settled = TransferResult::kHttpStatus;
        continue;
      }
      if (!last.BodyLost()) break;  // the whole body is here
      if (!Resumable(state, expected)) {  // nothing to go on from: the next attempt starts anew
        files.DeleteFile(localPath);
        state.Forget();
      }
    }

    if (settled) {
      o.result = *settled;
      o.systemError = settledError;
      break;
    }
    const bool whole = state.fileIsOurs && (state.total ? state.have == *state.total : !last.BodyLost());
    if (!whole) {
      o.result = last.received && last.status != kStatusOk && last.status != kStatusPartial
                     ? TransferResult::kHttpStatus
                     : TransferResult::kConnectionFailed;
      o.systemError = last.error;
      // Kept for the next run only when it can be taken up there.
      if (!recordPath.empty() && Resumable(state, expected) && files.GetAttributes(recordPath)) guard.KeepPart();
      break;
    }
    const bool pieced = state.pieced;
    const std::optional<bool> matches = Matches(state, expected);
    if (!matches) {
      o.result = TransferResult::kNoHasher;
    } else if (*matches) {
      o.result = TransferResult::kComplete;
      guard.KeepFile();
    } else if (pieced && !wholeAgain) {
      Diagnostic("The file put together from parts is not the expected one; it is downloaded whole once more.\n");
      files.DeleteFile(localPath);
      if (!recordPath.empty()) RemoveIfThere(files, recordPath);
      state.Forget();
      o.resumed = false;
      continue;
    } else {
      o.result = TransferResult::kRefused;
    }
    break;
  }
  if (answered) progress.OnEnd();
  o.httpStatus = last.status;
  NoteProxy(last, &o);
  return o;
}

void ForgetKeptParts(IFileSystem& files, const Text& localPath, const Text& recordPath) {
  const size_t name = NameParts(localPath).first;
  const Text folder = localPath.substr(0, name ? name - 1 : 0);
  std::vector<Text> names;
  if (!files.ListFolder(folder, &names)) return;
  for (const Text& n : names) {
    if (IsKeptName(n, localPath) || IsKeptName(n, recordPath)) files.DeleteFile(JoinPath(folder, n));
  }
}

TransferOutcome FetchText(const TransferPorts& ports, const Text& request, size_t maxBytes, IProgressSink& progress,
                          Text* text) {
  text->clear();
  TransferOutcome o;
  if (!ports.http) return o;
  Exchange last;
  bool answered = false;
  const unsigned attempts = Attempts(ports.retry);
  SilenceBudget silence(ports.retry);
  for (unsigned attempt = 1; attempt <= attempts; ++attempt) {
    if (OutOfPatience(silence) ||
        (attempt > 1 && !WaitForAttempt(attempt, attempts, last, ports.retry, silence, progress))) {
      break;
    }
    text->clear();
    TextSink sink(*ports.http, maxBytes, text);
    last = RunExchange(ports, request, Text(), sink, progress, silence);
    o.attempts = attempt;
    o.bodyBytes += last.bytes;
    answered |= last.received;
    if (!last.received || last.status == kStatusUnavailable || last.BodyLost()) continue;
    break;
  }
  if (answered) progress.OnEnd();
  o.httpStatus = last.status;
  NoteProxy(last, &o);
  o.systemError = last.error;
  o.result = TransferResult::kComplete;
  if (!last.received) o.result = TransferResult::kConnectionFailed;
  else if (last.status != kStatusOk) o.result = TransferResult::kHttpStatus;
  else if (last.BodyLost()) o.result = TransferResult::kConnectionFailed;
  // An error page must never pass for the server's answer. What came of a
  // reply cut short stays: the server did answer.
  if (!last.received || last.status != kStatusOk) text->clear();
  return o;
}

}  // namespace netup

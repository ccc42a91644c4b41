#include "net/sinks.h"

#include <algorithm>
#include <cinttypes>
#include <string>

#include "net/held_files.h"
#include "net/in_flight.h"
#include "net/transfer_fields.h"
#include "platform/diagnostics.h"
#include "platform/errors.h"
#include "platform/sha256.h"

namespace netup {
namespace {

std::optional<ContentRange> ParseContentRange(const std::optional<std::string>& value) {
  return value ? netup::ParseContentRange(std::string_view(*value)) : std::nullopt;
}

// If-Range takes a strong validator only.
std::string ValidatorOf(const Exchange& e) { return StrongValidator(e.etag, e.lastModified); }

}  // namespace

bool FileSink::Begin(const Exchange& e) {
  // A sign-in page of the network, before anything at the name is touched.
  if (AnswersAsNetworkPage(e)) {
    Diagnostic("A web page (status %u, %s) in the file's place.\n", static_cast<unsigned>(e.status),
               e.contentType ? e.contentType->c_str() : "no Content-Type");
    fault_ = Fault::kNetworkPage;
    return false;
  }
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
  if (!RetriedAsADrop(e.status) && !s_.fileIsOurs) RemoveIfThere(*ports_.files, path_);
  return false;
}

void FileSink::KeepFirstBytes(const char* data, uint32_t size) {
  if (first_.size() < kFirstBytes) first_.append(data, std::min<size_t>(size, kFirstBytes - first_.size()));
}

Take FileSink::Chunk(const char* data, uint32_t size) {
  if (size == 0) return Take::kMore;
  if (onlyLooking_) {
    KeepFirstBytes(data, size);
    return first_.size() < kFirstBytes ? Take::kMore : Take::kEnough;
  }
  if (offset_ == 0) KeepFirstBytes(data, size);
  if (expected_ && size > *s_.total - s_.have) {  // have <= total while checked
    Diagnostic("More than the expected %" PRIu64 " bytes.\n", *s_.total);
    fault_ = Fault::kWrongSize;
    return Take::kStop;
  }
  if (readsBack_) {
    // The digest's read of the file failed: what is there cannot be hashed.
    if (const uint32_t code = s_.hash->ReadFailure()) return ReadBackFailed(code);
  }
  if (!Write(data, size)) {
    // A short write without a code: the disk is full.
    return WriteFailed(file_->LastError().code ? file_->LastError().code : kErrDiskFull);
  }
  s_.have += size;
  if (readsBack_) s_.hash->Written(s_.have);
  else if (s_.hash) s_.hash->Update(data, size);
  return Take::kMore;
}

// At the part's end, positional where the digest reads the file back, so
// that neither relies on the file pointer.
bool FileSink::Write(const char* data, uint32_t size) {
  uint32_t written = 0;
  const bool ok = readsBack_ ? file_->WriteAt(s_.have, data, size, &written) : file_->Write(data, size, &written);
  return ok && written == size;
}

Take FileSink::WriteFailed(uint32_t code) {
  Diagnostic("Error %u in WriteFile.\n", static_cast<unsigned>(code));
  WriteFault(code, nullptr);
  return Take::kStop;
}

Take FileSink::ReadBackFailed(uint32_t code) {
  Diagnostic("Error %u in ReadFile.\n", static_cast<unsigned>(code));
  WriteFault(code, nullptr);
  return Take::kStop;
}

void FileSink::ReadBackFrom(uint64_t offset) {
  readsBack_ = s_.hash && s_.hash->ReadFrom(file_.get(), offset);
}

// Every byte in the file is hashed, or what kept it from the digest is
// known, before the record says the bytes are there or the file closes.
void FileSink::StopReadingBack() {
  if (!readsBack_) return;
  readsBack_ = false;
  uint32_t code = 0;
  if (!s_.hash->StopReading(&code) && fault_ == Fault::kNone) {
    if (code) ReadBackFailed(code);
    else fault_ = Fault::kNoHasher;  // the digest stopped
  }
}

FileSink::~FileSink() {
  if (file_) NotePartClosed(file_.get(), 0);
  StopReadingBack();  // before the file closes
}

void FileSink::End() {
  if (onlyLooking_) {
    if (LooksLikeHtml(first_)) fault_ = Fault::kNetworkPage;
    return;
  }
  // A body of no announced length that ended short of the file and began as
  // a web page: a sign-in page that came chunked. Not a part to go on from.
  if (fault_ == Fault::kNone && startedFile_ && expected_ && !lengthAnnounced_ && s_.have < *s_.total && LooksLikeHtml(first_)) {
    fault_ = Fault::kNetworkPage;
  }
  StopReadingBack();
  bool kept = keeps_ && fault_ == Fault::kNone;
  if (file_ && fault_ == Fault::kNone && !recordPath_.empty() && s_.have > 0 && s_.have < *s_.total &&
      WorthARecord(s_, expected_)) {
    IFileSystem& files = *ports_.files;
    if (!file_->Flush() || !WriteRecord(files, recordPath_, RecordText(request_, s_, expected_, s_.have))) {
      Diagnostic("The part cannot be kept: error %u.\n", static_cast<unsigned>(file_->LastError().code));
      RemoveIfThere(files, recordPath_);
      kept = false;
    }
  }
  if (file_) NotePartClosed(file_.get(), kept ? s_.have : 0);
  file_.reset();
}

bool FileSink::BeginFile(const Exchange& e) {
  if (expected_ && e.length && *e.length != expected_->size) {
    Diagnostic("Announced %" PRIu64 " bytes, expected %" PRIu64 ".\n", *e.length, expected_->size);
    // Not the file, and what is here stays: only its first bytes are read,
    // to tell a web page of the network from a wrong file.
    fault_ = askedForRest_ ? Fault::kNotTheFile : Fault::kWrongSize;
    onlyLooking_ = true;
    return true;
  }
  lengthAnnounced_ = e.length.has_value();
  startedFile_ = true;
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
  if (!file_) return WriteFault(files.LastError().code, "Cannot create file\n");
  s_.fileIsOurs = true;
  ReadBackFrom(0);
  // Written before the body, so that a part cut off by a kill has it;
  // without one a part is simply started again.
  if (!recordPath_.empty()) {
    if (WorthARecord(s_, expected_)) keeps_ = WriteRecord(files, recordPath_, RecordText(request_, s_, expected_, 0));
    else RemoveIfThere(files, recordPath_);
  }
  NotePart(keeps_ ? file_.get() : nullptr, 0);
  return true;
}

bool FileSink::BeginRest(const Exchange& e) {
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
  if (!file_) return WriteFault(ports_.files->LastError().code, "Cannot open the part\n");
  offset_ = s_.have;
  ReadBackFrom(s_.have);
  s_.pieced = true;
  keeps_ = true;  // asked for the rest of a part with its record
  NotePart(file_.get(), s_.have);
  return true;
}

bool FileSink::WriteFault(uint32_t code, const char* line) {
  if (line) Diagnostic(line);
  fault_ = Fault::kWrite;
  writeError_ = code ? code : kErrGenFailure;
  return false;
}

}  // namespace netup

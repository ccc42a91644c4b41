// The two transfers: a download into a file, checked against what the
// manifest says of it, and a text; each over the attempts of one request.
//
// A checked download is taken only if its size and SHA-256 digest are the
// manifest's: the digest is made as the body streams to disk, a wrong length
// is refused before the body is read, and a body that runs past the size is
// cut off there. The digest over the whole file is the last word on a file
// put together from parts, whatever validators its parts came with; without
// a manifest only If-Range keeps a part of another version of the file out.
#include "net/transfer.h"

#include <cinttypes>
#include <optional>
#include <string>

#include "net/attempts.h"
#include "net/exchange.h"
#include "net/part.h"
#include "net/sinks.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/sha256.h"

namespace netup {

const char16_t kUserAgent[] = u"VRN Net Updater/1.0";

namespace {

// With a manifest the digest decides, so Range goes alone: the same bytes
// from another mirror, or copied anew, carry another validator, and If-Range
// would have the whole file sent again for nothing.
Text RangeHeaders(const DownloadState& s, const ManifestEntry* expected) {
  std::string h = "Range: bytes=" + std::to_string(s.have) + "-";
  if (!expected && !s.validator.empty()) h += "\r\nIf-Range: " + s.validator;
  return TextFromUtf8(h);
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

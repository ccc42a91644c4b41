// The two transfers: a download into a file, checked against what the
// manifest says of it, and a text; each over the attempts of one request.
//
// A checked download is taken only if its size and SHA-256 digest are the
// manifest's: the digest is made as the body streams to disk, a wrong length
// is refused before the body is written (only its first bytes are read, to
// tell a network's sign-in page), and a body that runs past the size is cut
// off there. The digest over the whole file is the last word on a file
// put together from parts, whatever validators its parts came with; without
// a manifest only If-Range keeps a part of another version of the file out.
#include "net/transfer.h"

#include <cinttypes>
#include <optional>
#include <string>

#include "net/attempts.h"
#include "net/exchange.h"
#include "net/heal.h"
#include "net/in_flight.h"
#include "net/part.h"
#include "net/sinks.h"
#include "net/transfer_fields.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/log.h"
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

// Who sent a web page in the server's place: the origin of the answer,
// after redirects, else the server that was asked.
Text AnsweredBy(const Exchange& e, const ServerAddress& server) {
  // No name of a host is longer; a longer one is the sender's, to fill a message box with.
  constexpr size_t kLongestOrigin = 253 + 6;
  if (!e.origin.empty()) return TextFromUtf8(e.origin.substr(0, kLongestOrigin));
  return server.host + TextFromUtf8(":" + std::to_string(server.port));
}

void SaySignInPage(const Exchange& e, const Text& by) {
  LogEvent("The answer came from %s, not from the update server: a web page of the network (%s), which "
           "asks for a sign-in first",
           Utf8FromText(by).c_str(), e.status == kStatusNetworkAuth ? "status 511" : "HTML");
}

// What ends a download before its attempts are used up.
struct Settled {
  TransferResult result;
  uint32_t systemError = 0;
};

// One download into `path`: its passes of attempts, and what they come to.
class Download {
 public:
  Download(const TransferPorts& ports, const Text& request, const ManifestEntry* expected, const Text& path,
           const Text& recordPath, IProgressSink& progress)
      : ports_(ports), files_(*ports.files), request_(request), expected_(expected), path_(path),
        recordPath_(recordPath), progress_(progress), guard_(files_, path, recordPath, state_) {}

  TransferOutcome Run();

 private:
  // What the exchange of one attempt comes to.
  enum class After { kAnotherAttempt, kBodyHere, kSettled };
  // How a pass of attempts ends: with the download's outcome, or with the
  // file put together from parts to be downloaded whole once more.
  enum class PassEnd { kOutcome, kDownloadWholeAgain };

  PassEnd RunPass(Attempts& attempts, bool wholeAgain);
  void AttemptUntilTheBodyIsHere(Attempts& attempts);
  After AfterExchange(const Exchange& e, const FileSink& sink);
  void EndShortOfTheFile(const Exchange& last);
  void KeepThePartIfItCanBeTakenUp();
  PassEnd TakeTheWholeFile(bool wholeAgain);
  // What stands at the path cannot be gone on from: the next attempt starts anew.
  void StartAnew() {
    files_.DeleteFile(path_);
    state_.Forget();
    NotePart(nullptr, 0);
  }

  const TransferPorts& ports_;
  IFileSystem& files_;
  const Text& request_;
  const ManifestEntry* expected_;
  const Text& path_;
  const Text& recordPath_;
  IProgressSink& progress_;
  DownloadState state_;
  DownloadGuard guard_;  // after the state it looks at: it goes first
  std::optional<Settled> settled_;
  TransferOutcome o_;
  TransferOutcome healed_;  // the requests of a heal by blocks
};

TransferOutcome Download::Run() {
  const RequestInFlight inFlight(request_, /*download=*/true);
  if (!recordPath_.empty()) GatherPart(files_, request_, path_, recordPath_);
  TakeUpEarlierPart(ports_, request_, expected_, path_, recordPath_, &state_);
  NotePart(nullptr, state_.fileIsOurs ? state_.have : 0);
  o_.resumed = state_.fileIsOurs;
  if (state_.fileIsOurs) progress_.OnBody(state_.have);
  Attempts attempts(ports_, progress_, state_.fileIsOurs);
  // A file put together from parts that is not the manifest's is downloaded
  // whole once more: the part may be what is wrong (a power cut can leave
  // zeros in it, a resumed request can bring another version's rest). Only
  // a whole download that is wrong is the server's (or the way's) fault.
  for (bool wholeAgain = false; RunPass(attempts, wholeAgain) == PassEnd::kDownloadWholeAgain; wholeAgain = true)
    attempts.Restart();
  attempts.Close(&o_);
  o_.bodyBytes += healed_.bodyBytes;
  o_.attempts += healed_.attempts;
  return o_;
}

// One pass of attempts, and what it comes to.
Download::PassEnd Download::RunPass(Attempts& attempts, bool wholeAgain) {
  AttemptUntilTheBodyIsHere(attempts);
  if (settled_) {
    o_.result = settled_->result;
    o_.systemError = settled_->systemError;
    // The part is not what the answer was about: it stays for the next run.
    if (o_.result == TransferResult::kHttpStatus || o_.result == TransferResult::kNetworkPage) {
      KeepThePartIfItCanBeTakenUp();
    }
    return PassEnd::kOutcome;
  }
  const Exchange& last = attempts.last();
  if (!state_.fileIsOurs || (state_.total ? state_.have != *state_.total : last.BodyLost())) {
    EndShortOfTheFile(last);
    return PassEnd::kOutcome;
  }
  return TakeTheWholeFile(wholeAgain);
}

// The attempts of one pass, until the body is here, something settles the
// download, or they are used up.
void Download::AttemptUntilTheBodyIsHere(Attempts& attempts) {
  // A whole file that an earlier run left needs no request at all.
  if (state_.fileIsOurs && state_.have == *state_.total) return;
  while (attempts.Next()) {
    const bool askForRest = CanAskForTheRest(state_, expected_);
    FileSink sink(ports_, request_, expected_, path_, recordPath_, askForRest, &state_);
    const Exchange& e = attempts.Run(request_, askForRest ? RangeHeaders(state_, expected_) : Text(), sink);
    o_.resumed |= askForRest && e.begun && e.status == kStatusPartial;
    if (AfterExchange(e, sink) != After::kAnotherAttempt) return;
  }
}

Download::After Download::AfterExchange(const Exchange& e, const FileSink& sink) {
  if (!e.received || RetriedAsADrop(e.status)) return After::kAnotherAttempt;
  switch (sink.fault()) {
    case FileSink::Fault::kNetworkPage:
      if (sink.startedTheFile()) StartAnew();  // what it wrote is the page's
      o_.answeredBy = AnsweredBy(e, ports_.server);
      SaySignInPage(e, o_.answeredBy);
      settled_ = Settled{TransferResult::kNetworkPage};
      return After::kSettled;
    case FileSink::Fault::kNotTheFile:
      Diagnostic("The answer to the request for the rest is not the file; the part stays.\n");
      return After::kAnotherAttempt;
    case FileSink::Fault::kWrite: settled_ = Settled{TransferResult::kWriteFailed, sink.writeError()}; return After::kSettled;
    case FileSink::Fault::kNoHasher: settled_ = Settled{TransferResult::kNoHasher}; return After::kSettled;
    case FileSink::Fault::kWrongSize: settled_ = Settled{TransferResult::kRefused}; return After::kSettled;
    case FileSink::Fault::kNotThePart:  // what was there cannot be trusted to go on from
      StartAnew();
      return After::kAnotherAttempt;
    case FileSink::Fault::kNone: break;
  }
  if (e.status != kStatusOk && e.status != kStatusPartial) {
    settled_ = Settled{TransferResult::kHttpStatus};
    return After::kSettled;
  }
  if (!e.BodyLost()) return After::kBodyHere;
  if (!CanAskForTheRest(state_, expected_)) StartAnew();  // nothing to go on from
  return After::kAnotherAttempt;
}

// The attempts are over and the file is not whole: the outcome says why.
void Download::EndShortOfTheFile(const Exchange& last) {
  o_.result = last.received && last.status != kStatusOk && last.status != kStatusPartial
                  ? TransferResult::kHttpStatus
                  : TransferResult::kConnectionFailed;
  o_.systemError = last.error;
  KeepThePartIfItCanBeTakenUp();
}

// Kept for the next run only when it can be taken up there.
void Download::KeepThePartIfItCanBeTakenUp() {
  if (!recordPath_.empty() && CanAskForTheRest(state_, expected_) && files_.GetAttributes(recordPath_)) {
    guard_.KeepPart();
  }
}

// The whole file is here: taken when it is the expected one. One put
// together from parts that is not goes, to be downloaded whole once more.
Download::PassEnd Download::TakeTheWholeFile(bool wholeAgain) {
  const bool pieced = state_.pieced;
  const std::optional<bool> matches = Matches(state_, expected_);
  if (!matches) {
    o_.result = TransferResult::kNoHasher;
  } else if (*matches) {
    o_.result = TransferResult::kComplete;
    guard_.KeepFile();
  } else if (pieced && !wholeAgain && expected_ &&
             HealSplicedDownload(ports_, request_, *expected_, path_, progress_, &healed_)) {
    // Only the blocks that differ came again.
    o_.result = TransferResult::kComplete;
    guard_.KeepFile();
  } else if (pieced && !wholeAgain) {
    Diagnostic("The file put together from parts is not the expected one; it is downloaded whole once more.\n");
    files_.DeleteFile(path_);
    if (!recordPath_.empty()) RemoveIfThere(files_, recordPath_);
    state_.Forget();
    o_.resumed = false;
    return PassEnd::kDownloadWholeAgain;
  } else {
    o_.result = TransferResult::kRefused;
  }
  return PassEnd::kOutcome;
}

// A reply that no update server sends: a 511, or an HTML page, by its type
// or by its first characters.
bool IsNetworkPage(const Exchange& e, const Text& text) {
  if (AnswersAsNetworkPage(e)) return true;
  return e.status == kStatusOk && LooksLikeHtml(Utf8FromText(text.substr(0, 512)));
}

}  // namespace

TransferOutcome DownloadFile(const TransferPorts& ports, const Text& request, const ManifestEntry* expected,
                             const Text& localPath, IProgressSink& progress, const Text& recordPath) {
  Download download(ports, request, expected, localPath, recordPath, progress);
  return download.Run();
}

TransferOutcome FetchText(const TransferPorts& ports, const Text& request, size_t maxBytes, IProgressSink& progress,
                          Text* text) {
  text->clear();
  TransferOutcome o;
  if (!ports.http) return o;
  const RequestInFlight inFlight(request, /*download=*/false);
  Attempts attempts(ports, progress);
  while (attempts.Next()) {
    text->clear();
    TextSink sink(*ports.http, maxBytes, text);
    const Exchange& e = attempts.Run(request, Text(), sink);
    if (e.received && !RetriedAsADrop(e.status) && !e.BodyLost()) break;
  }
  attempts.Close(&o);
  const Exchange& last = attempts.last();
  o.systemError = last.error;
  o.result = TransferResult::kComplete;
  if (!last.received) o.result = TransferResult::kConnectionFailed;
  else if (IsNetworkPage(last, *text)) o.result = TransferResult::kNetworkPage;
  else if (last.status != kStatusOk) o.result = TransferResult::kHttpStatus;
  else if (last.BodyLost()) o.result = TransferResult::kConnectionFailed;
  if (o.result == TransferResult::kNetworkPage) {
    o.answeredBy = AnsweredBy(last, ports.server);
    SaySignInPage(last, o.answeredBy);
  }
  // An error page, or the network's, must never pass for the server's
  // answer. What came of a reply cut short stays: the server did answer.
  if (!last.received || last.status != kStatusOk || o.result == TransferResult::kNetworkPage) text->clear();
  return o;
}

}  // namespace netup

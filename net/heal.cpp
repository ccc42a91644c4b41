// The heal of a file by blocks. The copy is written from its start to its
// end in one pass: the good blocks read from the file, each run of damaged
// ones received from a Range request, so that its digest is made on the way
// and a body cut short goes on from the byte it reached in the same pass.
// Only a 206 that is exactly the range asked for, of a file of the
// manifest's size, is taken; any other answer (a whole 200, a 416, another
// range) sends the caller to the whole file, as does a copy whose digest is
// not the manifest's.
#include "net/heal.h"

#include <algorithm>
#include <cinttypes>
#include <string>

#include "net/attempts.h"
#include "net/exchange.h"
#include "net/in_flight.h"
#include "net/part.h"
#include "net/transfer_fields.h"
#include "platform/diagnostics.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace netup {

void BlockCheck::Update(const void* data, uint32_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  fed_ += size;
  while (size > 0 && !failed_ && index_ < BlockCount(entry_.size, blockBytes_)) {
    if (!block_ && !(block_ = MakeSha256())) {
      failed_ = true;
      return;
    }
    const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(size, blockBytes_ - filled_));
    block_->Update(bytes, take);
    filled_ += take;
    bytes += take;
    size -= take;
    if (filled_ == blockBytes_ && !EndBlock()) failed_ = true;
  }
}

// The block just fed is hashed on its thread while the next one is read;
// the one before it, done by now, is judged.
bool BlockCheck::EndBlock() {
  const bool judged = JudgePending();
  pending_ = std::move(block_);
  filled_ = 0;
  ++index_;
  return judged;
}

bool BlockCheck::JudgePending() {
  if (!pending_) return true;
  Sha256Digest d{};
  const uint32_t index = index_ - 1;
  const bool made = pending_->Finish(&d);
  pending_.reset();
  if (!made) return false;
  if (!std::equal(d.begin(), d.end(), entry_.blockDigests + static_cast<size_t>(index) * d.size())) {
    damaged_.push_back(index);
  }
  return true;
}

std::optional<std::vector<uint32_t>> BlockCheck::Finish() {
  if (filled_ > 0 && !failed_ && !EndBlock()) failed_ = true;
  if (!failed_ && !JudgePending()) failed_ = true;
  if (failed_ || !entry_.HasBlocks() || fed_ != entry_.size) return std::nullopt;
  return std::move(damaged_);
}

namespace {

constexpr uint32_t kCopyPieceBytes = 256 * 1024;

// The bar over the whole copy: the attempts of each range end, the heal
// goes on.
class CopyProgress final : public IProgressSink {
 public:
  explicit CopyProgress(IProgressSink& inner) : inner_(inner) {}
  void OnBody(uint64_t bytes) override { inner_.OnBody(bytes); }
  void OnEnd() override {}
  void OnRetry(unsigned attempt, unsigned attempts) override { inner_.OnRetry(attempt, attempts); }

 private:
  IProgressSink& inner_;
};

// The copy as it is written: its file and its digest.
struct Copy {
  std::unique_ptr<IFile> file;
  std::unique_ptr<ISha256> hash;
  uint64_t at = 0;
  uint32_t writeError = 0;

  bool Write(const void* data, uint32_t size) {
    uint32_t written = 0;
    if (!file->Write(data, size, &written) || written != size) {
      writeError = file->LastError().code ? file->LastError().code : kErrDiskFull;
      Diagnostic("Error %u in WriteFile.\n", static_cast<unsigned>(writeError));
      return false;
    }
    hash->Update(data, size);
    at += size;
    return true;
  }
};

// One range's body into the copy, from `at` up to `end` of the file.
class RangeSink final : public Sink {
 public:
  RangeSink(Copy& copy, uint64_t end, uint64_t fileSize) : copy_(copy), end_(end), fileSize_(fileSize) {}

  bool Begin(const Exchange& e) override {
    if (RetriedAsADrop(e.status)) return false;  // tried again by the attempts
    const std::optional<ContentRange> range = e.contentRange ? ParseContentRange(*e.contentRange) : std::nullopt;
    const uint64_t want = end_ - copy_.at;
    if (e.status != kStatusPartial || !range || range->first != copy_.at || range->last + 1 != end_ ||
        range->total != fileSize_ || (e.length && *e.length != want)) {
      Diagnostic("The server does not answer the range %" PRIu64 "-%" PRIu64 " as asked: HTTP status %u, %s.\n",
                 copy_.at, end_ - 1, static_cast<unsigned>(e.status),
                 e.contentRange ? e.contentRange->c_str() : "no Content-Range");
      notAnswered_ = true;
      return false;
    }
    return true;
  }
  uint64_t Offset() const override { return copy_.at; }
  std::optional<uint64_t> Wants() const override { return end_ - copy_.at; }
  Take Chunk(const char* data, uint32_t size) override {
    if (size == 0) return Take::kMore;
    if (size > end_ - copy_.at) {
      Diagnostic("More than the range asked for.\n");
      notAnswered_ = true;
      return Take::kStop;
    }
    if (!copy_.Write(data, size)) return Take::kStop;
    return copy_.at == end_ ? Take::kEnough : Take::kMore;
  }
  void End() override {}

  bool notAnswered() const { return notAnswered_; }

 private:
  Copy& copy_;
  const uint64_t end_;
  const uint64_t fileSize_;
  bool notAnswered_ = false;
};

// A run of damaged blocks, as bytes of the file: [first, end).
struct Run {
  uint64_t first, end;
};

std::vector<Run> RunsOf(const std::vector<uint32_t>& damaged, uint32_t blockBytes, uint64_t size) {
  std::vector<Run> runs;
  for (uint32_t block : damaged) {
    const uint64_t first = static_cast<uint64_t>(block) * blockBytes;
    const uint64_t end = std::min<uint64_t>(first + blockBytes, size);
    if (first >= size) continue;
    if (!runs.empty() && runs.back().end == first) runs.back().end = end;
    else runs.push_back({first, end});
  }
  return runs;
}

class Heal {
 public:
  Heal(const TransferPorts& ports, const Text& request, const ManifestEntry& expected, IProgressSink& progress)
      : ports_(ports), request_(request), expected_(expected), progress_(progress), bar_(progress) {}

  HealOutcome Run(const std::vector<Run>& runs, const Text& sourcePath, const Text& copyPath);

 private:
  bool CopyFromSource(IFile& source, uint64_t end);
  bool SkipInSource(IFile& source, uint64_t bytes);
  bool Fetch(const netup::Run& run);
  HealOutcome Failed(TransferResult result, uint32_t code = 0) {
    o_.result = HealResult::kFailed;
    o_.transfer.result = result;
    o_.transfer.systemError = code;
    return o_;
  }
  HealOutcome NotHealed() {
    o_.result = HealResult::kNotHealed;
    return o_;
  }
  // The copy could not be written, or the file no longer read as the check
  // read it (then it is brought whole).
  HealOutcome SourceFailed() { return copy_.writeError ? Failed(TransferResult::kWriteFailed, copy_.writeError) : NotHealed(); }

  const TransferPorts& ports_;
  const Text& request_;
  const ManifestEntry& expected_;
  IProgressSink& progress_;
  CopyProgress bar_;
  Copy copy_;
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(kCopyPieceBytes);
  HealOutcome o_;
};

bool Heal::CopyFromSource(IFile& source, uint64_t end) {
  while (copy_.at < end) {
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(buffer_.size(), end - copy_.at));
    uint32_t got = 0;
    if (!source.Read(buffer_.data(), want, &got) || got != want) {
      Diagnostic("The file to heal cannot be read at %" PRIu64 ": error %u.\n", copy_.at,
                 static_cast<unsigned>(source.LastError().code));
      return false;
    }
    if (!copy_.Write(buffer_.data(), got)) return false;
    progress_.OnBody(copy_.at);
  }
  return true;
}

bool Heal::SkipInSource(IFile& source, uint64_t bytes) {
  constexpr uint64_t kLongestSeek = 1u << 30;
  while (bytes > 0) {
    const uint64_t step = std::min(bytes, kLongestSeek);
    if (!source.Seek(static_cast<int32_t>(step), SeekFrom::Current)) return false;
    bytes -= step;
  }
  return true;
}

// The run's bytes from the server, its attempts going on from the byte they
// reached; false when they are over and the run is not here.
bool Heal::Fetch(const netup::Run& run) {
  Attempts attempts(ports_, bar_);
  bool notAnswered = false;
  while (copy_.at < run.end && !notAnswered && !copy_.writeError && attempts.Next()) {
    RangeSink sink(copy_, run.end, expected_.size);
    const std::string range = "Range: bytes=" + std::to_string(copy_.at) + "-" + std::to_string(run.end - 1);
    attempts.Run(request_, TextFromUtf8(range), sink);
    notAnswered = sink.notAnswered();
  }
  TransferOutcome t;
  attempts.Close(&t);
  o_.transfer.bodyBytes += t.bodyBytes;
  o_.transfer.attempts += t.attempts;
  o_.transfer.httpStatus = t.httpStatus;
  o_.transfer.proxy = t.proxy;
  o_.transfer.proxyFailed = t.proxyFailed;
  o_.transfer.systemError = attempts.last().error;
  if (notAnswered) o_.result = HealResult::kNotAnswered;
  return copy_.at == run.end;
}

HealOutcome Heal::Run(const std::vector<netup::Run>& runs, const Text& sourcePath, const Text& copyPath) {
  IFileSystem& files = *ports_.files;
  // A file that cannot be read where the check read it is brought whole.
  std::unique_ptr<IFile> source = files.OpenRead(sourcePath);
  if (!source) return NotHealed();
  copy_.hash = ports_.hashes ? ports_.hashes->NewSha256() : nullptr;
  if (!copy_.hash) return Failed(TransferResult::kNoHasher);
  copy_.file = files.CreateWrite(copyPath);
  if (!copy_.file) return Failed(TransferResult::kWriteFailed, files.LastError().code);
  for (const netup::Run& run : runs) {
    if (!CopyFromSource(*source, run.first) || !SkipInSource(*source, run.end - run.first)) return SourceFailed();
    if (!Fetch(run)) {
      if (o_.result == HealResult::kNotAnswered) return o_;
      if (copy_.writeError) return Failed(TransferResult::kWriteFailed, copy_.writeError);
      o_.result = HealResult::kFailed;
      o_.transfer.result = o_.transfer.httpStatus && o_.transfer.httpStatus != kStatusPartial
                               ? TransferResult::kHttpStatus
                               : TransferResult::kConnectionFailed;
      return o_;
    }
  }
  if (!CopyFromSource(*source, expected_.size)) return SourceFailed();
  source.reset();
  if (!copy_.file->Flush()) return Failed(TransferResult::kWriteFailed, copy_.file->LastError().code);
  copy_.file.reset();
  Sha256Digest digest{};
  if (!copy_.hash->Finish(&digest)) return Failed(TransferResult::kNoHasher);
  if (copy_.at != expected_.size || digest != expected_.sha256) {
    Diagnostic("The healed copy has SHA-256 %s, expected %s.\n", HexDigest(digest).c_str(),
               HexDigest(expected_.sha256).c_str());
    return NotHealed();
  }
  progress_.OnEnd();
  o_.result = HealResult::kHealed;
  o_.transfer.result = TransferResult::kComplete;
  return o_;
}

// The blocks of the file at `path` that differ from `expected`'s; nullopt
// when it cannot be read whole.
std::optional<std::vector<uint32_t>> DamagedBlocks(const TransferPorts& ports, const ManifestEntry& expected,
                                                   const Text& path) {
  std::unique_ptr<IFile> file = ports.files->OpenOwnRead(path);
  if (!file) return std::nullopt;
  BlockCheck check(expected);
  std::vector<unsigned char> buffer(kCopyPieceBytes);
  for (;;) {
    uint32_t got = 0;
    if (!file->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got)) return std::nullopt;
    if (got == 0) break;
    check.Update(buffer.data(), got);
  }
  return check.Finish();
}

// The copy beside `path`, in its folder.
Text CopyBeside(const Text& path) {
  return path.substr(0, NameStart(path)) + kHealFileName;
}

}  // namespace

HealOutcome HealFile(const TransferPorts& ports, const Text& request, const ManifestEntry& expected,
                     const std::vector<uint32_t>& damaged, const Text& sourcePath, const Text& copyPath,
                     IProgressSink& progress) {
  const RequestInFlight inFlight(request, /*download=*/false);
  Heal heal(ports, request, expected, progress);
  HealOutcome o = heal.Run(RunsOf(damaged, expected.blockBytes, expected.size), sourcePath, copyPath);
  o.blocks = static_cast<uint32_t>(damaged.size());
  return o;
}

void ForgetDownloadLeftovers(IFileSystem& files, const Text& folder) {
  ForgetKeptParts(files, folder);
  const Text copy = JoinPath(folder, kHealFileName);
  if (files.GetAttributes(copy)) files.DeleteFile(copy);
}

bool HealSplicedDownload(const TransferPorts& ports, const Text& request, const ManifestEntry& expected,
                         const Text& path, IProgressSink& progress, TransferOutcome* o) {
  if (!expected.HasBlocks() || !ports.files) return false;
  const std::optional<std::vector<uint32_t>> damaged = DamagedBlocks(ports, expected, path);
  if (!damaged || damaged->empty()) return false;
  Diagnostic("%u of its %u blocks differ; they are fetched again.\n", static_cast<unsigned>(damaged->size()),
             static_cast<unsigned>(BlockCount(expected.size, expected.blockBytes)));
  const Text copy = CopyBeside(path);
  const HealOutcome healed = HealFile(ports, request, expected, *damaged, path, copy, progress);
  o->bodyBytes += healed.transfer.bodyBytes;
  o->attempts += healed.transfer.attempts;
  if (healed.result == HealResult::kHealed && ports.files->ReplaceFile(copy, path)) return true;
  ports.files->DeleteFile(copy);
  return false;
}

}  // namespace netup

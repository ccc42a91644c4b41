// The patch applier. The output is written once, from its first byte to its
// last, and never repositioned; the patch is read once, in order; the existing
// file is read only where its directory points, one seek per copied entry.
// Working memory is one copy buffer and two directories, whatever the sizes,
// and the piece that a digested output is written in.
//
// Every count the format gives is checked before it is used, so that a
// damaged file or patch ends in false instead of a read outside a file, a
// write past the output's directory, or an output that looks complete.
#include "patch/apply.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "patch/resource_file.h"

namespace netup {
namespace {

// Says why the application failed; false, for the caller to return.
bool RecordFailure(ApplyOutcome* outcome, ApplyError error, uint32_t systemError = 0) {
  outcome->error = error;
  outcome->systemError = systemError;
  return false;
}

class Applier {
 public:
  Applier(IFile& existing, const ResourceEntry* existingDirectory, int32_t count, IFile& patch,
          IFile& output, ResourceEntry* outputDirectory, unsigned char* buffer, ApplyOutcome* outcome)
      : existing_(existing), existingDirectory_(existingDirectory), count_(count), patch_(patch),
        output_(output), outputDirectory_(outputDirectory), buffer_(buffer), outcome_(outcome) {}

  bool Run() {
    for (;;) {
      unsigned char header[8];
      uint32_t got = 0;
      if (!patch_.Read(header, 4, &got)) return RecordFailure(ApplyError::kReadPatch, patch_.LastError().code);
      if (got < 4) break;  // the end, or 1 to 3 stray bytes after the last record
      if (!patch_.Read(header + 4, 4, &got)) return RecordFailure(ApplyError::kReadPatch, patch_.LastError().code);
      if (got < 4) return RecordFailure(ApplyError::kPatchHeaderCut);
      int32_t index = LoadLe32(header);
      int32_t size = LoadLe32(header + 4);
      // Each record fills the entry at next_ whatever its index says (a repeated
      // or lower index included), so these two checks are what keeps the
      // output's directory from overflowing.
      if (index >= count_) return RecordFailure(ApplyError::kIndexOutOfRange);
      if (next_ >= count_) return RecordFailure(ApplyError::kTooManyRecords);
      if (size < 0) return RecordFailure(ApplyError::kNegativeSize);
      while (next_ < index) {
        if (!CopyExistingEntry()) return false;
      }
      if (!StartEntry(size) || !Copy(patch_, static_cast<uint32_t>(size), ApplyError::kReadPatch)) return false;
      ++next_;
    }
    while (next_ < count_) {
      if (!CopyExistingEntry()) return false;
    }
    if (!WriteResourceDirectory(output_, outputDirectory_, count_, running_, buffer_)) {
      return RecordFailure(ApplyError::kWriteOutput, output_.LastError().code);
    }
    return true;
  }

 private:
  bool RecordFailure(ApplyError error, uint32_t systemError = 0) {
    return netup::RecordFailure(outcome_, error, systemError);
  }

  // Records the output's entry at next_; the data that follows must start at
  // an offset the format can hold and end below 2 GiB.
  bool StartEntry(int32_t size) {
    if (int64_t{running_} + size > kResourceMaxOffset) return RecordFailure(ApplyError::kOutputTooLarge);
    outputDirectory_[next_] = ResourceEntry{running_, size};
    running_ += size;
    return true;
  }

  bool CopyExistingEntry() {
    const ResourceEntry& entry = existingDirectory_[next_];
    if (!StartEntry(entry.dataSize)) return false;
    if (!existing_.Seek(entry.dataOffset, SeekFrom::Begin)) {
      return RecordFailure(ApplyError::kReadExisting, existing_.LastError().code);
    }
    if (!Copy(existing_, static_cast<uint32_t>(entry.dataSize), ApplyError::kReadExisting)) return false;
    ++next_;
    return true;
  }

  // A short read is a failure like any other: the bytes that did come cannot
  // stand for the entry, and writing the asked length would copy stale buffer.
  bool Copy(IFile& source, uint32_t size, ApplyError readError) {
    while (size > 0) {
      uint32_t piece = size < kCopyPieceSize ? size : kCopyPieceSize;
      uint32_t done = 0;
      if (!source.Read(buffer_, piece, &done)) return RecordFailure(readError, source.LastError().code);
      if (done != piece) return RecordFailure(readError);
      if (!output_.Write(buffer_, piece, &done)) return RecordFailure(ApplyError::kWriteOutput, output_.LastError().code);
      if (done != piece) return RecordFailure(ApplyError::kWriteOutput);
      size -= piece;
    }
    return true;
  }

  IFile& existing_;
  const ResourceEntry* existingDirectory_;
  const int32_t count_;
  IFile& patch_;
  IFile& output_;
  ResourceEntry* outputDirectory_;
  unsigned char* buffer_;
  ApplyOutcome* outcome_;
  int32_t next_ = 0;     // index of the next entry to be written
  int32_t running_ = 0;  // data bytes written so far
};

// The output, with every byte that reaches it also fed to a digest: the
// output is written once, in order, so the digest is the file's. The bytes
// are gathered and written in pieces of kDigestPieceBytes, each handed to the
// digest as it is written: fed 4 KiB at a time, the digest slowed a whole
// update by about a tenth, and the fewer, larger writes more than pay for the
// copy into the piece. Where the digest can, it reads each piece back from
// the file on its own thread (ISha256::ReadFrom), so that the piece is not
// copied once more into its queue; the pieces are then written where they
// belong, not where the file pointer is. Drain() writes what is left, and
// Done() waits for the digest to have read the whole file.
constexpr uint32_t kDigestPieceBytes = 256 * 1024;

class DigestingFile final : public IFile {
 public:
  DigestingFile(IFile& file, ISha256& digest, unsigned char* piece)
      : file_(file), digest_(digest), piece_(piece), readsBack_(digest.ReadFrom(&file, 0)) {}
  ~DigestingFile() override { Done(); }  // before the file closes
  // The digest has every byte written; false when it could not read them.
  bool Done() {
    if (!readsBack_) return true;
    readsBack_ = false;
    uint32_t error = 0;
    return digest_.StopReading(&error);
  }
  bool Read(void* buffer, uint32_t size, uint32_t* done) override { return file_.Read(buffer, size, done); }
  // Taken whole, or refused where a piece could not be written.
  bool Write(const void* buffer, uint32_t size, uint32_t* done) override {
    *done = 0;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    while (*done < size) {
      const uint32_t take = std::min(size - *done, kDigestPieceBytes - used_);
      std::memcpy(piece_ + used_, bytes + *done, take);
      used_ += take;
      *done += take;
      if (used_ == kDigestPieceBytes && !Drain()) return false;
    }
    return true;
  }
  bool Drain() {
    uint32_t done = 0;
    const bool ok = used_ == 0 || (readsBack_ ? file_.WriteAt(end_, piece_, used_, &done)
                                              : file_.Write(piece_, used_, &done));
    end_ += done;
    if (readsBack_) digest_.Written(end_);
    else digest_.Update(piece_, done);
    const bool whole = ok && done == used_;
    used_ = 0;
    return whole;
  }
  bool Seek(int32_t distance, SeekFrom from) override { return Drain() && file_.Seek(distance, from); }
  bool GetSize(uint64_t* size) override { return Drain() && file_.GetSize(size); }
  bool Flush() override { return Drain() && file_.Flush(); }
  SysError LastError() const override { return file_.LastError(); }

 private:
  IFile& file_;
  ISha256& digest_;
  unsigned char* piece_;  // kDigestPieceBytes
  uint32_t used_ = 0;
  uint64_t end_ = 0;  // the bytes written
  bool readsBack_;
};

}  // namespace

bool ApplyResourcePatch(IFileSystem& files, const Text& existingPath, const Text& patchPath,
                        const Text& outputPath) {
  return ApplyResourcePatch(files, existingPath, patchPath, outputPath, nullptr);
}

bool ApplyResourcePatch(IFileSystem& files, const Text& existingPath, const Text& patchPath,
                        const Text& outputPath, ApplyOutcome* outcome, ISha256* outputDigest) {
  ApplyOutcome ignored;
  if (!outcome) outcome = &ignored;
  *outcome = ApplyOutcome{};

  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kCopyPieceSize]);
  if (!buffer) return RecordFailure(outcome, ApplyError::kNoMemory);

  std::unique_ptr<IFile> existing = files.OpenRead(existingPath);
  if (!existing) return RecordFailure(outcome, ApplyError::kOpenExisting, files.LastError().code);
  int32_t count = 0;
  std::unique_ptr<ResourceEntry[]> existingDirectory = ReadResourceDirectory(*existing, &count);
  if (!existingDirectory) return RecordFailure(outcome, ApplyError::kBadExisting, existing->LastError().code);

  std::unique_ptr<IFile> patch = files.OpenRead(patchPath);
  if (!patch) return RecordFailure(outcome, ApplyError::kOpenPatch, files.LastError().code);
  // Before the output exists, so that running short of memory leaves nothing behind.
  std::unique_ptr<ResourceEntry[]> outputDirectory(new (std::nothrow) ResourceEntry[static_cast<size_t>(count)]);
  if (!outputDirectory) return RecordFailure(outcome, ApplyError::kNoMemory);
  std::unique_ptr<unsigned char[]> piece;
  if (outputDigest) {
    piece.reset(new (std::nothrow) unsigned char[kDigestPieceBytes]);
    if (!piece) return RecordFailure(outcome, ApplyError::kNoMemory);
  }
  std::unique_ptr<IFile> output = files.CreateWrite(outputPath);
  if (!output) return RecordFailure(outcome, ApplyError::kCreateOutput, files.LastError().code);

  std::unique_ptr<DigestingFile> digesting;
  if (outputDigest) digesting = std::make_unique<DigestingFile>(*output, *outputDigest, piece.get());
  Applier applier(*existing, existingDirectory.get(), count, *patch, digesting ? *digesting : *output,
                  outputDirectory.get(), buffer.get(), outcome);
  if (!applier.Run()) return false;
  if (digesting && !digesting->Drain()) return RecordFailure(outcome, ApplyError::kWriteOutput, output->LastError().code);
  if (digesting) digesting->Done();  // a digest that could not read the file back cannot be had: the caller sees that
  return true;
}

const char* DescribeApplyError(ApplyError error) {
  switch (error) {
    case ApplyError::kNone: return "no error";
    case ApplyError::kOpenExisting: return "the resource file cannot be opened";
    case ApplyError::kBadExisting: return "the resource file's trailer, directory or entries lie outside it";
    case ApplyError::kOpenPatch: return "the patch cannot be opened";
    case ApplyError::kCreateOutput: return "the output cannot be created";
    case ApplyError::kNoMemory: return "not enough memory for the directories";
    case ApplyError::kPatchHeaderCut: return "the patch ends inside a record header";
    case ApplyError::kIndexOutOfRange: return "a patch record's entry index is not below the entry count";
    case ApplyError::kTooManyRecords: return "the patch has more records than the file has entries";
    case ApplyError::kNegativeSize: return "a patch record's data size is negative";
    case ApplyError::kOutputTooLarge: return "the output's data would pass 2 GiB";
    case ApplyError::kReadExisting: return "an entry of the resource file cannot be read";
    case ApplyError::kReadPatch: return "the patch cannot be read, or ends inside a record's data";
    case ApplyError::kWriteOutput: return "the output cannot be written";
  }
  return "unknown error";
}

}  // namespace netup

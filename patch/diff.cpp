#include "patch/diff.h"

#include <cstring>
#include <memory>
#include <vector>

#include "patch/resource_file.h"
#include "platform/errors.h"

namespace netup {
namespace {

// Comparing reads two files side by side; bigger pieces than the applier's
// keep that quick, and this runs on the publisher's machine.
constexpr uint32_t kComparePiece = 64 * 1024;

// OpenResourceFile resets only the OpenedResource part, so role and path outlive the call and can
// still name the file in a message. The role is a literal and is not owned.
struct Source : OpenedResource {
  Source(const char* r, const Text& p) : role(r), path(p) {}
  const char* role;
  Text path;
};

class Differ {
 public:
  Differ(IFileSystem& files, std::string* error)
      : files_(files), error_(error), a_(kComparePiece), b_(kComparePiece) {}

  bool Open(Source& s) {
    std::string why;
    if (OpenResourceFile(files_, s.path, &s, &why)) return true;
    // The reason already contains any system code, so 0 is passed to keep it from being appended
    // twice.
    return ReportSource(s, why.c_str(), 0);
  }

  bool Same(Source& oldFile, Source& newFile, int32_t index, bool* same) {
    const ResourceEntry& o = oldFile.directory[index];
    const ResourceEntry& n = newFile.directory[index];
    *same = o.dataSize == n.dataSize;
    if (!*same || o.dataSize == 0) return true;
    if (!oldFile.file->Seek(o.dataOffset, SeekFrom::Begin)) return ReportSource(oldFile, "cannot seek", oldFile.file->LastError().code);
    if (!newFile.file->Seek(n.dataOffset, SeekFrom::Begin)) return ReportSource(newFile, "cannot seek", newFile.file->LastError().code);
    uint32_t left = static_cast<uint32_t>(o.dataSize);
    while (left > 0 && *same) {
      uint32_t piece = left < kComparePiece ? left : kComparePiece;
      if (!ReadExactly(*oldFile.file, a_.data(), piece)) return ReportSource(oldFile, "cannot read", oldFile.file->LastError().code);
      if (!ReadExactly(*newFile.file, b_.data(), piece)) return ReportSource(newFile, "cannot read", newFile.file->LastError().code);
      *same = std::memcmp(a_.data(), b_.data(), piece) == 0;
      left -= piece;
    }
    return true;
  }

  bool WriteRecord(IFile& patch, Source& newFile, int32_t index, uint64_t* written) {
    const ResourceEntry& n = newFile.directory[index];
    unsigned char header[8];
    StoreLe32(header, index);
    StoreLe32(header + 4, n.dataSize);
    if (!WriteExactly(patch, header, sizeof header)) return ReportPatch(patch);
    if (!newFile.file->Seek(n.dataOffset, SeekFrom::Begin)) return ReportSource(newFile, "cannot seek", newFile.file->LastError().code);
    uint32_t left = static_cast<uint32_t>(n.dataSize);
    while (left > 0) {
      uint32_t piece = left < kComparePiece ? left : kComparePiece;
      if (!ReadExactly(*newFile.file, b_.data(), piece)) return ReportSource(newFile, "cannot read", newFile.file->LastError().code);
      if (!WriteExactly(patch, b_.data(), piece)) return ReportPatch(patch);
      left -= piece;
    }
    *written += sizeof header + static_cast<uint64_t>(n.dataSize);
    return true;
  }

  bool ReportSource(const Source& s, const char* what, uint32_t code) {
    *error_ = std::string(s.role) + " " + Utf8FromText(s.path) + ": " + what;
    if (code != 0) *error_ += ": " + DescribeSysError(code);
    return false;
  }
  bool ReportPatch(IFile& patch) {
    *error_ = "cannot write the patch";
    if (patch.LastError() != 0) *error_ += ": " + DescribeSysError(patch.LastError());
    return false;
  }

 private:
  IFileSystem& files_;
  std::string* error_;
  std::vector<unsigned char> a_, b_;
};

bool WritePatch(Differ& differ, IFile& patch, Source& oldFile, Source& newFile, const std::set<int32_t>& alsoWrite,
                DiffSummary* summary) {
  for (int32_t i = 0; i < oldFile.count; ++i) {
    bool same = false;
    if (!differ.Same(oldFile, newFile, i, &same)) return false;
    const bool also = same && alsoWrite.count(i) != 0;
    if (same && !also) continue;
    if (!differ.WriteRecord(patch, newFile, i, &summary->patchSize)) return false;
    ++summary->changedCount;
    if (also) ++summary->alsoCount;
  }
  return true;
}

}  // namespace

bool DiffResourceFiles(IFileSystem& files, const Text& oldPath, const Text& newPath,
                       const Text& patchPath, DiffSummary* summary, std::string* error,
                       const std::set<int32_t>& alsoWrite) {
  *summary = DiffSummary{};
  error->clear();
  Differ differ(files, error);
  Source oldFile("OLD", oldPath);
  Source newFile("NEW", newPath);
  if (!differ.Open(oldFile) || !differ.Open(newFile)) return false;
  if (oldFile.count != newFile.count) {
    *error = "OLD has " + std::to_string(oldFile.count) + " entries and NEW has " +
             std::to_string(newFile.count) + ": a patch cannot add or remove entries";
    return false;
  }
  // Entries may share bytes, so NEW can name more data than a file can hold;
  // the applier would refuse such a patch, so refuse it here.
  int64_t total = 0;
  for (int32_t i = 0; i < newFile.count; ++i) total += newFile.directory[i].dataSize;
  if (total > kResourceMaxOffset) {
    *error = "NEW's entries add up to 2 GiB or more: the output of the patch would not fit the format";
    return false;
  }
  summary->entryCount = oldFile.count;

  bool ok;
  {
    std::unique_ptr<IFile> patch = files.CreateWrite(patchPath);
    if (!patch) {
      *error = "PATCH " + Utf8FromText(patchPath) + ": cannot create: " + DescribeSysError(files.LastError());
      return false;
    }
    ok = WritePatch(differ, *patch, oldFile, newFile, alsoWrite, summary);
  }
  // Half a patch must never be mistaken for one that is ready to publish.
  if (!ok) files.DeleteFile(patchPath);
  return ok;
}

bool PatchEntries(IFileSystem& files, const Text& patchPath, std::set<int32_t>* entries, std::string* error) {
  std::unique_ptr<IFile> patch = files.OpenRead(patchPath);
  if (!patch) {
    *error = Utf8FromText(patchPath) + ": cannot open: " + DescribeSysError(files.LastError());
    return false;
  }
  int32_t next = 0;
  for (;;) {
    unsigned char header[8];
    uint32_t got = 0;
    if (!patch->Read(header, sizeof header, &got)) {
      *error = Utf8FromText(patchPath) + ": cannot read: " + DescribeSysError(patch->LastError());
      return false;
    }
    if (got < sizeof header) return true;  // the end (the applier takes a few stray bytes too)
    const int32_t index = LoadLe32(header), size = LoadLe32(header + 4);
    if (size < 0) {
      *error = Utf8FromText(patchPath) + ": a record of negative size";
      return false;
    }
    const int32_t at = index > next ? index : next;
    entries->insert(at);
    if (at == INT32_MAX) return true;  // no entry can follow
    if (!patch->Seek(size, SeekFrom::Current)) {
      *error = Utf8FromText(patchPath) + ": cannot seek: " + DescribeSysError(patch->LastError());
      return false;
    }
    next = at + 1;
  }
}

}  // namespace netup

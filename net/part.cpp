/*
 * Carries a partly downloaded file from one run to the next by way of a small text record beside
 * it. GatherPart works on names: it moves another request's part aside under a keyed name and
 * brings back the one kept for this request. TakeUpEarlierPart then checks what stands at the
 * download's names against the record and the manifest and fills the DownloadState from it.
 * Gathering has to come first, since TakeUpEarlierPart looks at no kept name and deletes a part of
 * another request.
 */
#include "net/part.h"

#include <cinttypes>
#include <vector>

#include "platform/diagnostics.h"

namespace netup {
namespace {

constexpr uint32_t kRecordMaxBytes = 4096;
constexpr uint32_t kHashPiece = 64 * 1024;

std::optional<std::string> ReadSmallFile(IFileSystem& files, const Text& path) {
  std::unique_ptr<IFile> f = files.OpenOwnRead(path);
  uint64_t size = 0;
  // The size is checked before the buffer is made, so an oversized file costs no memory: 4096
  // bytes are read, 4097 are refused.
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

// Moves the part at the download's names aside to the names of its request;
// what cannot be kept goes.
void SetAside(IFileSystem& files, const Text& path, const Text& recordPath, const std::string& ofRequest) {
  // The key comes from the request in the old record, not from the one now starting, so that
  // GatherPart finds the pair when that request returns.
  const std::string key = RequestKey(ofRequest);
  const Text keptPart = KeptName(path, key), keptRecord = KeptName(recordPath, key);
  // An older pair under the same key goes first, so a failed move cannot leave an old record
  // beside a newer part.
  RemoveIfThere(files, keptPart);
  RemoveIfThere(files, keptRecord);
  // The part first: a record without its part is of no use to anyone.
  const bool kept = files.GetAttributes(path) && files.MoveFile(path, keptPart) && files.MoveFile(recordPath, keptRecord);
  if (kept) {
    Diagnostic("The part of %s is kept for its own download.\n", ofRequest.c_str());
    return;
  }
  // Any failed step ends here. If only the record's move failed, the part already stands at its
  // kept name, hence the third removal.
  RemoveIfThere(files, path);
  RemoveIfThere(files, recordPath);
  RemoveIfThere(files, keptPart);
}

}  // namespace

bool WorthARecord(const DownloadState& s, const ManifestEntry* expected) {
  return s.total && *s.total > 0 && (!s.validator.empty() || expected);
}

bool CanAskForTheRest(const DownloadState& s, const ManifestEntry* expected) {
  // WorthARecord has to stand before the last comparison, because it establishes that `total`
  // holds a value. With a total of 1000, 1 to 999 bytes qualify; a full 1000 leave nothing to ask
  // for.
  return s.fileIsOurs && WorthARecord(s, expected) && s.have > 0 && s.have < *s.total;
}

// `s.total` must be set, which WorthARecord checks. Without a manifest entry the digest field is
// "-", and TakeUpEarlierPart expects just that when it has no entry either.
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

// A failure may leave a cut-off file behind. ParsePartRecord refuses such a text, since it lacks a
// field or the newline of its last line.
bool WriteRecord(IFileSystem& files, const Text& path, const std::string& text) {
  std::unique_ptr<IFile> f = files.CreateWrite(path);
  uint32_t done = 0;
  return f && f->Write(text.data(), static_cast<uint32_t>(text.size()), &done) && done == text.size();
}

void GatherPart(IFileSystem& files, const Text& request, const Text& path, const Text& recordPath) {
  const std::string ours = Utf8FromText(request);
  if (files.GetAttributes(recordPath)) {
    const std::optional<PartRecord> record = ReadRecord(files, recordPath);
    // An unreadable record names no request, so no key can be made to keep the part under.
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
  // Reached when the part at the names is the newer one, or when a move back failed; either way
  // the kept pair has served its turn.
  RemoveIfThere(files, keptPart);
  RemoveIfThere(files, keptRecord);
}

void TakeUpEarlierPart(const TransferPorts& ports, const Text& request, const ManifestEntry* expected,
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
  // With a manifest entry both size and digest must agree. Without one, a record that carries a
  // digest is refused too.
  if (expected ? (record->size != expected->size || record->sha256 != HexDigest(expected->sha256))
               : record->sha256 != "-") {
    return forget("it is of another file");
  }

  std::unique_ptr<IFile> part = files.OpenOwnRead(path);
  uint64_t have = 0;
  if (!part || !part->GetSize(&have) || have > record->size) return forget("the part is missing or too long");
  // For a record with size 1000 and have 400, parts of 400 to 1000 bytes pass these two checks;
  // 399 and 1001 do not.
  if (have < record->have) return forget("the part is shorter than its record says");
  std::unique_ptr<ISha256> hash;
  if (expected) {
    // The record holds no digest state, so the digest has to run again from the first byte of the
    // part.
    hash = ports.hashes ? ports.hashes->NewSha256() : nullptr;
    if (!hash) return forget("no digest can be made");
    std::unique_ptr<char[]> buffer(new char[kHashPiece]);
    // Hashes exactly the `have` bytes measured above: 150000 go in as 65536, 65536 and 18928. A
    // short read gives up the part, as the digest would no longer match the count.
    for (uint64_t left = have; left > 0;) {
      const uint32_t piece = left < kHashPiece ? static_cast<uint32_t>(left) : kHashPiece;
      uint32_t done = 0;
      if (!part->Read(buffer.get(), piece, &done) || done != piece) return forget("the part cannot be read");
      hash->Update(buffer.get(), piece);
      left -= piece;
    }
  }
  // The state is filled only after the last check, so no refusal leaves it half set. `have` is the
  // measured length, which may exceed the record's.
  s->have = have;
  s->total = record->size;
  s->validator = record->validator;
  s->hash = std::move(hash);
  s->fileIsOurs = true;
  s->pieced = have > 0;
  Diagnostic("Taking up %" PRIu64 " of %" PRIu64 " bytes from an earlier run.\n", have, record->size);
}

void ForgetKeptParts(IFileSystem& files, const Text& folder) {
  const DownloadPaths paths = DownloadPathsIn(folder);
  std::vector<Text> names;
  if (!files.ListFolder(folder, &names)) return;
  for (const Text& n : names) {
    if (IsKeptName(n, paths.part) || IsKeptName(n, paths.record)) files.DeleteFile(JoinPath(folder, n));
  }
}

}  // namespace netup

// The check of the game files: the type told from the folder alone, every
// file of the type hashed with the bar moving over its bytes, and the table
// of what each file is, which the check ends with and the repair works from.
#include "update/verify.h"

#include <algorithm>

#include "net/heal.h"
#include "net/held_files.h"
#include "platform/diagnostics.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "string_ids.h"
#include "update/directx.h"
#include "update/inspect.h"

namespace netup {
namespace {

// Read in pieces this large: big enough that the reads cost little beside
// the hash, small enough that memory stays flat whatever the files' sizes.
constexpr uint32_t kHashPieceBytes = 1 << 20;

OpenedFile OpenGameFile(IFileSystem& files, const HeldFileWaits& waits, const Text& folder, const GameFileEntry* f) {
  OpenedFile o{f, nullptr, std::nullopt};
  const Text path = JoinPath(folder, f->name);
  if (!files.GetAttributes(path)) return o;
  // Another program may hold it for a moment as the check starts, as one
  // may while the update writes: that is no verdict on the file.
  o.handle = WhileHeld(files, waits, "read", path, [&] { return files.OpenRead(path); });
  uint64_t size = 0;
  if (!o.handle || !o.handle->GetSize(&size)) {
    const uint32_t e = o.handle ? o.handle->LastError().code : files.LastError().code;
    LogEvent("%s cannot be read: %s", Utf8FromText(f->name).c_str(), DescribeSysError(e).c_str());
    o.handle.reset();
    o.unreadable = true;
    size = 0;
  }
  o.size = size;
  return o;
}

enum class Hashed { kWhole, kChanged, kUnreadable };

// One read, tried again while a lock of another program's is on its bytes.
bool ReadWhileHeld(IFile& file, const HeldFileWaits& waits, const Text& name, void* buffer, uint32_t want,
                   uint32_t* got) {
  if (WhileHeld(file, waits, "read", name, [&] { return file.Read(buffer, want, got); })) return true;
  LogEvent("%s cannot be read to its end: %s", Utf8FromText(name).c_str(),
           DescribeSysError(file.LastError().code).c_str());
  return false;
}

// Hashes the file's bytes with the bar over them, into `digest` where it is
// asked for and each block against `blocks` where they are given, in the
// same pass: whole, or a file that grew or shrank while it was read, or one
// that could not be read to that end.
Hashed HashFile(RunContext& ctx, const OpenedFile& o, std::vector<unsigned char>& buffer, Sha256Digest* digest,
                BlockCheck* blocks) {
  std::unique_ptr<ISha256> hash = digest && ctx.ports.hashes ? ctx.ports.hashes->NewSha256() : nullptr;
  if (digest && !hash) {
    Diagnostic("No SHA-256 digest can be made here.\n");
    return Hashed::kChanged;
  }
  const uint64_t size = *o.size;
  ctx.progress.BeginStep(size);
  // No more than its size is read: a file that another program keeps
  // writing to must not hold the check for ever.
  uint64_t done = 0;
  for (;;) {
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(buffer.size(), size + 1 - done));
    uint32_t got = 0;
    if (!ReadWhileHeld(*o.handle, ctx.ports.held, o.file->name, buffer.data(), want, &got)) return Hashed::kUnreadable;
    if (got == 0) break;
    done += got;
    if (done > size) break;  // it grew while it was read
    if (hash) hash->Update(buffer.data(), got);
    if (blocks) blocks->Update(buffer.data(), got);
    ctx.progress.OnBody(done);
  }
  ctx.progress.OnEnd();
  return done == size && (!hash || hash->Finish(digest)) ? Hashed::kWhole : Hashed::kChanged;
}

// Where the manifest states the blocks of the new version's file and the
// file is of its size, they are what is hashed: a file whose every block is
// the new version's is the new version's file (each block's SHA-256 is
// built in as the whole file's is), and one that differs is healed from the
// blocks that differ. The whole file's digest is made beside them only
// where the old version has the same size, for it alone can tell that one.
std::optional<BlockCheck> BlocksToCheck(const RunContext& ctx, const OpenedFile& o, bool* wholeToo) {
  const ManifestEntry* whole = WholeCopy(ctx.ports.manifest, *o.file);
  *wholeToo = true;
  if (!o.handle || !whole || !whole->HasBlocks() || *o.size != whole->size) return std::nullopt;
  *wholeToo = o.file->old == OldVersion::Known && o.file->oldSize == *o.size;
  return BlockCheck(*whole);
}

// The file's verdict from what its pass made of it: the whole file's
// digest, or its blocks, where it was read to its end.
FileVerdict Verdict(const OpenedFile& o, bool read, const Sha256Digest* made, std::optional<BlockCheck>& blocks) {
  if (!read) return {o.file, JudgeFile(*o.file, o.size, nullptr)};
  std::optional<std::vector<uint32_t>> damaged = blocks ? blocks->Finish() : std::nullopt;
  // Every block the new version's: the new version's digest.
  const Sha256Digest* digest = made ? made : damaged && damaged->empty() ? &o.file->sha256 : nullptr;
  FileVerdict v{o.file, JudgeFile(*o.file, o.size, digest)};
  if (v.state == FileState::kDiffers && damaged) v.damagedBlocks = std::move(damaged);
  return v;
}

// "vrn.rsc: differs", and where its blocks are known, how many differ.
void LogVerdict(const FileVerdict& v, const ManifestEntry* whole) {
  const std::string name = Utf8FromText(v.file->name);
  LogEvent("%s: %s", name.c_str(), FileStateWord(v.state));
  if (v.damagedBlocks) {
    LogEvent("%s: %u of its %u blocks differ", name.c_str(), static_cast<unsigned>(v.damagedBlocks->size()),
             static_cast<unsigned>(BlockCount(whole->size, whole->blockBytes)));
  }
}

}  // namespace

const char* FileStateWord(FileState state) {
  switch (state) {
    case FileState::kNewVersion: return "new version";
    case FileState::kOldVersion: return "old version";
    case FileState::kDiffers: return "differs";
    case FileState::kMissing: return "missing";
    case FileState::kUnreadable: return "cannot be read";
  }
  return "differs";
}

bool SizeCouldMatch(const GameFileEntry& file, uint64_t size) {
  return size == file.size || (file.old == OldVersion::Known && size == file.oldSize);
}

FileState JudgeFile(const GameFileEntry& file, std::optional<uint64_t> size, const Sha256Digest* digest) {
  if (!size) return file.old == OldVersion::Absent ? FileState::kOldVersion : FileState::kMissing;
  if (!digest) return FileState::kDiffers;
  if (*size == file.size && *digest == file.sha256) return FileState::kNewVersion;
  if (file.old == OldVersion::Known && *size == file.oldSize && *digest == file.oldSha256) return FileState::kOldVersion;
  return FileState::kDiffers;
}

const ManifestEntry* WholeCopy(const ContentManifest* manifest, const GameFileEntry& file) {
  if (!manifest || !file.wholeRequest) return nullptr;
  const ManifestEntry* whole = manifest->Find(file.wholeRequest);
  // A whole copy that is not the new version's file would be put in place
  // as if it were.
  if (!whole || whole->size != file.size || whole->sha256 != file.sha256) return nullptr;
  return whole;
}

const char* RepairHint(const ContentManifest* manifest, InstallType type, TextView name) {
  if (!manifest) return "";
  const GameFileEntry* file = manifest->FindGameFile(type, name);
  return file && WholeCopy(manifest, *file) ? "; /repair can bring it back" : "";
}

bool IdentifyFromFolder(RunState& run, RunContext& ctx, bool askDirectX) {
  const ContentManifest* manifest = ctx.ports.manifest;
  if (!manifest || !manifest->HasGameFiles()) {
    LogEvent("Refused: this build has no digests of the new version's files");
    ctx.end.Report(IDS_NO_DIGESTS);
    return false;
  }
  IFileSystem& files = *ctx.ports.files;
  const std::optional<InstallType> type = InstallTypeOf(ctx, run.m_strInstallDir, TypeRules::kFolderAlone);
  if (!type) return false;
  run.m_nInstallType = *type;
  // Files elsewhere are none of the game's: a repair there would fill a
  // folder that the game was never in.
  const std::vector<const GameFileEntry*> list = manifest->GameFiles(*type);
  auto there = [&](const char16_t* name) { return files.GetAttributes(JoinPath(run.m_strInstallDir, name)).has_value(); };
  const bool any = std::any_of(list.begin(), list.end(), [&](const GameFileEntry* f) { return there(f->name); });
  if (!any && !there(u"scripts.rsc")) {
    LogEvent("Refused: the folder holds none of the game's files");
    ctx.end.Report(IDS_NO_INSTALL_DIR, nullptr, RunEnd::kNotFound);
    return false;
  }
  if (askDirectX) run.m_bDirectXNeeded = DirectXStepNeeded(ctx.ports.probes);
  LogEvent("Installation type %d (from the folder alone)%s", static_cast<int>(*type),
           run.m_bDirectXNeeded ? "; the DirectX runtime is needed" : "");
  return true;
}

std::vector<OpenedFile> OpenGameFiles(const RunState& run, RunContext& ctx) {
  std::vector<OpenedFile> opened;
  for (const GameFileEntry* f : ctx.ports.manifest->GameFiles(run.m_nInstallType))
    opened.push_back(OpenGameFile(*ctx.ports.files, ctx.ports.held, run.m_strInstallDir, f));
  return opened;
}

uint64_t BytesToHash(const std::vector<OpenedFile>& opened) {
  uint64_t bytes = 0;
  for (const OpenedFile& o : opened) {
    if (o.handle && SizeCouldMatch(*o.file, *o.size)) bytes += *o.size;
  }
  return bytes;
}

void JudgeGameFiles(std::vector<OpenedFile>& opened, RunState& run, RunContext& ctx) {
  std::vector<unsigned char> buffer(kHashPieceBytes);
  run.m_verdicts.clear();
  for (OpenedFile& o : opened) {
    Sha256Digest made{};
    bool wholeToo = true;
    std::optional<BlockCheck> blocks = BlocksToCheck(ctx, o, &wholeToo);
    bool unreadable = o.unreadable, read = false;
    if (o.handle && SizeCouldMatch(*o.file, *o.size)) {
      ctx.Status(IDS_CHECKING_FILE, o.file->name);
      const Hashed hashed = HashFile(ctx, o, buffer, wholeToo ? &made : nullptr, blocks ? &*blocks : nullptr);
      read = hashed == Hashed::kWhole;
      unreadable = hashed == Hashed::kUnreadable;
    }
    o.handle.reset();
    FileVerdict verdict = unreadable ? FileVerdict{o.file, FileState::kUnreadable}
                                     : Verdict(o, read, wholeToo ? &made : nullptr, blocks);
    LogVerdict(verdict, WholeCopy(ctx.ports.manifest, *o.file));
    run.m_verdicts.push_back(std::move(verdict));
  }
}

bool IdentifyInstallation(const PlannedStep&, RunState& run, RunContext& ctx) {
  return IdentifyFromFolder(run, ctx, /*askDirectX=*/false);
}

bool CheckGameFiles(const PlannedStep&, RunState& run, RunContext& ctx) {
  std::vector<OpenedFile> opened = OpenGameFiles(run, ctx);
  ctx.progress.SetRest(BytesToHash(opened));
  JudgeGameFiles(opened, run, ctx);
  return true;
}

Text VerdictTable(const std::vector<FileVerdict>& verdicts) {
  Text table;
  for (const FileVerdict& v : verdicts) table += Text(v.file->name) + u": " + TextFromUtf8(FileStateWord(v.state)) + u"\n";
  if (!table.empty()) table.pop_back();
  return table;
}

void ReportVerdicts(RunState& run, RunContext& ctx) {
  Text table = VerdictTable(run.m_verdicts);
  const bool allNew = std::all_of(run.m_verdicts.begin(), run.m_verdicts.end(),
                                  [](const FileVerdict& v) { return v.state == FileState::kNewVersion; });
  LogEvent(allNew ? "Every game file is the new version" : "Some game files are not the new version");
  ctx.end.ReportWith(allNew ? IDS_VERIFIED_NEW : IDS_VERIFIED_NOT_NEW, std::move(table),
                     allNew ? RunEnd::kAllNew : RunEnd::kNotAllNew);
}

}  // namespace netup

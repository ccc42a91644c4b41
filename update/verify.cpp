// The check and the repair of the game files: the type told from the folder
// alone (the version test is what a damaged installation may fail), every
// file of the type hashed with the bar moving over its bytes, and the table
// of what each file is, which the check ends with and the repair works from.
#include "update/verify.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "net/part.h"
#include "platform/diagnostics.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/log.h"
#include "update/probes.h"
#include "string_ids.h"
#include "update/inspect.h"
#include "update/run.h"

namespace netup {
namespace {

// Read in pieces this large: big enough that the reads cost little beside
// the hash, small enough that memory stays flat whatever the files' sizes.
constexpr uint32_t kHashPieceBytes = 1 << 20;

uint32_t Clamp32(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n); }

uint32_t AddClamped(uint32_t a, uint64_t b) { return Clamp32(a + b); }

// A game file as the check finds it: nothing (no size), or its size, and
// open unless it cannot be read.
struct OpenedFile {
  const GameFileEntry* file;
  std::unique_ptr<IFile> handle;
  std::optional<uint64_t> size;
};

std::vector<OpenedFile> OpenGameFiles(IFileSystem& files, const Text& folder,
                                      const std::vector<const GameFileEntry*>& list) {
  std::vector<OpenedFile> opened;
  for (const GameFileEntry* f : list) {
    OpenedFile o{f, nullptr, std::nullopt};
    const Text path = JoinPath(folder, f->name);
    if (files.GetAttributes(path)) {
      o.handle = files.OpenRead(path);
      uint64_t size = 0;
      if (!o.handle || !o.handle->GetSize(&size)) {
        const uint32_t e = o.handle ? o.handle->LastError() : files.LastError();
        LogEvent("%s cannot be read: %s", Utf8FromText(f->name).c_str(), DescribeSysError(e).c_str());
        o.handle.reset();
        size = 0;
      }
      o.size = size;
    }
    opened.push_back(std::move(o));
  }
  return opened;
}

}  // namespace

const char* FileStateWord(FileState state) {
  switch (state) {
    case FileState::kNewVersion: return "new version";
    case FileState::kOldVersion: return "old version";
    case FileState::kDiffers: return "differs";
    case FileState::kMissing: return "missing";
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

bool UpdateRun::IdentifyInstallation() {
  const ContentManifest* manifest = m_ctx.ports.manifest;
  if (!manifest || !manifest->HasGameFiles()) {
    LogEvent("Refused: this build has no digests of the new version's files");
    m_ctx.errors.Report(IDS_NO_DIGESTS);
    return false;
  }
  IFileSystem& files = *m_ctx.ports.files;
  const std::optional<InstallType> type = InstallTypeOf(m_ctx, m_strInstallDir, TypeRules::kFolderAlone);
  if (!type) return false;
  m_nInstallType = *type;
  // Files elsewhere are none of the game's: a repair there would fill a
  // folder that the game was never in.
  const std::vector<const GameFileEntry*> list = manifest->GameFiles(*type);
  const bool any = std::any_of(list.begin(), list.end(), [&](const GameFileEntry* f) {
    return files.GetAttributes(GamePath(f->name)).has_value();
  });
  if (!any && !files.GetAttributes(GamePath(u"scripts.rsc"))) {
    LogEvent("Refused: the folder holds none of the game's files");
    m_ctx.errors.Report(IDS_NO_INSTALL_DIR, nullptr, RunEnd::kNotFound);
    return false;
  }
  // The repair brings what the update would, the audio runtime included.
  if (m_plan.kind == PlanKind::kRepair) m_bDirectXNeeded = DirectXStepNeeded(m_ctx.ports.probes);
  LogEvent("Installation type %d (from the folder alone)%s", static_cast<int>(*type),
           m_bDirectXNeeded ? "; the DirectX runtime is needed" : "");
  return true;
}

bool UpdateRun::CheckGameFiles() {
  const std::vector<const GameFileEntry*> list = m_ctx.ports.manifest->GameFiles(m_nInstallType);
  // Opened first, so that the bar is sized by what there is to hash.
  std::vector<OpenedFile> opened = OpenGameFiles(*m_ctx.ports.files, m_strInstallDir, list);
  uint64_t bytes = 0;
  for (const OpenedFile& o : opened) {
    if (o.handle && SizeCouldMatch(*o.file, *o.size)) bytes += *o.size;
  }
  const uint32_t repair = m_plan.kind == PlanKind::kRepair ? RepairWork(nullptr) : 0;
  m_ctx.progress.SetTotal(AddClamped(AddClamped(m_ctx.progress.stepEnd(), bytes), repair));

  std::vector<unsigned char> buffer(kHashPieceBytes);
  m_verdicts.clear();
  for (OpenedFile& o : opened) {
    const Sha256Digest* digest = nullptr;
    Sha256Digest made{};
    if (o.handle && SizeCouldMatch(*o.file, *o.size)) {
      m_ctx.Status(IDS_CHECKING_FILE, o.file->name);
      if (HashFile(*o.handle, *o.size, buffer, &made)) digest = &made;
      else LogEvent("%s cannot be read to its end", Utf8FromText(o.file->name).c_str());
    }
    o.handle.reset();
    const FileState state = JudgeFile(*o.file, o.size, digest);
    m_verdicts.push_back({o.file, state});
    LogEvent("%s: %s", Utf8FromText(o.file->name).c_str(), FileStateWord(state));
  }
  if (m_plan.kind == PlanKind::kRepair) {
    // What is left is known now, and no more than the most it could be: the
    // bar moves on, never back.
    m_ctx.progress.SetTotal(AddClamped(m_ctx.progress.stepEnd(), RepairWork(&m_bRepairDownloads)));
    m_ctx.progress.Post();
  }
  return true;
}

bool UpdateRun::HashFile(IFile& file, uint64_t size, std::vector<unsigned char>& buffer, Sha256Digest* digest) {
  std::unique_ptr<ISha256> hash = m_ctx.ports.hashes ? m_ctx.ports.hashes->NewSha256() : nullptr;
  if (!hash) {
    Diagnostic("No SHA-256 digest can be made here.\n");
    return false;
  }
  m_ctx.progress.BeginStep(Clamp32(size));
  // No more than its size is read: a file that another program keeps
  // writing to must not hold the check for ever.
  uint64_t done = 0;
  for (;;) {
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(buffer.size(), size + 1 - done));
    uint32_t got = 0;
    if (!file.Read(buffer.data(), want, &got)) return false;
    if (got == 0) break;
    done += got;
    if (done > size) break;  // it grew while it was read
    hash->Update(buffer.data(), got);
    m_ctx.progress.OnBody(done);
  }
  m_ctx.progress.OnEnd();
  // A file that grew or shrank while it was read is not what was sized.
  return done == size && hash->Finish(digest);
}

uint32_t UpdateRun::RepairWork(bool* downloads) const {
  uint64_t work = 0;
  bool any = m_bDirectXNeeded;
  if (m_bDirectXNeeded) work += kDirectXBudget;
  const ContentManifest* manifest = m_ctx.ports.manifest;
  for (const GameFileEntry* f : manifest->GameFiles(m_nInstallType)) {
    const PlannedStep* row = FileRow(f->name);
    const uint64_t update = row ? uint64_t{row->budget} + row->secondBudget : 0;
    const ManifestEntry* whole = WholeCopy(manifest, *f);
    if (!downloads) {  // before the check: the most that any file may take
      work += std::max<uint64_t>(update, whole ? whole->size : 0);
      any = true;
      continue;
    }
    const FileVerdict* v = VerdictOf(f->name);
    if (!v || v->state == FileState::kNewVersion) continue;
    if (v->state == FileState::kOldVersion) {
      work += update;
      any = true;
    } else if (whole) {
      work += whole->size;
      any = true;
    }
  }
  if (any) work += kContactBudget;
  if (downloads) *downloads = any;
  return Clamp32(work);
}

const FileVerdict* UpdateRun::VerdictOf(TextView name) const {
  for (const FileVerdict& v : m_verdicts) {
    if (name == v.file->name) return &v;
  }
  return nullptr;
}

const PlannedStep* UpdateRun::FileRow(TextView name) const {
  for (const PlannedStep& step : m_plan) {
    if (step.statusArg && name == step.statusArg) return &step;
  }
  return nullptr;
}

void UpdateRun::ReportVerdicts() {
  Text table;
  bool allNew = true;
  for (const FileVerdict& v : m_verdicts) {
    table += Text(v.file->name) + u": " + TextFromUtf8(FileStateWord(v.state)) + u"\n";
    allNew = allNew && v.state == FileState::kNewVersion;
  }
  if (!table.empty()) table.pop_back();
  LogEvent(allNew ? "Every game file is the new version" : "Some game files are not the new version");
  m_ctx.errors.ReportWith(allNew ? IDS_VERIFIED_NEW : IDS_VERIFIED_NOT_NEW, std::move(table),
                          allNew ? RunEnd::kAllNew : RunEnd::kNotAllNew);
}

void UpdateRun::ReportRepair() {
  if (m_ctx.ports.files) ForgetKeptParts(*m_ctx.ports.files, m_strInstallDir);
  if (m_unrepaired.empty()) {
    LogEvent("Every game file is the new version");
    m_ctx.errors.Report(IDS_REPAIRED, nullptr, RunEnd::kAllNew);
    return;
  }
  Text list;
  for (const FileVerdict& v : m_unrepaired) list += Text(v.file->name) + u": " + TextFromUtf8(FileStateWord(v.state)) + u"\n";
  list.pop_back();
  m_ctx.errors.ReportWith(IDS_NOT_REPAIRED, std::move(list), RunEnd::kNotAllNew);
}

}  // namespace netup

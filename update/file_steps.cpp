// The file steps: each downloads one file into "tempfile.dat" in the game
// folder and puts it into effect: as a patch for a resource file, as the
// missing music file, or as a new executable.
//
// A file is put in place only by one atomic replacement of complete, flushed
// bytes, and the game executable comes last; so a run cut off anywhere leaves
// a game that starts, and the next run, seeing the old version, does the rest
// again (a patch replaces whole entries, so applying it twice is harmless).
#include <algorithm>
#include <optional>
#include <stdexcept>

#include "game/manifest.h"
#include "game/requests.h"
#include "update/download.h"
#include "net/held_files.h"
#include "patch/apply.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/log.h"
#include "string_ids.h"
#include "update/run.h"

namespace netup {

namespace {

enum class FileStepKind { Install, Patch, Replace };

// What the plan does not say of a file step: what it asks the server for and
// what it does with the file. The file it puts in place is the one that its
// status names (update/plan.cpp).
struct FileStep {
  StepBody body;
  ServerFile file;
  FileStepKind kind;
  const char16_t* patchOutput;  // patch steps: the output beside the resource file
};

const FileStep kFileSteps[] = {
    {&UpdateRun::ReplaceMusicResources, ServerFile::MusicResources, FileStepKind::Install, nullptr},
    {&UpdateRun::PatchGameResources, ServerFile::GameResources, FileStepKind::Patch, u"vrn.tmp"},
    {&UpdateRun::PatchVoiceResources, ServerFile::VoiceResources, FileStepKind::Patch, u"voices.tmp"},
    {&UpdateRun::ReplaceUninstaller, ServerFile::Uninstaller, FileStepKind::Replace, nullptr},
    {&UpdateRun::ReplaceConfigTool, ServerFile::ConfigTool, FileStepKind::Replace, nullptr},
    {&UpdateRun::ReplaceGameExecutable, ServerFile::GameExecutable, FileStepKind::Replace, nullptr},
};

const FileStep& FileStepOf(StepBody body) {
  for (const FileStep& step : kFileSteps) {
    if (step.body == body) return step;
  }
  throw std::logic_error("a file step without its row");
}

// The output could not be written for want of room or rights: the folder is
// the trouble, not the resource file.
bool IsFolderNotWritable(const ApplyOutcome& outcome) {
  const bool writing = outcome.error == ApplyError::kWriteOutput || outcome.error == ApplyError::kCreateOutput;
  const uint32_t e = outcome.systemError;
  return writing && (e == kErrDiskFull || e == kErrAccessDenied || e == kErrWriteProtect);
}

// Whether the patched output is the new version's file: its size, and the
// digest made while it was written. Without a digest it cannot be told, and
// is not called different.
bool IsNewVersion(IFileSystem& files, const Text& output, const GameFileEntry& expected, ISha256* digest) {
  Sha256Digest made{};
  if (!digest || !digest->Finish(&made)) {
    Diagnostic("The result in %s could not be checked: no digest was made.\n", Utf8FromText(output).c_str());
    return true;
  }
  std::unique_ptr<IFile> written = files.OpenRead(output);
  uint64_t size = 0;
  if (!written || !written->GetSize(&size)) return false;
  return size == expected.size && made == expected.sha256;
}

}  // namespace

bool UpdateRun::ReplaceMusicResources() { return RunFileStep(&UpdateRun::ReplaceMusicResources); }
bool UpdateRun::PatchGameResources() { return RunFileStep(&UpdateRun::PatchGameResources); }
bool UpdateRun::PatchVoiceResources() { return RunFileStep(&UpdateRun::PatchVoiceResources); }
bool UpdateRun::ReplaceUninstaller() { return RunFileStep(&UpdateRun::ReplaceUninstaller); }
bool UpdateRun::ReplaceConfigTool() { return RunFileStep(&UpdateRun::ReplaceConfigTool); }
bool UpdateRun::ReplaceGameExecutable() { return RunFileStep(&UpdateRun::ReplaceGameExecutable); }

bool UpdateRun::RunFileStep(StepBody body) {
  const char16_t* name = PlanRow(body).statusArg;
  if (m_plan.kind != PlanKind::kRepair) {
    bool isNew = true;
    if (!UpdateFile(body, &isNew)) return false;
    if (!isNew) {
      LogEvent("%s is not the new version after the update; /repair brings it back", Utf8FromText(name).c_str());
      m_bFilesDiffer = true;
    }
    return true;
  }
  const FileVerdict* verdict = VerdictOf(name);
  if (!verdict || verdict->state == FileState::kNewVersion) return true;
  if (verdict->state != FileState::kOldVersion) return BringBackWhole(*verdict);
  bool isNew = true;
  if (!UpdateFile(body, &isNew)) return false;
  if (!isNew) {
    LogEvent("%s is not the new version after its update", Utf8FromText(name).c_str());
    // Its size is not in the bar yet.
    const ManifestEntry* whole = WholeCopy(m_ctx.ports.manifest, *verdict->file);
    if (whole) m_ctx.progress.SetTotal(static_cast<uint32_t>(std::min<uint64_t>(uint64_t{m_ctx.progress.total()} + whole->size, UINT32_MAX)));
    return BringBackWhole(FileVerdict{verdict->file, FileState::kDiffers});
  }
  LogEvent("Repaired %s", Utf8FromText(name).c_str());
  return true;
}

bool UpdateRun::BringBackWhole(const FileVerdict& verdict) {
  const char16_t* name = verdict.file->name;
  const ManifestEntry* whole = WholeCopy(m_ctx.ports.manifest, *verdict.file);
  if (!whole) {
    LogEvent("Not repaired %s: this release has no whole copy of it", Utf8FromText(name).c_str());
    m_unrepaired.push_back(verdict);
    return true;  // the other files can still be brought back
  }
  m_ctx.Status(IDS_DOWNLOADING, name);
  m_ctx.progress.BeginStep(static_cast<uint32_t>(std::min<uint64_t>(whole->size, UINT32_MAX)));
  const std::optional<Text> got = DownloadIntoGameFolder(m_ctx, m_strInstallDir, whole->request);
  if (!got || !PutInPlace(*got, GamePath(name), name)) return false;
  LogEvent("Repaired %s", Utf8FromText(name).c_str());
  return true;
}

bool UpdateRun::UpdateFile(StepBody body, bool* isNew) {
  const FileStep& step = FileStepOf(body);
  const PlannedStep& planned = OpenStep(body);
  const char16_t* name = planned.statusArg;
  const std::optional<Text> got = DownloadIntoGameFolder(m_ctx, m_strInstallDir, FileRequest(step.file, m_nInstallType));
  if (!got) return false;
  const Text& download = *got;

  const Text target = GamePath(name);
  if (step.kind != FileStepKind::Patch) {
    if (!PutInPlace(download, target, name)) return false;
    LogEvent("%s %s", step.kind == FileStepKind::Install ? "Installed" : "Replaced", Utf8FromText(name).c_str());
    return true;
  }

  IFileSystem& files = *m_ctx.ports.files;
  if (planned.secondBudget) m_ctx.progress.BeginStep(planned.secondBudget);
  const Text output = GamePath(step.patchOutput);
  // The result is hashed as it is written, to be checked against the new
  // version: the patch replaces entries and cannot tell a file of the
  // player's own from the one it was made for.
  const ContentManifest* manifest = m_ctx.ports.manifest;
  const GameFileEntry* expected = manifest ? manifest->FindGameFile(m_nInstallType, name) : nullptr;
  std::unique_ptr<ISha256> digest = expected && m_ctx.ports.hashes ? m_ctx.ports.hashes->NewSha256() : nullptr;
  ApplyOutcome outcome;
  const bool applied = ApplyResourcePatch(files, target, download, output, &outcome, digest.get());
  files.DeleteFile(download);
  if (!applied) {
    // Going on would put the new game executable over old resources, which
    // the next run would take for a finished update.
    Diagnostic("Cannot apply the update of %s: %s%s.\n", Utf8FromText(name).c_str(), DescribeApplyError(outcome.error),
               IsFolderNotWritable(outcome) ? "" : RepairHint(manifest, m_nInstallType, name));
    files.DeleteFile(output);
    if (IsFolderNotWritable(outcome)) m_ctx.errors.Report(IDS_WRITE_FAILED);
    else m_ctx.errors.Report(IDS_PATCH_FAILED, name);
    return false;
  }
  if (expected) *isNew = IsNewVersion(files, output, *expected, digest.get());
  if (!PutInPlace(output, target, name)) return false;
  LogEvent("Patched %s", Utf8FromText(name).c_str());
  return true;
}

bool UpdateRun::PutInPlace(const Text& from, const Text& target, const char16_t* name) {
  IFileSystem& files = *m_ctx.ports.files;
  // A scanner looks at the file just written, or at the one it replaces.
  if (WhileHeld(files, m_ctx.ports.held, "replace", target, [&] { return files.ReplaceFile(from, target); }))
    return true;
  const uint32_t error = files.LastError();
  Diagnostic("Cannot replace %s: %s.\n", Utf8FromText(name).c_str(), DescribeSysError(error).c_str());
  files.DeleteFile(from);
  m_ctx.errors.Report(IDS_REPLACE_FAILED, name);
  return false;
}

}  // namespace netup

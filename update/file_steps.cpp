// The file steps. A file is put in place only by one atomic replacement of
// complete, flushed bytes, and the game executable comes last; so a run cut
// off anywhere leaves a game that starts, and the next run, seeing the old
// version, does the rest again (a patch replaces whole entries, so applying
// it twice is harmless).
#include "update/file_steps.h"

#include <iterator>
#include <optional>

#include "game/manifest.h"
#include "net/heal.h"
#include "net/held_files.h"
#include "net/part.h"
#include "patch/apply.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/log.h"
#include "update/download.h"
#include "update/verify.h"

namespace netup {
namespace {

const GameFileStep* const kGameFileSteps[] = {&kMusicFile,       &kGameResourcesFile, &kVoiceResourcesFile,
                                              &kUninstallerFile, &kConfigToolFile,    &kGameExecutableFile};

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

// The patch that came in `download` applied to the folder's file, and the
// result put in place; *isNew as for UpdateGameFile.
bool PatchWith(const PlannedStep& step, const RunState& run, RunContext& ctx, const Text& download, bool* isNew) {
  const GameFileStep& file = *step.file;
  IFileSystem& files = *ctx.ports.files;
  if (step.secondBudget) ctx.progress.BeginStep(step.secondBudget);
  const Text target = JoinPath(run.m_strInstallDir, file.name);
  const Text output = JoinPath(run.m_strInstallDir, file.patchOutput);
  // The result is hashed as it is written, to be checked against the new
  // version: the patch replaces entries and cannot tell a file of the
  // player's own from the one it was made for.
  const ContentManifest* manifest = ctx.ports.manifest;
  const GameFileEntry* expected = manifest ? manifest->FindGameFile(run.m_nInstallType, file.name) : nullptr;
  std::unique_ptr<ISha256> digest = expected && ctx.ports.hashes ? ctx.ports.hashes->NewSha256() : nullptr;
  ApplyOutcome outcome;
  const bool applied = ApplyResourcePatch(files, target, download, output, &outcome, digest.get());
  files.DeleteFile(download);
  if (!applied) {
    // Going on would put the new game executable over old resources, which
    // the next run would take for a finished update.
    Diagnostic("Cannot apply the update of %s: %s%s.\n", Utf8FromText(file.name).c_str(),
               DescribeApplyError(outcome.error),
               IsFolderNotWritable(outcome) ? "" : RepairHint(manifest, run.m_nInstallType, file.name));
    files.DeleteFile(output);
    if (IsFolderNotWritable(outcome)) ctx.end.Report(IDS_WRITE_FAILED);
    else ctx.end.Report(IDS_PATCH_FAILED, file.name);
    return false;
  }
  if (expected) *isNew = IsNewVersion(files, output, *expected, digest.get());
  if (!PutInPlace(ctx, output, target, file.name)) return false;
  LogEvent("Patched %s", Utf8FromText(file.name).c_str());
  return true;
}

// The update's file step: the file brought, and a patched result that is
// not the new version named.
bool UpdateFileStep(const PlannedStep& step, RunState& run, RunContext& ctx) {
  bool isNew = true;
  if (!UpdateGameFile(step, run, ctx, &isNew)) return false;
  if (!isNew) {
    LogEvent("%s is not the new version after the update; /repair brings it back", Utf8FromText(step.file->name).c_str());
    run.m_bFilesDiffer = true;
  }
  return true;
}

}  // namespace

const GameFileStep* GameFileStepOf(TextView name) {
  for (const GameFileStep* file : kGameFileSteps) {
    if (name == file->name) return file;
  }
  return nullptr;
}

bool ReplaceMusicResources(const PlannedStep& s, RunState& r, RunContext& c) { return UpdateFileStep(s, r, c); }
bool PatchGameResources(const PlannedStep& s, RunState& r, RunContext& c) { return UpdateFileStep(s, r, c); }
bool PatchVoiceResources(const PlannedStep& s, RunState& r, RunContext& c) { return UpdateFileStep(s, r, c); }
bool ReplaceUninstaller(const PlannedStep& s, RunState& r, RunContext& c) { return UpdateFileStep(s, r, c); }
bool ReplaceConfigTool(const PlannedStep& s, RunState& r, RunContext& c) { return UpdateFileStep(s, r, c); }
bool ReplaceGameExecutable(const PlannedStep& s, RunState& r, RunContext& c) { return UpdateFileStep(s, r, c); }

bool UpdateGameFile(const PlannedStep& step, RunState& run, RunContext& ctx, bool* isNew) {
  const GameFileStep& file = *step.file;
  OpenStep(step, ctx);
  const Text request = FileRequest(file.request, run.m_nInstallType, ReleaseOf(ctx.ports.manifest));
  const std::optional<Text> got = DownloadIntoGameFolder(ctx, run.m_strInstallDir, request);
  if (!got) return false;
  if (file.way == FileWay::kPatch) return PatchWith(step, run, ctx, *got, isNew);
  if (!PutInPlace(ctx, *got, JoinPath(run.m_strInstallDir, file.name), file.name)) return false;
  LogEvent("%s %s", file.way == FileWay::kInstall ? "Installed" : "Replaced", Utf8FromText(file.name).c_str());
  return true;
}

bool PutInPlace(RunContext& ctx, const Text& from, const Text& target, const char16_t* name) {
  IFileSystem& files = *ctx.ports.files;
  // A scanner looks at the file just written, or at the one it replaces.
  if (WhileHeld(files, ctx.ports.held, "replace", target, [&] { return files.ReplaceFile(from, target); }))
    return true;
  const uint32_t error = files.LastError().code;
  Diagnostic("Cannot replace %s: %s.\n", Utf8FromText(name).c_str(), DescribeSysError(error).c_str());
  files.DeleteFile(from);
  ctx.end.Report(IDS_REPLACE_FAILED, name);
  return false;
}

void CompleteUpdate(RunState& run, RunContext& ctx) {
  // Nothing will ask for a part that a download of this or an earlier run
  // set aside for a step.
  if (ctx.ports.files) ForgetDownloadLeftovers(*ctx.ports.files, run.m_strInstallDir);
  LogEvent("The update is complete.");
  // The dialog says so either way: what differs may be the player's own.
  ctx.end.Complete(run.m_bFilesDiffer ? RunEnd::kCompletedWithDifferences : RunEnd::kCompleted);
}

}  // namespace netup

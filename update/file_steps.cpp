// The file steps: each downloads one file into "tempfile.dat" in the game
// folder and puts it into effect: as a patch for a resource file, as the
// missing music file, or as a new executable.
//
// A file is put in place only by one atomic replacement of complete, flushed
// bytes, and the game executable comes last; so a run cut off anywhere leaves
// a game that starts, and the next run, seeing the old version, does the rest
// again (a patch replaces whole entries, so applying it twice is harmless).
#include <optional>

#include "kit/download.h"
#include "net/requests.h"
#include "patch/apply.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/held_files.h"
#include "platform/log.h"
#include "string_ids.h"
#include "update/run.h"

namespace netup {

enum class FileStepKind { Install, Patch, Replace };

struct FileStep {
  unsigned statusId;
  const char16_t* name;        // the file in the game folder, and the status argument
  uint32_t budget;             // the download's share of the progress range
  ServerFile file;             // what the server is asked for
  FileStepKind kind;
  const char16_t* patchOutput; // patch steps: the output beside the resource file
  uint32_t applyBudget;        // patch steps: the share of applying the patch, if counted
};

namespace {

constexpr FileStep kMusicStep{IDS_DOWNLOADING, u"music.rsc", kMusicBudget, ServerFile::MusicResources,
                              FileStepKind::Install, nullptr, 0};
constexpr FileStep kGameResourcesStep{IDS_UPDATING_FILE, u"vrn.rsc", kGameResourcesBudget, ServerFile::GameResources,
                                      FileStepKind::Patch, u"vrn.tmp", 0};
constexpr FileStep kVoiceResourcesStep{IDS_UPDATING_FILE, u"voices.rsc", kVoiceResourcesBudget,
                                       ServerFile::VoiceResources, FileStepKind::Patch, u"voices.tmp",
                                       kVoicePatchApplyBudget};
constexpr FileStep kUninstallerStep{IDS_DOWNLOADING, u"uninstall.exe", kUninstallerBudget, ServerFile::Uninstaller,
                                    FileStepKind::Replace, nullptr, 0};
constexpr FileStep kConfigToolStep{IDS_DOWNLOADING, u"config.exe", kConfigToolBudget, ServerFile::ConfigTool,
                                   FileStepKind::Replace, nullptr, 0};
constexpr FileStep kGameExecutableStep{IDS_DOWNLOADING, u"vrnwin.exe", kGameExecutableBudget,
                                       ServerFile::GameExecutable, FileStepKind::Replace, nullptr, 0};

// The output could not be written for want of room or rights: the folder is
// the trouble, not the resource file.
bool IsFolderNotWritable(const ApplyOutcome& outcome) {
  const bool writing = outcome.error == ApplyError::kWriteOutput || outcome.error == ApplyError::kCreateOutput;
  const uint32_t e = outcome.systemError;
  return writing && (e == kErrDiskFull || e == kErrAccessDenied || e == kErrWriteProtect);
}

}  // namespace

bool UpdateRun::ReplaceMusicResources() { return RunFileStep(kMusicStep); }
bool UpdateRun::PatchGameResources() { return RunFileStep(kGameResourcesStep); }
bool UpdateRun::PatchVoiceResources() { return RunFileStep(kVoiceResourcesStep); }
bool UpdateRun::ReplaceUninstaller() { return RunFileStep(kUninstallerStep); }
bool UpdateRun::ReplaceConfigTool() { return RunFileStep(kConfigToolStep); }
bool UpdateRun::ReplaceGameExecutable() { return RunFileStep(kGameExecutableStep); }

bool UpdateRun::RunFileStep(const FileStep& step) {
  m_ctx.Status(step.statusId, step.name);
  m_ctx.progress.BeginStep(step.budget);
  const std::optional<Text> got = DownloadIntoGameFolder(m_ctx, m_strInstallDir, FileRequest(step.file, m_nInstallType));
  if (!got) return false;
  const Text& download = *got;

  const Text target = GamePath(step.name);
  if (step.kind != FileStepKind::Patch) {
    if (!PutInPlace(download, target, step.name)) return false;
    LogEvent("%s %s", step.kind == FileStepKind::Install ? "Installed" : "Replaced", Utf8FromText(step.name).c_str());
    return true;
  }

  IFileSystem& files = *m_ctx.ports.files;
  if (step.applyBudget) m_ctx.progress.BeginStep(step.applyBudget);
  const Text output = GamePath(step.patchOutput);
  ApplyOutcome outcome;
  const bool applied = ApplyResourcePatch(files, target, download, output, &outcome);
  files.DeleteFile(download);
  if (!applied) {
    // Going on would put the new game executable over old resources, which
    // the next run would take for a finished update.
    Diagnostic("Cannot apply the update of %s: %s.\n", Utf8FromText(step.name).c_str(),
               DescribeApplyError(outcome.error));
    files.DeleteFile(output);
    if (IsFolderNotWritable(outcome)) m_ctx.errors.Report(IDS_WRITE_FAILED);
    else m_ctx.errors.Report(IDS_PATCH_FAILED, step.name);
    return false;
  }
  if (!PutInPlace(output, target, step.name)) return false;
  LogEvent("Patched %s", Utf8FromText(step.name).c_str());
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

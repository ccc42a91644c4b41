#include "update/directx.h"

#include <optional>
#include <vector>

#include "game/requests.h"
#include "net/held_files.h"
#include "platform/diagnostics.h"
#include "platform/errors.h"
#include "platform/shell.h"
#include "string_ids.h"
#include "update/download.h"

namespace netup {
namespace {

const char* Describe(SignatureCheck check) {
  switch (check) {
    case SignatureCheck::kValid: return "its signature is valid";
    case SignatureCheck::kMissing: return "it is missing";
    case SignatureCheck::kInvalid: return "it is unsigned, changed since signing, or not trusted";
    case SignatureCheck::kOtherSigner: return "it is signed by someone else";
  }
  return "?";
}

// The shell's last failure, or that there is no shell.
std::string DescribeShellError(const IShell* shell) {
  return shell ? DescribeSysError(shell->LastError()) : "no shell";
}

// "Cannot delete x64: access denied (5)." in the log: a file operation
// whose failure the step goes past.
void LogFileError(const IFileSystem& files, const char* action, const Text& path) {
  const size_t slash = path.find_last_of(u"\\/");
  Diagnostic("Cannot %s %s: %s.\n", action, Utf8FromText(slash == Text::npos ? path : path.substr(slash + 1)).c_str(),
             DescribeSysError(files.LastError()).c_str());
}

// A no that a failing system call gave, rather than the system's plain answer.
bool SaysWhy(IProbes* probes, const char* question) {
  const SysError why = probes->LastError();
  if (why) Diagnostic("%s: no, %s.\n", question, DescribeSysError(why).c_str());
  return false;
}

// The step after its opening.
bool InstallTheRuntime(RunContext& ctx, const Text& installDir, InstallType installType) {
  const Text request = FileRequest(ServerFile::DirectX, installType, ReleaseOf(ctx.ports.manifest));
  const std::optional<Text> got = DownloadIntoGameFolder(ctx, installDir, request);
  if (!got) return false;
  const Text& download = *got;

  IFileSystem& files = *ctx.ports.files;
  const Text archive = JoinPath(installDir, u"directx_redist.zip");
  if (!files.DeleteFile(archive) && files.LastError() != kErrFileNotFound)  // a leftover from an earlier run
    LogFileError(files, "delete", archive);
  // A scanner may look at the download just written. Whatever stands at the
  // archive's name after a failed move (a leftover that would not go, a file
  // planted there) is not this download, and is never extracted.
  if (!WhileHeld(files, ctx.ports.held, "move", download, [&] { return files.MoveFile(download, archive); })) {
    LogFileError(files, "move", download);
    files.DeleteFile(download);
    return false;
  }
  IShell* shell = ctx.ports.shell;
  const bool extracted = shell && shell->ExtractZip(archive, installDir);
  if (!extracted) Diagnostic("Cannot extract directx_redist.zip: %s.\n", DescribeShellError(shell).c_str());
  if (!files.DeleteFile(archive)) LogFileError(files, "delete", archive);
  if (!extracted) return false;

  const Text redist = JoinPath(installDir, u"redist");
  const SetupOutcome outcome = RunDirectXSetup(ctx.ports, redist);
  RemoveFolder(files, redist);  // what stays is said in the log, and does not stop the run
  // The message comes last: once the user has seen it the program may end,
  // and the extracted files should be gone by then.
  if (outcome == SetupOutcome::kRefused) {
    ctx.end.Report(IDS_DX_NOT_VERIFIED);
    return false;
  }
  return true;
}

}  // namespace

bool IsVistaOrLater(IProbes* probes) {
  return probes && (probes->IsVistaOrLater() || SaysWhy(probes, "Windows Vista or later"));
}
bool IsXAudio2Available(IProbes* probes) {
  return probes && (probes->IsXAudio2Available() || SaysWhy(probes, "The XAudio2 2.7 engine"));
}
bool DirectXStepNeeded(IProbes* probes) { return IsVistaOrLater(probes) && !IsXAudio2Available(probes); }

bool NeedsDirectX(const RunState& run) { return run.m_bDirectXNeeded; }

bool InstallDirectX(const PlannedStep& step, RunState& run, RunContext& ctx) {
  OpenStep(step, ctx);
  return InstallTheRuntime(ctx, run.m_strInstallDir, run.m_nInstallType);
}

SetupOutcome RunDirectXSetup(const Ports& ports, const Text& folder) {
  IShell& shell = *ports.shell;
  IFileSystem& files = *ports.files;

  // The updater runs elevated and the archive came over plain HTTP: only the
  // publisher's own setup program, from the extracted folder and by its full
  // path, may run. A relative name would also find one in whatever the
  // current directory was.
  const Text setup = JoinPath(folder, u"DXSETUP.exe");
  const SignatureCheck check = shell.VerifySignature(setup);
  if (check != SignatureCheck::kValid) {
    const SysError why = shell.LastError();
    Diagnostic("DXSETUP.exe not run: %s%s%s.\n", Describe(check), why ? ": " : "",
               why ? DescribeSysError(why).c_str() : "");
    return SetupOutcome::kRefused;
  }

  std::unique_ptr<IWaitBox> box = shell.ShowWaitBox();
  if (!box && shell.LastError()) Diagnostic("No wait box: %s.\n", DescribeSysError(shell.LastError()).c_str());
  const std::optional<Text> saved = files.GetCurrentDirectory();
  if (!saved) Diagnostic("Cannot read the current folder: %s.\n", DescribeSysError(files.LastError()).c_str());
  if (!files.SetCurrentDirectory(folder)) LogFileError(files, "change to", folder);
  const bool ran = shell.RunAndWait(u"open", setup, u"/silent");
  if (!ran) Diagnostic("Cannot start DXSETUP.exe: %s.\n", DescribeSysError(shell.LastError()).c_str());
  if (saved && !files.SetCurrentDirectory(*saved)) LogFileError(files, "change back to", *saved);
  return ran ? SetupOutcome::kRan : SetupOutcome::kNotStarted;
}

bool RemoveFolder(IFileSystem& files, const Text& folder) {
  const std::optional<uint32_t> attributes = files.GetAttributes(folder);
  if (!attributes) return true;
  if (!(*attributes & kAttrDirectory)) return false;

  // The whole list first, then the deletions: deleting while enumerating may
  // skip entries.
  std::vector<Text> names;
  if (!files.ListFolder(folder, &names)) {
    LogFileError(files, "list", folder);
    names.clear();
  }
  std::vector<Text> paths;
  paths.reserve(names.size());
  for (const Text& name : names) paths.push_back(JoinPath(folder, name));
  for (const Text& path : paths) {
    if (!files.DeleteFile(path)) LogFileError(files, "delete", path);  // subfolders and locked files stay
  }
  if (!files.RemoveDirectory(folder)) LogFileError(files, "remove", folder);
  return true;
}

}  // namespace netup

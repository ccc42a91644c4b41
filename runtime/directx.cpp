#include "runtime/directx.h"

#include <optional>
#include <vector>

#include "net/requests.h"
#include "net/transfer.h"
#include "platform/diagnostics.h"
#include "platform/shell.h"
#include "runtime/probes.h"
#include "string_ids.h"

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

}  // namespace

bool InstallDirectX(RunContext& ctx, const Text& installDir, int32_t installType) {
  ctx.Status(IDS_DOWNLOADING, u"DirectX update");
  ctx.progress.BeginStep(kDirectXBudget);
  const Text download = JoinPath(installDir, kDownloadFileName);
  const TransferOutcome got = DownloadListedFile(ctx.ports, FileRequest(ServerFile::DirectX, installType), download,
                                                 ctx.progress, JoinPath(installDir, kDownloadRecordName));
  if (!got.ok()) {
    if (got.result == TransferResult::kRefused) ctx.errors.Report(IDS_DOWNLOAD_DAMAGED);
    if (got.result == TransferResult::kWriteFailed) ctx.errors.Report(IDS_WRITE_FAILED);
    return false;
  }

  IFileSystem& files = *ctx.ports.files;
  const Text archive = JoinPath(installDir, u"directx_redist.zip");
  files.DeleteFile(archive);  // a leftover from an earlier run
  files.MoveFile(download, archive);
  const bool extracted = ctx.ports.shell && ctx.ports.shell->ExtractZip(archive, installDir);
  files.DeleteFile(archive);
  if (!extracted) return false;

  const Text redist = JoinPath(installDir, u"redist");
  const SetupOutcome outcome = RunDirectXSetup(ctx.ports, redist);
  RemoveFolder(files, redist);
  // The message comes last: once the user has seen it the program may end,
  // and the extracted files should be gone by then.
  if (outcome == SetupOutcome::kRefused) {
    ctx.errors.Report(IDS_DX_NOT_VERIFIED);
    return false;
  }
  return true;
}

SetupOutcome RunDirectXSetup(const Ports& ports, const Text& folder) {
  if (!DirectXStepNeeded(ports.probes)) return SetupOutcome::kNotNeeded;
  IShell& shell = *ports.shell;
  IFileSystem& files = *ports.files;

  // The updater runs elevated and the archive came over plain HTTP: only the
  // publisher's own setup program, from the extracted folder and by its full
  // path, may run. A relative name would also find one in whatever the
  // current directory was.
  const Text setup = JoinPath(folder, u"DXSETUP.exe");
  const SignatureCheck check = shell.VerifySignature(setup);
  if (check != SignatureCheck::kValid) {
    Diagnostic("DXSETUP.exe not run: %s.\n", Describe(check));
    return SetupOutcome::kRefused;
  }

  std::unique_ptr<IWaitBox> box = shell.ShowWaitBox();
  const std::optional<Text> saved = files.GetCurrentDirectory();
  files.SetCurrentDirectory(folder);
  const bool ran = shell.RunAndWait(u"open", setup, u"/silent");
  if (saved) files.SetCurrentDirectory(*saved);
  return ran ? SetupOutcome::kRan : SetupOutcome::kNotStarted;
}

bool RemoveFolder(IFileSystem& files, const Text& folder) {
  const std::optional<uint32_t> attributes = files.GetAttributes(folder);
  if (!attributes) return true;
  if (!(*attributes & kAttrDirectory)) return false;

  // The whole list first, then the deletions: deleting while enumerating may
  // skip entries.
  std::vector<Text> names;
  if (!files.ListFolder(folder, &names)) names.clear();
  std::vector<Text> paths;
  paths.reserve(names.size());
  for (const Text& name : names) paths.push_back(JoinPath(folder, name));
  for (const Text& path : paths) files.DeleteFile(path);  // subfolders and locked files stay
  files.RemoveDirectory(folder);
  return true;
}

}  // namespace netup

// The DirectX runtime step: download the runtime's archive, extract it into
// the game folder, run its setup program and remove the extracted files.
#include "runtime/directx.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "net/requests.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "string_ids.h"
#include "update/run.h"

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

bool UpdateRun::InstallDirectX() {
  BeginStep(IDS_DOWNLOADING, u"DirectX update", kDirectXBudget);
  const Text download = GamePath(u"tempfile.dat");
  if (!DownloadFile(FileRequest(ServerFile::DirectX, m_nInstallType), download)) return false;

  IFileSystem& files = *m_ports.files;
  const Text archive = GamePath(u"directx_redist.zip");
  files.DeleteFile(archive);  // a leftover from an earlier run
  files.MoveFile(download, archive);
  const bool extracted = m_ports.shell && m_ports.shell->ExtractZip(archive, m_strInstallDir);
  files.DeleteFile(archive);
  if (!extracted) return false;

  const Text redist = GamePath(u"redist");
  const SetupOutcome outcome = RunDirectXSetup(*this, redist);
  RemoveFolder(files, redist);
  // The message comes last: once the user has seen it the program may end,
  // and the extracted files should be gone by then.
  if (outcome == SetupOutcome::kRefused) {
    ReportError(IDS_DX_NOT_VERIFIED);
    return false;
  }
  return true;
}

SetupOutcome RunDirectXSetup(UpdateRun& run, const Text& folder) {
  if (!run.IsVistaOrLater() || run.IsXAudio2Available()) return SetupOutcome::kNotNeeded;
  IShell& shell = *run.ports().shell;
  IFileSystem& files = *run.ports().files;

  // The updater runs elevated and the archive came over plain HTTP: only the
  // publisher's own setup program, from the extracted folder and by its full
  // path, may run. A relative name would also find one in whatever the
  // current directory was.
  const Text setup = folder + u"\\DXSETUP.exe";
  const SignatureCheck check = shell.VerifySignature(setup);
  if (check != SignatureCheck::kValid) {
    std::printf("DXSETUP.exe not run: %s.\n", Describe(check));
    std::fflush(stdout);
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
  for (const Text& name : names) paths.push_back(folder + u"\\" + name);
  for (const Text& path : paths) files.DeleteFile(path);  // subfolders and locked files stay
  files.RemoveDirectory(folder);
  return true;
}

}  // namespace netup

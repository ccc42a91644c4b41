#include "update/directx.h"

#include <memory>
#include <optional>
#include <vector>

#include "game/requests.h"
#include "net/held_files.h"
#include "net/part_record.h"
#include "net/transfer.h"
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

// The last part of a path, as the log names what the step works on.
std::string Leaf(const Text& path) {
  return Utf8FromText(path.substr(NameStart(path)));
}

// "Cannot delete x64: access denied (5)." in the log: a file operation
// whose failure the step goes past.
void LogFileError(const IFileSystem& files, const char* action, const Text& path) {
  Diagnostic("Cannot %s %s: %s.\n", action, Leaf(path).c_str(), DescribeSysError(files.LastError()).c_str());
}

// Whether the name at `path` is a link (a junction, a symbolic link), said
// in the log with what the step would have done there: the step follows
// none, wherever it leads.
bool SaysLink(uint32_t attributes, const char* action, const Text& path) {
  if (!(attributes & kAttrReparsePoint)) return false;
  Diagnostic("Not %s %s: it is a link (a junction or a symbolic link), which is never followed.\n", action,
             Leaf(path).c_str());
  return true;
}

bool IsLink(IFileSystem& files, const Text& path, const char* action) {
  const std::optional<uint32_t> attributes = files.GetAttributes(path);
  return attributes && SaysLink(*attributes, action, path);
}

bool IsDll(const Text& name) {
  if (name.size() < 4) return false;
  Text extension = name.substr(name.size() - 4);
  for (char16_t& c : extension) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return extension == u".dll";
}

// The setup program and the DLLs beside it, which it loads, held for as
// long as `held` lives: nobody can change, replace or delete them
// meanwhile. False, said in the log, when one of them cannot be held: it
// is missing, a link, or kept by another program.
bool HoldSetup(const Ports& ports, const Text& folder, std::vector<std::unique_ptr<IFile>>* held) {
  IFileSystem& files = *ports.files;
  std::vector<Text> names;
  if (!files.ListFolder(folder, &names)) {
    const uint32_t code = files.LastError().code;
    if (code == kErrFileNotFound || code == kErrPathNotFound) {
      Diagnostic("DXSETUP.exe not run: %s.\n", Describe(SignatureCheck::kMissing));
    } else {
      Diagnostic("DXSETUP.exe not run: its folder cannot be listed: %s.\n", DescribeSysError(code).c_str());
    }
    return false;
  }
  std::vector<Text> paths{JoinPath(folder, u"DXSETUP.exe")};
  for (const Text& name : names) {
    if (IsDll(name)) paths.push_back(JoinPath(folder, name));
  }
  for (const Text& path : paths) {
    // A scanner may look at a file that the extraction has just written.
    std::unique_ptr<IFile> file =
        WhileHeld(files, ports.held, "hold", path, [&] { return files.OpenOwnReadShared(path); });
    if (!file) {
      const uint32_t code = files.LastError().code;
      if (path == paths.front() && (code == kErrFileNotFound || code == kErrPathNotFound)) {
        Diagnostic("DXSETUP.exe not run: %s.\n", Describe(SignatureCheck::kMissing));
      } else {
        Diagnostic("DXSETUP.exe not run: %s cannot be held as it is checked: %s.\n", Leaf(path).c_str(),
                   DescribeSysError(code).c_str());
      }
      return false;
    }
    held->push_back(std::move(file));
  }
  return true;
}

// How the step ends, told once its folder is gone.
struct StepEnd {
  bool goOn = false;
  std::optional<TransferOutcome> failedDownload;  // the run ends with the download's message
  unsigned message = 0;                           // else with this one; 0: with the run's own
};

StepEnd InstallIn(RunContext& ctx, const Text& folder, const Text& request) {
  StepEnd end;
  IFileSystem& files = *ctx.ports.files;
  // What the step writes in its folder would go where a link leads.
  if (IsLink(files, folder, "downloading into")) return end;
  const Text download = DownloadPathsIn(folder).part;
  const TransferOutcome got = DownloadListedFile(ctx.ports, request, download, ctx.progress);
  if (!got.ok()) {
    end.failedDownload = got;
    return end;
  }

  // A scanner may look at the download just written. Whatever stands at the
  // archive's name after a failed move is not this download, and is never
  // extracted.
  const Text archive = JoinPath(folder, u"directx_redist.zip");
  if (!WhileHeld(files, ctx.ports.held, "move", download, [&] { return files.MoveFile(download, archive); })) {
    LogFileError(files, "move", download);
    return end;
  }
  IShell* shell = ctx.ports.shell;
  bool extracted = false;
  {
    // Checked again where it is held, and held until the extraction has
    // read it: what is extracted is what was downloaded.
    std::unique_ptr<IFile> held =
        WhileHeld(files, ctx.ports.held, "hold", archive, [&] { return files.OpenOwnReadShared(archive); });
    if (!held) {
      LogFileError(files, "hold", archive);
      return end;
    }
    if (!MatchesManifest(ctx.ports, request, *held)) {
      Diagnostic("directx_redist.zip is no longer the file that was downloaded: not extracted.\n");
      end.message = IDS_DOWNLOAD_DAMAGED;
      return end;
    }
    extracted = shell && shell->ExtractZip(archive, folder);
    if (!extracted) Diagnostic("Cannot extract directx_redist.zip: %s.\n", DescribeShellError(shell).c_str());
  }
  if (!files.DeleteFile(archive)) LogFileError(files, "delete", archive);
  if (!extracted) return end;

  if (RunDirectXSetup(ctx.ports, JoinPath(folder, u"redist")) == SetupOutcome::kRefused) {
    end.message = IDS_DX_NOT_VERIFIED;
    return end;
  }
  end.goOn = true;
  return end;
}

// A no that a failing system call gave, rather than the system's plain answer.
bool SaysWhy(IProbes* probes, const char* question) {
  const SysError why = probes->LastError();
  if (why) Diagnostic("%s: no, %s.\n", question, DescribeSysError(why).c_str());
  return false;
}

// The step after its opening.
bool InstallTheRuntime(RunContext& ctx, InstallType installType) {
  IFileSystem& files = *ctx.ports.files;
  const std::optional<Text> folder = files.CreatePrivateFolder();
  if (!folder) {
    Diagnostic("Cannot make a folder for the DirectX runtime: %s.\n", DescribeSysError(files.LastError()).c_str());
    return false;
  }
  Diagnostic("The DirectX runtime is downloaded and set up in %s.\n", Utf8FromText(*folder).c_str());
  const StepEnd end =
      InstallIn(ctx, *folder, FileRequest(ServerFile::DirectX, installType, ReleaseOf(ctx.ports.manifest)));
  // What stays is said in the log, and does not stop the run; nothing is
  // removed through a folder that is a link.
  if (!IsLink(files, *folder, "clearing")) {
    RemoveFolder(files, ctx.ports.held, JoinPath(*folder, u"redist"));
    RemoveFolder(files, ctx.ports.held, *folder);
  }
  // The message comes last: once the user has seen it the program may end,
  // and the folder should be gone by then. A download that could not be
  // written failed in the runtime's folder, which the game folder's message
  // would not name.
  if (end.failedDownload) {
    ReportDownloadFailure(ctx, *end.failedDownload, IDS_UPDATE_FAILED);
  } else if (end.message) {
    ctx.end.Report(end.message);
  }
  return end.goOn;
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
  return InstallTheRuntime(ctx, run.m_nInstallType);
}

SetupOutcome RunDirectXSetup(const Ports& ports, const Text& folder) {
  IShell& shell = *ports.shell;
  IFileSystem& files = *ports.files;
  if (IsLink(files, folder, "entering")) return SetupOutcome::kRefused;

  // The updater runs elevated and the archive came over plain HTTP: only the
  // publisher's own setup program, from the extracted folder and by its full
  // path, may run, and what runs is what was checked. A relative name would
  // also find one in whatever the current directory was.
  const Text setup = JoinPath(folder, u"DXSETUP.exe");
  std::vector<std::unique_ptr<IFile>> held;
  if (!HoldSetup(ports, folder, &held)) return SetupOutcome::kRefused;
  const SignatureCheck check = shell.VerifySignature(setup);
  if (check != SignatureCheck::kValid) {
    const SysError why = shell.LastError();
    Diagnostic("DXSETUP.exe not run: %s%s%s.\n", Describe(check), why ? ": " : "",
               why ? DescribeSysError(why).c_str() : "");
    return SetupOutcome::kRefused;
  }

  // Gone before what is held is let go.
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

bool RemoveFolder(IFileSystem& files, const HeldFileWaits& waits, const Text& folder) {
  const std::optional<uint32_t> attributes = files.GetAttributes(folder);
  if (!attributes) return true;
  if (SaysLink(*attributes, "clearing", folder) || !(*attributes & kAttrDirectory)) return false;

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
    // A link among them goes as a name, never what it leads to. Subfolders
    // stay; deleting one is refused as deleting a held file is, so only
    // files are waited for.
    const std::optional<uint32_t> entry = files.GetAttributes(path);
    const bool file = entry && !(*entry & kAttrDirectory);
    const bool deleted = file ? WhileHeld(files, waits, "delete", path, [&] { return files.DeleteFile(path); })
                              : files.DeleteFile(path);
    if (!deleted) LogFileError(files, "delete", path);
  }
  // A program that has just ended (the setup program, one it started) may
  // still have the folder as its current one for a moment, as a scanner may
  // hold a file in it.
  if (!WhileHeld(files, waits, "remove", folder, [&] { return files.RemoveDirectory(folder); })) {
    LogFileError(files, "remove", folder);
  }
  return true;
}

}  // namespace netup

// The DirectX runtime step, where the run found the audio engine missing
// (runtime/probes.h): download the runtime's archive, check it, extract it,
// run its setup program behind the wait box and remove what was extracted.
//
// The setup program runs elevated and loads what stands beside it, so all
// of it happens in a folder made for the run that only administrators can
// change (IFileSystem::CreatePrivateFolder), not in the game folder, which
// other users often may; the archive, and the setup program and its DLLs,
// are held against writers from their check until they have been used;
// nothing the step creates, enters, lists or removes is followed through a
// link (a junction, a symbolic link).
#pragma once

#include "kit/run_context.h"
#include "net/requests.h"
#include "platform/files.h"
#include "platform/held_files.h"
#include "platform/text.h"

namespace netup {

// The step after its opening: true to go on.
bool InstallDirectX(RunContext& ctx, InstallType installType);

enum class SetupOutcome {
  kRan,         // the setup program ran to its end (its exit code unread)
  kNotStarted,  // the launch failed
  kRefused,     // DXSETUP.exe missing, its signature did not check out, or it could not be held
};

// Runs `folder`\DXSETUP.exe with "/silent" behind the wait box, with `folder`
// as the current directory while it runs; only a setup program signed by
// the runtime's publisher is started. It and the DLLs beside it are held so
// that nobody can change them from the signature check until the setup
// program has ended. A folder that is a link is not entered.
SetupOutcome RunDirectXSetup(const Ports& ports, const Text& folder);

// Deletes the files directly in `folder`, then the folder itself if that left
// it empty; subfolders stay. True when `folder` does not exist or once this
// was tried, false (and nothing deleted) when it names a file or a link,
// which is never followed. A file or the folder held for a moment is waited
// for.
bool RemoveFolder(IFileSystem& files, const HeldFileWaits& waits, const Text& folder);

}  // namespace netup

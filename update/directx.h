// The DirectX runtime step, where the run found the audio engine missing
// (update/probes.h): download the runtime's archive, extract it into the
// game folder, run its setup program behind the wait box and remove the
// extracted files.
#pragma once

#include "game/requests.h"
#include "update/run_context.h"
#include "platform/files.h"
#include "platform/text.h"

namespace netup {

// The step after its opening, in the game folder `installDir`: true to go on.
bool InstallDirectX(RunContext& ctx, const Text& installDir, InstallType installType);

enum class SetupOutcome {
  kRan,         // the setup program ran to its end (its exit code unread)
  kNotStarted,  // the launch failed
  kRefused,     // DXSETUP.exe missing, or its signature did not check out
};

// Runs `folder`\DXSETUP.exe with "/silent" behind the wait box, with `folder`
// as the current directory while it runs; only a setup program signed by
// the runtime's publisher is started.
SetupOutcome RunDirectXSetup(const Ports& ports, const Text& folder);

// Deletes the files directly in `folder`, then the folder itself if that left
// it empty; subfolders stay. True when `folder` does not exist or once this
// was tried, false (and nothing deleted) when it names a file.
bool RemoveFolder(IFileSystem& files, const Text& folder);

}  // namespace netup

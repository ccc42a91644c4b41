// The DirectX runtime step's parts below InstallDirectX: the setup program's
// run behind the wait box, and the removal of the extracted folder.
#pragma once

#include "platform/text.h"

namespace netup {

class IFileSystem;
class UpdateRun;

enum class SetupOutcome {
  kNotNeeded,   // pre-Vista, or the engine can be created: nothing was run
  kRan,         // the setup program ran to its end (its exit code unread)
  kNotStarted,  // the launch failed
  kRefused,     // DXSETUP.exe missing, or its signature did not check out
};

// Runs `folder`\DXSETUP.exe with "/silent" behind the wait box, with `folder`
// as the current directory while it runs, when the run's probes say the
// engine is missing; only a setup program signed by the runtime's publisher
// is started.
SetupOutcome RunDirectXSetup(UpdateRun& run, const Text& folder);

// Deletes the files directly in `folder`, then the folder itself if that left
// it empty; subfolders stay. True when `folder` does not exist or once this
// was tried, false (and nothing deleted) when it names a file.
bool RemoveFolder(IFileSystem& files, const Text& folder);

}  // namespace netup

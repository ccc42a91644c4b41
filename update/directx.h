// The DirectX runtime step, where the run found the audio engine missing:
// download the runtime's archive, check it, extract it, run its setup
// program behind the wait box and remove what was extracted; and the
// runtime probes that decide whether it runs. Without a probe port (a test
// that gives none) neither probe holds, and the run has no DirectX step.
//
// The setup program runs elevated and loads what stands beside it, so all
// of it happens in a folder made for the run that only administrators can
// change (IFileSystem::CreatePrivateFolder), not in the game folder, which
// other users often may; the archive, and the setup program and its DLLs,
// are held against writers from their check until they have been used;
// nothing the step creates, enters, lists or removes is followed through a
// link (a junction, a symbolic link).
#pragma once

#include <cstdint>

#include "net/held_files.h"
#include "platform/files.h"
#include "platform/probes.h"
#include "platform/text.h"
#include "update/step.h"

namespace netup {

// The step's share of the bar, in progress units.
constexpr uint64_t kDirectXBudget = 1211000;

bool IsVistaOrLater(IProbes* probes);
bool IsXAudio2Available(IProbes* probes);

// Vista or later, and no XAudio2 2.7 engine; the engine is asked only on
// Vista or later.
bool DirectXStepNeeded(IProbes* probes);

// The step's condition: what the inspection decided (m_bDirectXNeeded).
bool NeedsDirectX(const RunState& run);

// The step: true to go on.
bool InstallDirectX(const PlannedStep& step, RunState& run, RunContext& ctx);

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

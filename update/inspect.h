// Installation inspection: which installation is in the game folder, whether
// it can be updated, and how many progress units the whole run will take.
#pragma once

#include <cstdint>
#include <optional>

#include "game/install_types.h"
#include "platform/files.h"
#include "platform/text.h"
#include "update/run_context.h"
#include "update/step.h"

namespace netup {

// The byte sum of scripts.rsc that marks the one content that makes type 3.
constexpr uint32_t kType3ScriptsSum = 20090685;

// The unsigned 32-bit sum of the file's bytes, read in 1024-byte pieces from
// a handle opened without sharing. False when the file cannot be opened, or
// when a read fails part-way: a partial sum could choose the wrong variant
// of the executables.
bool GetFileByteSum(IFileSystem& files, const Text& path, uint32_t* sum);

enum class TypeRules {
  kUpdate,      // a folder without voices.rsc (and without the voices folder) is a minimum install: refused
  kFolderAlone, // the check and the repair: a missing voices.rsc is one of the files they look at
};

// The installation type from what the folder holds; nullopt, with the
// refusal reported, for unreadable scripts (and for a minimum install by
// the update's rules).
std::optional<InstallType> InstallTypeOf(RunContext& ctx, const Text& folder, TypeRules rules);

// The step: the version test (m_nInstalledVersion), the installation type
// (m_nInstallType) and whether the DirectX step runs; false, with the
// refusal reported, for a folder that cannot be updated.
bool InspectInstallation(const PlannedStep& step, RunState& run, RunContext& ctx);

}  // namespace netup

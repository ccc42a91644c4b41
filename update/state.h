// The run's state: what its steps find out and leave for the steps after
// them, as one value. The worker alone writes and reads it. The bar's
// position, step end and total are the progress meter's (run_context.h).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "game/install_types.h"
#include "game/manifest.h"
#include "platform/text.h"
#include "update/version.h"

namespace netup {

enum class FileState {
  kNewVersion,
  kOldVersion,  // the base version's file (or its absence, where it had none): the update's step applies
  kDiffers,     // neither: a file damaged or changed
  kMissing,
  kUnreadable,  // still held by another program, or refused, after the waits: not judged, so not replaced
};

// What the check found of one game file.
struct FileVerdict {
  const GameFileEntry* file;
  FileState state;
  // Of a file of the new version's size that differs, where the manifest
  // states its blocks: those that differ, which the repair heals.
  std::optional<std::vector<uint32_t>> damagedBlocks = std::nullopt;
};

struct RunState {
  Text m_strInstallDir;
  InstallType m_nInstallType = InstallType::kWithoutMusic;
  PackedVersion m_nInstalledVersion = 0;
  // Whether the DirectX step runs: the probes are asked once.
  bool m_bDirectXNeeded = false;
  // What the check found of each game file of the type, in the order of
  // their steps.
  std::vector<FileVerdict> m_verdicts;
  // The repair: whether anything must come from the server, and the files
  // it could not bring back (as the check found them).
  bool m_bRepairDownloads = false;
  std::vector<FileVerdict> m_unrepaired;
  // The update: a file that it patched is not the new version.
  bool m_bFilesDiffer = false;
};

}  // namespace netup

// The check of the game files against the new version: what each file of
// an installation type's update is (the new version, the old one, neither,
// or not there), judged by its size and SHA-256 against the digests built
// in with the content manifest; the check's steps and its end, and what the
// repair takes from them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "game/install_types.h"
#include "game/manifest.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "update/step.h"

namespace netup {

// "new version", "old version", "differs", "missing", "cannot be read": the
// words of the table.
const char* FileStateWord(FileState state);

// "NAME: word" for each of `verdicts`, a line each: the table the check and
// the repair end with.
Text VerdictTable(const std::vector<FileVerdict>& verdicts);

// What a file is, from what stands in the folder: nothing (nullopt), or its
// size and digest; `digest` null when the size alone settles it.
FileState JudgeFile(const GameFileEntry& file, std::optional<uint64_t> size, const Sha256Digest* digest);

// Whether `size` could be either version of the file, so that only its
// digest can tell.
bool SizeCouldMatch(const GameFileEntry& file, uint64_t size);

// The request that brings `file` back whole, when the release publishes it
// and the manifest lists it as that very file; null otherwise.
const ManifestEntry* WholeCopy(const ContentManifest* manifest, const GameFileEntry& file);

// "; /repair can bring it back" for a refusal's log line, when the manifest
// can bring `name` back whole for `type`; else empty.
const char* RepairHint(const ContentManifest* manifest, InstallType type, TextView name);

// The type from the folder alone (the version test is what a damaged
// installation may fail), refused where the build knows no game files or
// the folder holds none of them; with `askDirectX`, whether the DirectX step
// runs, as the update would decide it.
bool IdentifyFromFolder(RunState& run, RunContext& ctx, bool askDirectX);

// A game file as the check finds it: nothing (no size), or its size, and
// open unless it cannot be read (`unreadable`, once a hold was waited out).
struct OpenedFile {
  const GameFileEntry* file;
  std::unique_ptr<IFile> handle;
  std::optional<uint64_t> size;
  bool unreadable = false;
};

// Every game file of the run's type, opened first, so that the bar can be
// sized by what there is to hash.
std::vector<OpenedFile> OpenGameFiles(const RunState& run, RunContext& ctx);
// The bytes that the check will hash of them.
uint64_t BytesToHash(const std::vector<OpenedFile>& opened);
// Each file hashed, with the bar over its bytes, and judged: m_verdicts.
void JudgeGameFiles(std::vector<OpenedFile>& opened, RunState& run, RunContext& ctx);

// The check's steps: the type from the folder, and every game file of the
// type hashed and judged.
bool IdentifyInstallation(const PlannedStep& step, RunState& run, RunContext& ctx);
bool CheckGameFiles(const PlannedStep& step, RunState& run, RunContext& ctx);

// The check's end: the table of what each file is.
void ReportVerdicts(RunState& run, RunContext& ctx);

}  // namespace netup

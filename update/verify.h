// The game files against the new version: what each file of an installation
// type's update is (the new version, the old one, neither, or not there),
// judged by its size and SHA-256 against the digests built in with the
// content manifest; and whether the release can bring a file back whole.
#pragma once

#include <cstdint>
#include <optional>

#include "game/manifest.h"
#include "game/requests.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace netup {

enum class FileState {
  kNewVersion,
  kOldVersion,  // the base version's file (or its absence, where it had none): the update's step applies
  kDiffers,     // neither: a file damaged or changed, or one that cannot be read
  kMissing,
};

// "new version", "old version", "differs", "missing": the words of the table.
const char* FileStateWord(FileState state);

struct FileVerdict {
  const GameFileEntry* file;
  FileState state;
};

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

}  // namespace netup

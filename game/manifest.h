// The content manifest: the size and SHA-256 digest of every file the
// updater can ask the server for, known when the updater is built (it brings
// the game to one fixed version). A download is taken only if it matches.
// The programs hand the run the built-in one, tests a manifest of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "game/install_types.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace netup {

// A file that the game folder keeps as it came (a whole resource file,
// music.rsc, the programs) is also stated block by block, so that a damaged
// copy can be healed from the blocks that differ. A mebibyte: the stores
// players know check and fetch in pieces of about that size; a smaller block
// would fetch less for one flipped byte but cost the build 32 bytes more per
// block, a larger one the other way round.
constexpr uint32_t kBlockBytes = 1 << 20;

struct ManifestEntry {
  const char16_t* request;  // the server path with its query, as FileRequest gives it
  uint64_t size;
  Sha256Digest sha256;
  // The SHA-256 of each block of `blockBytes` (the last one shorter), 32
  // bytes each, one after the other; null: not stated.
  const uint8_t* blockDigests = nullptr;
  uint32_t blockBytes = 0;

  bool HasBlocks() const { return blockDigests != nullptr && blockBytes != 0; }
};

// How many blocks of `blockBytes` a file of `size` bytes has.
constexpr uint64_t BlockCount(uint64_t size, uint32_t blockBytes) { return (size + blockBytes - 1) / blockBytes; }


// What the release knows of the version a game file had before the update.
enum class OldVersion : uint8_t {
  Known,    // its size and digest are those of the base version's file
  Absent,   // the base version has no such file (music.rsc, in type 0)
  Unknown,  // the release was made without the base version's copy
};

// A file that the update of one installation type leaves in the game folder:
// as the new version has it, as the base version had it, and the request
// that brings it whole.
struct GameFileEntry {
  InstallType installType;       // which also picks the variant
  const char16_t* name;          // in the game folder: u"vrnwin.exe"
  uint64_t size;                 // the new version's
  Sha256Digest sha256;
  OldVersion old;
  uint64_t oldSize;              // OldVersion::Known only
  Sha256Digest oldSha256;
  const char16_t* wholeRequest;  // a request of the manifest; null: the release has no whole copy
};

// The release of a manifest that names none: the first, whose requests
// carry "v=1".
constexpr uint32_t kFirstRelease = 1;

struct ContentManifest {
  const ManifestEntry* entries;
  size_t count;
  // Takes every download as it comes (builds made without a manifest on
  // purpose, and transfer tests).
  bool acceptUnverified;
  // Every installation type's files, each type's in the order of its
  // update's steps. None in a build without a manifest, nor from a manifest
  // written before netup-publish stated them.
  const GameFileEntry* gameFiles = nullptr;
  size_t gameFileCount = 0;
  // The release of the server's content that the manifest was made from:
  // its number, which every file request carries ("v=2"), and its identity,
  // the digest of its requests that the server's contact reply names
  // (16 hex digits; empty in a manifest written before releases had one).
  uint32_t release = kFirstRelease;
  const char* releaseId = "";

  // The entry for `request`; null when the manifest has none.
  const ManifestEntry* Find(TextView request) const;

  // Whether the game files are known at all: every type's update produces some.
  bool HasGameFiles() const { return gameFileCount != 0; }
  // The files that the update of `installType` produces; empty when the
  // manifest states none (or for a type there is not).
  std::vector<const GameFileEntry*> GameFiles(InstallType installType) const;
  // That type's entry for `name` (as in the game folder, exactly); null when
  // its update does not produce it.
  const GameFileEntry* FindGameFile(InstallType installType, TextView name) const;
};

// The release whose requests a run sends: the manifest's, or the first
// without one.
inline uint32_t ReleaseOf(const ContentManifest* manifest) { return manifest ? manifest->release : kFirstRelease; }

// The manifest this updater was built with (generated from the build's
// NETUP_CONTENT_MANIFEST file into the netup_manifest library, which only
// the programs that run updates link).
const ContentManifest& BuiltInManifest();

// Accepts every download unchecked.
extern const ContentManifest kUnverifiedDownloads;

// "f0e1...": 64 lowercase hex digits.
std::string HexDigest(const Sha256Digest& digest);

}  // namespace netup

/*
 * Answers lookups by scanning the manifest's tables from the front, and spells digests as hex. The
 * pointers returned lead into those tables and last only as long.
 */
#include "game/manifest.h"

#include <string>

namespace netup {

const ContentManifest kUnverifiedDownloads{nullptr, 0, true};

const ManifestEntry* ContentManifest::Find(TextView request) const {
  for (size_t i = 0; i < count; ++i) {
    // The whole text must match, query included: a request with "v=2" does not find an entry
    // stated with "v=1".
    if (request == entries[i].request) return &entries[i];
  }
  return nullptr;
}

std::vector<const GameFileEntry*> ContentManifest::GameFiles(InstallType installType) const {
  std::vector<const GameFileEntry*> files;
  for (size_t i = 0; i < gameFileCount; ++i) {
    if (gameFiles[i].installType == installType) files.push_back(&gameFiles[i]);
  }
  return files;
}

const GameFileEntry* ContentManifest::FindGameFile(InstallType installType, TextView name) const {
  for (size_t i = 0; i < gameFileCount; ++i) {
    if (gameFiles[i].installType == installType && name == gameFiles[i].name) return &gameFiles[i];
  }
  return nullptr;
}

std::string HexDigest(const Sha256Digest& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : digest) {
    // High half first: 0xf0 gives "f0".
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return hex;
}

}  // namespace netup

// The content manifest: the size and SHA-256 digest of every file the
// updater can ask the server for, known when the updater is built (it brings
// the game to one fixed version). A download is taken only if it matches.
// A port like the others: the programs hand the run the built-in one, tests
// a manifest of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/sha256.h"
#include "platform/text.h"

namespace netup {

struct ManifestEntry {
  const char16_t* request;  // the server path with its query, as FileRequest gives it
  uint64_t size;
  Sha256Digest sha256;
};

struct ContentManifest {
  const ManifestEntry* entries;
  size_t count;
  // Takes every download as it comes (builds made without a manifest on
  // purpose, and transfer tests).
  bool acceptUnverified;

  // The entry for `request`; null when the manifest has none.
  const ManifestEntry* Find(TextView request) const;
};

// The manifest this updater was built with (generated from the build's
// NETUP_CONTENT_MANIFEST file into the netup_manifest library, which only
// the programs that run updates link).
const ContentManifest& BuiltInManifest();

// Accepts every download unchecked.
extern const ContentManifest kUnverifiedDownloads;

// "f0e1...": 64 lowercase hex digits.
std::string HexDigest(const Sha256Digest& digest);

}  // namespace netup

// What the publisher's tools ask of paths beyond the file port: where a path
// really leads, so that no output of theirs is ever one of their inputs
// (through a link, another name of the same file, a folder above it); a swap
// of two folders in one step, where the system has one; and a path as the
// system shows it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/text.h"

namespace netup {

// An existing file or folder, whatever name leads to it: the device and inode
// (POSIX), the volume serial number and file index (Win32).
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity& o) const { return volume == o.volume && index == o.index; }
};

struct PathIdentity {
  // True when chain[0] is what the path names; false when the path does not
  // exist (a dangling link included) and chain[0] is the nearest existing
  // folder above it.
  bool exists = false;
  // chain[0] and every folder above it on the path the system resolves
  // (links followed), up to the root.
  std::vector<FileIdentity> chain;
};

// False, with the port's code (platform/errors.h) in *error, when not even a
// folder above `path` exists or it cannot be examined.
bool IdentifyPath(const Text& path, PathIdentity* identity, uint32_t* error);

// Swaps two existing folders in one atomic step, so that neither name is ever
// missing. False, with nothing changed, where the system or the file system
// has no such step (Win32 has none); the caller then renames.
bool ExchangeFolders(const Text& a, const Text& b);

// A path for messages, UTF-8 with the system's separators.
std::string DisplayPath(const Text& path);

}  // namespace netup

// The DirectX runtime's archive as netup-publish takes it: a zip archive
// whose central directory lists redist/DXSETUP.exe and nothing that is not
// directly in redist/. The updater extracts it into the game folder, runs
// redist\DXSETUP.exe and removes redist\ one level deep, so an entry anywhere
// else would be left behind in the player's game folder.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"
#include "platform/text.h"

namespace netup {

// False, with `why` in English, when `path` is not a regular file holding
// such an archive: no zip at all, a ZIP64 or split archive, a central
// directory that does not fit the file, an entry outside redist\ or deeper
// in it, or no redist/DXSETUP.exe.
bool CheckRuntimeArchive(IFileSystem& files, const Text& path, std::string* why);

// Where the central directory says an entry's bytes are.
struct ArchiveEntry {
  uint16_t method = 0;  // 0 stored, 8 deflated
  uint32_t crc32 = 0;
  uint32_t compressedSize = 0;
  uint32_t size = 0;
  uint32_t localHeaderOffset = 0;
};

// CheckRuntimeArchive, and the entry of redist/DXSETUP.exe when it passes.
bool FindRuntimeSetup(IFileSystem& files, const Text& path, ArchiveEntry* setup, std::string* why);

}  // namespace netup

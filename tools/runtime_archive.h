// The DirectX runtime's archive as netup-publish takes it: a zip archive
// whose central directory lists redist/DXSETUP.exe and nothing that is not
// directly in redist/. The updater extracts it into the game folder, runs
// redist\DXSETUP.exe and removes redist\ one level deep, so an entry anywhere
// else would be left behind in the player's game folder.
#pragma once

#include <string>

#include "platform/files.h"
#include "platform/text.h"

namespace netup {

// False, with `why` in English, when `path` is not a regular file holding
// such an archive: no zip at all, a ZIP64 or split archive, a central
// directory that does not fit the file, an entry outside redist\ or deeper
// in it, or no redist/DXSETUP.exe.
bool CheckRuntimeArchive(IFileSystem& files, const Text& path, std::string* why);

}  // namespace netup

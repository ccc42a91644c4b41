// Helpers shared by the POSIX ports.
#pragma once

#include <cstdint>
#include <string>

#include "platform/text.h"

namespace netup {

// A program path ("dir\name") as a POSIX path in UTF-8 ("dir/name").
std::string PosixPath(const Text& path);
// PosixPath, with each component that is not there by its own name found
// whatever its letter case (ASCII), as Wine finds a Windows program's files:
// a game copied from a CD or a FAT disk has "VRNWIN.EXE", and the run works
// on it under that name, never beside it. A name that stands as written
// wins; of several that differ only in case, the first in byte order; a
// name that is not there in any case stays as written (a file to be made).
std::string FoundPath(const Text& path);
// errno to the program's error codes (platform/errors.h).
uint32_t TranslateErrno(int e);

}  // namespace netup

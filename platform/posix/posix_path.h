// Helpers shared by the POSIX ports.
#pragma once

#include <cstdint>
#include <string>

#include "platform/text.h"

namespace netup {

// A program path ("dir\name") as a POSIX path in UTF-8 ("dir/name").
std::string PosixPath(const Text& path);
// errno to the program's error codes (platform/errors.h).
uint32_t TranslateErrno(int e);

}  // namespace netup

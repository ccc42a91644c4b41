// rsctool: the publisher's tool for resource files and patches (list, pack,
// unpack, diff, apply). The commands live here, apart from main(), so that
// tests run them over any file system.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace netup {

// `args` are the arguments after the program name. Results go to `out`,
// errors to `err`. Returns the exit code: 0 on success, 1 on any failure.
int RunRsctool(IFileSystem& files, const std::vector<Text>& args, std::ostream& out, std::ostream& err);

// CRC-32 (the IEEE polynomial, as zip and PNG use), continued from `crc`.
uint32_t Crc32(uint32_t crc, const unsigned char* data, size_t size);

}  // namespace netup

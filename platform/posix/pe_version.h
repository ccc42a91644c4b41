// Our reader of the version resource of PE files (PE32 and PE32+): finds the
// fixed file version that GetFileVersionInfoW and VerQueryValueW(L"\\")
// report on Windows. Every offset and length in the file is checked before
// it is used, so a malformed or hostile file gives "no version information"
// and is never read outside its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/version_info.h"

namespace netup {

// Bytes of a file at given offsets: false when not all of [offset, offset+n)
// is there.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual bool ReadAt(uint64_t offset, void* out, size_t n) const = 0;
};

std::optional<FixedFileVersion> ReadPeFileVersion(const ByteSource& file);
std::optional<FixedFileVersion> ReadPeFileVersion(const uint8_t* data, size_t size);

}  // namespace netup

// libFuzzer target for our PE version reader: any bytes at all must give
// "none" or a version, without reading outside them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/posix/pe_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);  // exactly `size` bytes, so ASan sees any overread
  (void)netup::ReadPeFileVersion(copy.data(), copy.size());
  return 0;
}

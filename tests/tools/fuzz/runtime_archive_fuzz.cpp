// libFuzzer target for netup-publish's check of the runtime archive (the
// publisher's --runtime zip): its end record and central directory, from any
// bytes at all, over the in-memory file port. The archive is taken, or
// refused with a reason, and nothing outside what was read is looked at.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/support/memory_files.h"
#include "tools/runtime_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  netup::test::MemoryFileSystem files;
  files.files[u"dxredist.zip"].assign(data, data + size);
  std::string why;
  const bool taken = netup::CheckRuntimeArchive(files, u"dxredist.zip", &why);
  if (taken != why.empty()) std::abort();  // a refusal says why; a taken archive has nothing to say
  return 0;
}

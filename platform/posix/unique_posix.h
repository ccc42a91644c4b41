// The POSIX handles, as owning types (platform/unique.h).
#pragma once

#include <dirent.h>
#include <unistd.h>

#include "platform/unique.h"

namespace netup {

struct FdTraits {
  using Handle = int;
  // Descriptor 0 is a real one, so -1 marks an empty handle.
  static int Invalid() { return -1; }
  static void Close(int fd) { ::close(fd); }
};
using UniqueFd = Unique<FdTraits>;

struct DirTraits {
  using Handle = DIR*;
  static DIR* Invalid() { return nullptr; }
  // closedir() also closes the stream's descriptor: no UniqueFd may own that too.
  static void Close(DIR* d) { ::closedir(d); }
};
using UniqueDir = Unique<DirTraits>;

}  // namespace netup

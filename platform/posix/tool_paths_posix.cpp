// POSIX paths for the tools.
#include "platform/posix/posix_path.h"
#include "platform/tool_paths.h"

namespace netup {

std::string DisplayPath(const Text& path) { return PosixPath(path); }

}  // namespace netup

// Win32 paths for the tools.
#include "platform/tool_paths.h"

namespace netup {

std::string DisplayPath(const Text& path) {
  Text shown = path;
  for (char16_t& c : shown) if (c == u'/') c = u'\\';
  return Utf8FromText(shown);
}

}  // namespace netup

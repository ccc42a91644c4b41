// What the publisher's tools ask of paths beyond the file port: a path as
// the system shows it.
#pragma once

#include <string>

#include "platform/text.h"

namespace netup {

// A path for messages, UTF-8 with the system's separators.
std::string DisplayPath(const Text& path);

}  // namespace netup

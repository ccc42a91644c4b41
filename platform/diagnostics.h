// Diagnostic lines: printf-style, on standard output, for whoever redirects
// it; never shown to the user. Flushed at once so that they keep their order
// with the rest.
#pragma once

#include <cstdio>

namespace netup {

template <typename... Args>
void Diagnostic(const char* format, Args... args) {
  std::printf(format, args...);
  std::fflush(stdout);
}
inline void Diagnostic(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
}

}  // namespace netup

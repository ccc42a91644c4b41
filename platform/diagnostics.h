// Diagnostic lines: printf-style, on standard output for whoever redirects
// it (flushed at once, so that they keep their order with the rest), and in
// the support log, where a player can find them. They carry what servers
// and files said: both copies are escaped (PrintableText).
#pragma once

#include <cstdio>
#include <string>

#include "platform/log.h"

namespace netup {

inline void Diagnostic(const char* line) {
  std::fputs(PrintableText(line, true).c_str(), stdout);
  std::fflush(stdout);
  LogLine(line);
}

template <typename... Args>
void Diagnostic(const char* format, Args... args) {
  char buffer[1024];
  std::snprintf(buffer, sizeof buffer, format, args...);
  Diagnostic(static_cast<const char*>(buffer));
}

}  // namespace netup

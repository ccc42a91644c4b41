// The support log as the end-to-end tests read it back (the Windows build
// ends its lines with CR LF).
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace netup::test {

// The log's lines without their timestamps.
inline std::vector<std::string> LogLines(const std::filesystem::path& log) {
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string l; std::getline(in, l);) {
    while (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l.size() > 25 ? l.substr(25) : l);
  }
  return lines;
}

inline bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

// The line of a run stopped during `request` ("GET vrn/netup.php?..."):
// the bytes received and kept in the part; false when there is none.
inline bool InFlight(const std::vector<std::string>& lines, const std::string& request, unsigned long long* received,
                     unsigned long long* kept) {
  const std::string prefix = "In flight when stopped: " + request + ": ";
  for (const std::string& l : lines) {
    if (l.rfind(prefix, 0) != 0) continue;
    char tail[16] = {};
    return std::sscanf(l.c_str() + prefix.size(), "%llu bytes received, %llu kept in the par%15s", received, kept, tail) == 3 &&
           std::string(tail) == "t";
  }
  return false;
}

}  // namespace netup::test

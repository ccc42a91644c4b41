// The support log as the end-to-end tests read it back (the Windows build
// ends its lines with CR LF).
#pragma once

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

}  // namespace netup::test

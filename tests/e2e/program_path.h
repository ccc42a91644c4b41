// Where the tests find the programs of this build.
#pragma once

#include <string>

namespace netup::test {

#ifdef _WIN32
// NETUP_BIN_DIR is a Linux path; Wine shows the Linux root as drive Z:.
inline std::wstring ProgramPath(const std::wstring& name) {
  std::string dir = NETUP_BIN_DIR;
  std::wstring w = L"Z:";
  for (char c : dir) w.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
  return w + L"\\" + name;
}
#else
inline std::string ProgramPath(const std::string& name) { return std::string(NETUP_BIN_DIR) + "/" + name; }
#endif

}  // namespace netup::test

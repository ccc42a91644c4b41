// Another program holding a file of the game folder without sharing
// (tests/e2e/hold_file.cpp): started by a test, ended with it.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "game_folder.h"
#include "program_path.h"
#include "subprocess.h"

namespace netup::test {

class FileHolder {
 public:
  // Holds `file` for `ms` each time it has been written (0: holds it for good).
  FileHolder(const fs::path& file, DWORD ms)
      : report_(Fresh(LanePath("holds.txt"))),
        program_(ProgramPath(L"hold_file.exe"),
                 L"\"" + file.wstring() + L"\" " + std::to_wstring(ms) + L" \"" + report_.wstring() + L"\"",
                 /*windowless=*/true) {}

  bool started() const { return program_.started(); }
  // The holds begun so far.
  unsigned Holds() const {
    const std::string text = ReadAll(report_);
    return text.empty() ? 0 : static_cast<unsigned>(std::stoul(text));
  }
  bool WaitForHolds(unsigned n) const {
    for (int i = 0; i < 500 && Holds() < n; ++i) ::Sleep(20);
    return Holds() >= n;
  }

 private:
  static fs::path Fresh(const fs::path& p) {
    fs::remove(p);
    return p;
  }
  fs::path report_;
  ChildProcess program_;  // ended with the holder
};

}  // namespace netup::test

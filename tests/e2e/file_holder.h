// Another program holding a file of the game folder without sharing
// (tests/e2e/hold_file.cpp): started by a test, ended with it.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "game_folder.h"
#include "program_path.h"

namespace netup::test {

class FileHolder {
 public:
  // Holds `file` for `ms` each time it has been written (0: holds it for good).
  FileHolder(const fs::path& file, DWORD ms) : report_(LanePath("holds.txt")) {
    fs::remove(report_);
    std::wstring line = L"\"" + ProgramPath(L"hold_file.exe") + L"\" \"" + file.wstring() + L"\" " +
                        std::to_wstring(ms) + L" \"" + report_.wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi_))
      ::CloseHandle(pi_.hThread);
  }
  ~FileHolder() {
    if (!pi_.hProcess) return;
    ::TerminateProcess(pi_.hProcess, 0);
    ::WaitForSingleObject(pi_.hProcess, 5000);
    ::CloseHandle(pi_.hProcess);
  }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  bool started() const { return pi_.hProcess != nullptr; }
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
  fs::path report_;
  PROCESS_INFORMATION pi_{};
};

}  // namespace netup::test

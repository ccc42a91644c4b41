// A small Win32 UI driver for end-to-end tests: starts a program, finds its
// windows by caption, reads and presses their controls, reads and dismisses
// message boxes, and waits for the process to end.
#pragma once

#include <windows.h>

#include <string>

namespace netup::e2e {

class UiDriver {
 public:
  UiDriver() = default;
  ~UiDriver();  // ends the program if it still runs
  UiDriver(const UiDriver&) = delete;
  UiDriver& operator=(const UiDriver&) = delete;

  // Starts `exe` with `args` (appended to the quoted program path), in `cwd`
  // (or the current folder). False if the process could not be created.
  bool Launch(const std::wstring& exe, const std::wstring& args = L"", const std::wstring& cwd = L"");

  // A visible top-level window of the program with this caption, within
  // `timeoutMs`; null if none came.
  HWND WaitWindow(const std::wstring& caption, DWORD timeoutMs = 10000) const;
  // The same, but without waiting.
  HWND FindWindowOf(const std::wstring& caption) const;

  static std::wstring Text(HWND window);
  static std::wstring ControlText(HWND dialog, int id) { return Text(::GetDlgItem(dialog, id)); }
  static bool Enabled(HWND dialog, int id) { return ::IsWindowEnabled(::GetDlgItem(dialog, id)) != FALSE; }
  static int ProgressPos(HWND dialog, int id);

  // BM_CLICK on a button of the dialog (as a mouse click would), posted.
  static void Click(HWND dialog, int id);
  // A key press and release (WM_KEYDOWN/WM_KEYUP) posted to the control that
  // has the keyboard focus in the window's thread, or to the window itself.
  static void PressKey(HWND window, UINT vk);
  // WM_CLOSE, as the close box sends.
  static void Close(HWND window) { ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0); }

  // The text of a message box (its static control, id 0xFFFF).
  static std::wstring MessageBoxText(HWND box) { return ControlText(box, 0xFFFF); }
  // True when the message box has one button, OK, and no icon.
  static bool MessageBoxIsPlainOk(HWND box);

  // Polls `condition` every 20 ms until it holds or `timeoutMs` passes.
  template <typename F>
  static bool WaitFor(F condition, DWORD timeoutMs = 10000) {
    DWORD start = ::GetTickCount();
    while (!condition()) {
      if (::GetTickCount() - start > timeoutMs) return false;
      ::Sleep(20);
    }
    return true;
  }

  // Waits for the program to end; its exit code, or -1000 on time-out.
  long WaitExit(DWORD timeoutMs = 10000);
  bool Running() const;
  DWORD ProcessId() const { return pi_.dwProcessId; }

 private:
  PROCESS_INFORMATION pi_{};
};

}  // namespace netup::e2e

/*
 * Starts one program and works its windows from outside by window messages. Launch fills the
 * process information that the rest leans on: the process id picks out this program's windows, and
 * the process handle tells whether it still runs. A window found that way is handed to the static
 * helpers, which keep no state. Launch comes first, and once per driver, since there is room for
 * one process only.
 */
#include "ui_driver.h"

#include <commctrl.h>

#include <vector>

namespace netup::e2e {

UiDriver::~UiDriver() {
  if (pi_.hProcess) {
    // TerminateProcess returns before the process is gone; the wait below gives it up to 5 seconds
    // to end.
    if (Running()) ::TerminateProcess(pi_.hProcess, 999);
    ::WaitForSingleObject(pi_.hProcess, 5000);
    ::CloseHandle(pi_.hProcess);
    ::CloseHandle(pi_.hThread);
  }
}

bool UiDriver::Launch(const std::wstring& exe, const std::wstring& args, const std::wstring& cwd) {
  std::wstring line = L"\"" + exe + L"\"";
  if (!args.empty()) line += L" " + args;
  // CreateProcessW may write into its command line, so it gets a mutable, null-terminated copy.
  std::vector<wchar_t> buf(line.begin(), line.end());
  buf.push_back(0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  return ::CreateProcessW(exe.c_str(), buf.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          cwd.empty() ? nullptr : cwd.c_str(), &si, &pi_) != FALSE;
}

namespace {
struct FindData {
  DWORD pid;
  const std::wstring* caption;
  HWND found;
};

BOOL CALLBACK FindProc(HWND hwnd, LPARAM lp) {
  auto* d = reinterpret_cast<FindData*>(lp);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(hwnd, &pid);
  // Comes before the caption check, because reading a caption sends a message and could block on a
  // hung window of another program.
  if (pid != d->pid || !::IsWindowVisible(hwnd)) return TRUE;
  if (UiDriver::Text(hwnd) != *d->caption) return TRUE;
  d->found = hwnd;
  return FALSE;
}
}  // namespace

HWND UiDriver::FindWindowOf(const std::wstring& caption) const {
  FindData d{pi_.dwProcessId, &caption, nullptr};
  ::EnumWindows(&FindProc, reinterpret_cast<LPARAM>(&d));
  return d.found;
}

HWND UiDriver::WaitWindow(const std::wstring& caption, DWORD timeoutMs) const {
  HWND found = nullptr;
  WaitFor([&] { return (found = FindWindowOf(caption)) != nullptr; }, timeoutMs);
  return found;
}

std::wstring UiDriver::Text(HWND window) {
  if (!window) return L"<no window>";
  // WM_GETTEXT also reads controls of another process, which GetWindowTextW does not. The reported
  // length can be too high, so the string is cut to the count really copied, which also drops the
  // null.
  LRESULT n = ::SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  LRESULT got = ::SendMessageW(window, WM_GETTEXT, s.size(), reinterpret_cast<LPARAM>(&s[0]));
  s.resize(static_cast<size_t>(got));
  return s;
}

int UiDriver::ProgressPos(HWND dialog, int id) {
  return static_cast<int>(::SendMessageW(::GetDlgItem(dialog, id), PBM_GETPOS, 0, 0));
}

// Posted, not sent: a click that opens a modal box would otherwise hold the
// driver until the box closes.
void UiDriver::Click(HWND dialog, int id) { ::PostMessageW(::GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

void UiDriver::PressKey(HWND window, UINT vk) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  DWORD tid = ::GetWindowThreadProcessId(window, nullptr);
  HWND target = window;
  if (::GetGUIThreadInfo(tid, &info) && info.hwndFocus) target = info.hwndFocus;
  // The scan code goes into lParam from bit 16, above a repeat count of 1. Enter, scan code 0x1C,
  // gives 0x001C0001 for the press; the release adds bits 30 and 31, giving 0xC01C0001.
  UINT scan = ::MapVirtualKeyW(vk, 0);
  ::PostMessageW(target, WM_KEYDOWN, vk, 1 | (scan << 16));
  ::PostMessageW(target, WM_KEYUP, vk, 1 | (scan << 16) | (1u << 30) | (1u << 31));
}

bool UiDriver::MessageBoxIsPlainOk(HWND box) {
  int buttons = 0;
  bool icon = false;
  for (HWND c = ::GetWindow(box, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
    wchar_t cls[32] = {};
    ::GetClassNameW(c, cls, 32);
    LONG style = ::GetWindowLongW(c, GWL_STYLE);
    if (lstrcmpiW(cls, L"Button") == 0 && ::IsWindowVisible(c)) ++buttons;
    if (lstrcmpiW(cls, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON && ::IsWindowVisible(c) &&
        ::SendMessageW(c, STM_GETICON, 0, 0) != 0)
      icon = true;
  }
  return buttons == 1 && ::GetDlgItem(box, IDOK) && !icon;
}

bool UiDriver::Running() const {
  return pi_.hProcess && ::WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT;
}

long UiDriver::WaitExit(DWORD timeoutMs) {
  // A driver that launched nothing also gives -1000, at once.
  if (!pi_.hProcess || ::WaitForSingleObject(pi_.hProcess, timeoutMs) != WAIT_OBJECT_0) return -1000;
  DWORD code = 0;
  ::GetExitCodeProcess(pi_.hProcess, &code);
  return static_cast<long>(code);
}

}  // namespace netup::e2e

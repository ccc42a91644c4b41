/*
 * Answers Windows' end-of-session messages from a hidden window on its own thread. WatchSessionEnd
 * passes that thread a Watch and blocks until the window exists or has failed; from then on the
 * window procedure finds the Watch through the window's user data.
 */
#include "platform/win32/session_end_win32.h"

#include <windows.h>
#include <process.h>

#include <cstdint>
#include <string>

#include "platform/log.h"
#include "platform/text.h"
#include "platform/win32/unique.h"

namespace netup {
namespace {

struct Watch {
  std::wstring reason;
  std::string reasonForTheLog;
  void (*onEnd)(const char*);
  HANDLE ready;  // set once the window is made (or could not be)
  bool made = false;
};

LRESULT CALLBACK SessionWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* watch = reinterpret_cast<Watch*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages sent during CreateWindowExW arrive before the user data is set, so watch is still
  // null and they get the default handling.
  if (msg == WM_QUERYENDSESSION && watch) {
    ::ShutdownBlockReasonCreate(hwnd, watch->reason.c_str());
    LogEvent("%s asked; told no: %s", SessionEnding(lParam), watch->reasonForTheLog.c_str());
    return FALSE;
  }
  // A zero wParam means the session goes on after all, so onEnd is not called.
  if (msg == WM_ENDSESSION && wParam && watch) {
    watch->onEnd(SessionEnding(lParam));
    ::Sleep(INFINITE);  // Windows would end the process under the log's last lines
  }
  return ::DefWindowProcW(hwnd, msg, wParam, lParam);
}

void SessionThread(void* arg) {
  auto* watch = static_cast<Watch*>(arg);
  WNDCLASSW wc{};
  wc.lpfnWndProc = &SessionWindowProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  // The name can be registered only once per process, so a second WatchSessionEnd returns false.
  wc.lpszClassName = L"VarnholtNetUpdaterSession";
  // Top-level, never shown: a message-only window is not asked.
  HWND hwnd = ::RegisterClassW(&wc) ? ::CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                                        nullptr, wc.hInstance, nullptr)
                                    : nullptr;
  if (hwnd) ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(watch));
  // Stored before the event is set, because the waiting caller reads it right after.
  watch->made = hwnd != nullptr;
  ::SetEvent(watch->ready);
  if (!hwnd) return;
  MSG m;
  while (::GetMessageW(&m, nullptr, 0, 0) > 0) ::DispatchMessageW(&m);
}

}  // namespace

const char* SessionEnding(LPARAM lParam) {
  // A bit test, as lParam may carry other flags too; 0 gives the shutdown text.
  return (lParam & ENDSESSION_LOGOFF) ? "Windows ending the session (logoff)"
                                      : "Windows ending the session (shutdown or restart)";
}

bool WatchSessionEnd(const std::wstring& reason, void (*onEnd)(const char* what)) {
  // Never freed: the window's thread uses it until the process ends.
  auto* watch = new Watch{reason, Utf8FromText(FromWide(reason.c_str())), onEnd,
                          ::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  // Without a thread nothing would set the event, so this returns before the endless wait.
  if (!watch->ready || _beginthread(&SessionThread, 0, watch) == static_cast<uintptr_t>(-1)) return false;
  ::WaitForSingleObject(watch->ready, INFINITE);
  return watch->made;
}

}  // namespace netup

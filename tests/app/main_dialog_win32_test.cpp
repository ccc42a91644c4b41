// The real main dialog under Wine, its template from the program's own
// resources, with an allocation made to fail inside one of its handlers: the
// exception must end in the run's failure message, not unwind into the
// system's frames and end the process.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "app/win32/main_dialog.h"
#include "program_path.h"
#include "string_ids.h"

namespace {

// Allocations of one thread made to fail, as many as asked for.
std::atomic<DWORD> g_failingThread{0};
std::atomic<int> g_failuresLeft{0};

}  // namespace

void* operator new(std::size_t size) {
  if (g_failuresLeft.load() > 0 && ::GetCurrentThreadId() == g_failingThread.load() && g_failuresLeft-- > 0)
    throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct Found {
  const wchar_t* caption;
  HWND window = nullptr;
};

BOOL CALLBACK MatchCaption(HWND w, LPARAM lParam) {
  auto* found = reinterpret_cast<Found*>(lParam);
  wchar_t text[128];
  if (::GetWindowTextW(w, text, 128) > 0 && std::wstring(text) == found->caption) {
    found->window = w;
    return FALSE;
  }
  return TRUE;
}

// A window of `thread` with this caption, within a few seconds; null if none came.
HWND WaitForWindow(DWORD thread, const wchar_t* caption) {
  for (int i = 0; i < 500; ++i) {
    Found found{caption};
    ::EnumThreadWindows(thread, &MatchCaption, reinterpret_cast<LPARAM>(&found));
    if (found.window) return found.window;
    ::Sleep(20);
  }
  return nullptr;
}

std::wstring StaticText(HWND box) {
  wchar_t text[1024];
  const int n = ::GetDlgItemTextW(box, 0xFFFF, text, 1024);
  return std::wstring(text, n > 0 ? n : 0);
}

TEST(MainDialog, AHandlerOutOfMemoryEndsWithTheRunsFailureMessage) {
  INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
  ::InitCommonControlsEx(&icc);
  HMODULE program = ::LoadLibraryExW(netup::test::ProgramPath(L"netupdate.exe").c_str(), nullptr,
                                     LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(program, nullptr) << "netupdate.exe not found";

  const DWORD dialogThread = ::GetCurrentThreadId();
  std::wstring message;
  bool struck = false;
  std::thread user([&] {
    HWND dlg = WaitForWindow(dialogThread, L"Varnholt Net Updater 1.0");
    if (!dlg) return;
    // The status handler formats its text; its first allocation fails.
    g_failingThread = dialogThread;
    g_failuresLeft = 1;
    ::PostMessageW(dlg, netup::WM_UPDATE_STATUS, IDS_DOWNLOADING, reinterpret_cast<LPARAM>(u"music.rsc"));
    HWND box = WaitForWindow(dialogThread, L"Updater Message");
    struck = g_failuresLeft.load() <= 0;
    g_failuresLeft = 0;
    if (box) {
      message = StaticText(box);
      ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    } else {
      ::PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
    }
  });
  {
    netup::CMainDlg dialog(netup::UpdatePlan());
    dialog.DoModal(program, nullptr);
  }
  user.join();
  ::FreeLibrary(program);

  EXPECT_TRUE(struck) << "the handler did not allocate";
  EXPECT_EQ(message.rfind(L"The update could not be completed.", 0), 0u) << std::string(message.begin(), message.end());
}

}  // namespace

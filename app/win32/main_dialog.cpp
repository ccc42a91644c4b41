#include "app/win32/main_dialog.h"

#include <commctrl.h>

#include <iterator>

#include "app/exit_codes.h"
#include "app/startup.h"
#include "app/system_ports.h"
#include "app/worker.h"
#include "net/in_flight.h"
#include "platform/barrier.h"
#include "platform/log.h"
#include "platform/win32/main_window.h"
#include "platform/win32/session_end_win32.h"
#include "platform/win32/unique.h"
#include "resource.h"
#include "string_ids.h"
#include "update/notify.h"

namespace netup {
namespace {

// Posts the worker's notifications to the dialog's window. A post after the
// window is gone fails, and is meant to: the notification is simply lost.
class WindowNotifier final : public INotifier {
 public:
  void Attach(HWND hwnd) { hwnd_ = hwnd; }
  void PostStatus(unsigned id, const char16_t* arg) override { Post(WM_UPDATE_STATUS, id, arg); }
  void PostProgress(unsigned v) override { ::PostMessageW(hwnd_, WM_UPDATE_PROGRESS, v, 0); }
  void PostEnd(RunEnd end, unsigned id, const char16_t* arg) override {
    Post(DidItsJob(end) ? WM_UPDATE_DONE : WM_UPDATE_ERROR, EndParam(end, id), arg);
  }

 private:
  void Post(UINT msg, WPARAM wParam, const char16_t* arg) {
    ::PostMessageW(hwnd_, msg, wParam, reinterpret_cast<LPARAM>(arg));
  }
  HWND hwnd_ = nullptr;
};

// One per process and never destroyed: the worker may post through it until
// the process ends.
WindowNotifier& Notifier() {
  static auto* notifier = new WindowNotifier;
  return *notifier;
}

// The dialog being created on this thread: the dialog procedure's first
// message binds it to its window (the init parameter stays 0).
thread_local CMainDlg* t_creating = nullptr;

const char16_t* AsText(LPARAM lParam) { return reinterpret_cast<const char16_t*>(lParam); }

// The About box: not centred (it opens at its owner's client origin), ended
// by any command 1 to 7 (OK, Enter, Escape, the close box).
INT_PTR CALLBACK AboutProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
  return Barrier(
      [&]() -> INT_PTR {
        if (msg == WM_INITDIALOG) return TRUE;
        if (msg == WM_COMMAND && LOWORD(wParam) >= IDOK && LOWORD(wParam) <= IDNO) {
          ::EndDialog(hwnd, LOWORD(wParam));
          return TRUE;
        }
        return FALSE;
      },
      [&](const char*) -> INT_PTR {
        ::EndDialog(hwnd, IDCANCEL);
        return TRUE;
      });
}

HICON LoadAppIcon(HINSTANCE instance, int cx, int cy) {
  return static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON,
                                         ::GetSystemMetrics(cx), ::GetSystemMetrics(cy), LR_DEFAULTCOLOR));
}

}  // namespace

CMainDlg::CMainDlg(const StepPlan& plan)
    : m_logic(*this, SystemStrings(), [this] { return StartUpdateWorker(m_run); }),
      m_run(std::make_shared<Run>(MakeSystemPorts(&Notifier()), plan)) {}

INT_PTR CMainDlg::DoModal(HINSTANCE instance, HWND owner) {
  m_hInstance = instance;
  t_creating = this;
  INT_PTR result = ::DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MAINDLG), owner, &DialogProc, 0);
  t_creating = nullptr;
  m_hWnd = nullptr;
  return result;
}

int CMainDlg::ExitCode(INT_PTR result) const { return result == -1 ? -1 : m_logic.ExitCode(); }

INT_PTR CALLBACK CMainDlg::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CMainDlg*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
  if (!self && t_creating) {
    self = std::exchange(t_creating, nullptr);
    self->m_hWnd = hwnd;
    ::SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
  }
  if (!self) return FALSE;
  return Barrier(
      [&]() -> INT_PTR {
        LRESULT result = 0;
        if (!self->ProcessWindowMessage(hwnd, msg, wParam, lParam, result)) return FALSE;
        if (msg == WM_INITDIALOG) return result;
        ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
        return TRUE;
      },
      [&](const char* what) -> INT_PTR {
        self->OnHandlerFailed(what);
        return TRUE;
      });
}

void CMainDlg::OnHandlerFailed(const char* what) noexcept {
  // Out of memory, most likely, in a handler: the dialog ends as a failed run
  // does, with the run's message; the files stand as the last atomic
  // replacement left them. A failure on the way there leaves only the end.
  try {
    LogEvent("The dialog stopped: %s", what);
    if (m_logic.state() != DialogState::Closing) {
      m_logic.OnRunEnd(RunEnd::kFailed, IDS_UPDATE_FAILED, nullptr);
      return;
    }
  } catch (...) {
  }
  ::PostQuitMessage(0);
}

BOOL CMainDlg::ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // The message map, tried in order; a command entry matches on the control
  // id alone, whatever the notification code.
  constexpr int kAnyId = -1;
  struct Entry {
    UINT msg;
    int id;
    LRESULT (CMainDlg::*handler)(WPARAM, LPARAM);
  };
  static const Entry kMap[] = {
      {WM_INITDIALOG, kAnyId, &CMainDlg::OnInitDialog},
      {WM_UPDATE_STATUS, kAnyId, &CMainDlg::OnUpdateStatus},
      {WM_UPDATE_ERROR, kAnyId, &CMainDlg::OnUpdateError},
      {WM_UPDATE_PROGRESS, kAnyId, &CMainDlg::OnUpdateProgress},
      {WM_UPDATE_DONE, kAnyId, &CMainDlg::OnUpdateDone},
      {WM_COMMAND, ID_APP_ABOUT, &CMainDlg::OnAbout},
      {WM_COMMAND, IDOK, &CMainDlg::OnStart},
      {WM_COMMAND, IDCANCEL, &CMainDlg::OnExit},
      {WM_QUERYENDSESSION, kAnyId, &CMainDlg::OnQueryEndSession},
      {WM_ENDSESSION, kAnyId, &CMainDlg::OnEndSession},
  };
  for (const Entry& e : kMap) {
    if (e.msg != msg || (e.id != kAnyId && e.id != LOWORD(wParam))) continue;
    result = (this->*e.handler)(wParam, lParam);
    return TRUE;
  }
  return FALSE;
}

LRESULT CMainDlg::OnInitDialog(WPARAM, LPARAM) {
  Notifier().Attach(m_hWnd);
  SetMainWindow(m_hWnd);  // owner of the DirectX wait box and of the setup launch
  // Centre on the owner if it is visible and not minimised, else on the work
  // area of the nearest monitor.
  HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
  RECT area;
  if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner)) {
    ::GetWindowRect(owner, &area);
  } else {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    ::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &mi);
    area = mi.rcWork;
  }
  RECT self;
  ::GetWindowRect(m_hWnd, &self);
  int w = self.right - self.left, h = self.bottom - self.top;
  ::SetWindowPos(m_hWnd, nullptr, area.left + (area.right - area.left - w) / 2,
                 area.top + (area.bottom - area.top - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

  m_bigIcon.reset(LoadAppIcon(m_hInstance, SM_CXICON, SM_CYICON));
  m_smallIcon.reset(LoadAppIcon(m_hInstance, SM_CXSMICON, SM_CYSMICON));
  ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_bigIcon.get()));
  ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon.get()));

  ::SendDlgItemMessageW(m_hWnd, IDC_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, kProgressRange));
  ::SendDlgItemMessageW(m_hWnd, IDC_PROGRESS, PBM_SETPOS, 0, 0);
  const unsigned ready = m_run->plan.readyStatus;
  if (ready) SetStatusText(SystemStrings().Load(ready));  // a check or a repair
  return TRUE;
}

LRESULT CMainDlg::OnUpdateStatus(WPARAM wParam, LPARAM lParam) {
  m_logic.OnUpdateStatus(static_cast<unsigned>(wParam), AsText(lParam));
  return 0;
}
LRESULT CMainDlg::OnUpdateError(WPARAM wParam, LPARAM lParam) {
  OnRunEnd(wParam, lParam);
  return 0;
}
LRESULT CMainDlg::OnUpdateProgress(WPARAM wParam, LPARAM) {
  m_logic.OnUpdateProgress(static_cast<unsigned>(wParam));
  return 0;
}
LRESULT CMainDlg::OnUpdateDone(WPARAM wParam, LPARAM lParam) {
  OnRunEnd(wParam, lParam);
  return 0;
}
void CMainDlg::OnRunEnd(WPARAM wParam, LPARAM lParam) {
  ::ShutdownBlockReasonDestroy(m_hWnd);  // the session may end now
  m_logic.OnRunEnd(static_cast<RunEnd>(HIWORD(wParam)), LOWORD(wParam), AsText(lParam));
}
LRESULT CMainDlg::OnAbout(WPARAM, LPARAM) {
  m_logic.OnAbout();
  return 0;
}
LRESULT CMainDlg::OnStart(WPARAM, LPARAM) {
  m_logic.OnStart();
  return 0;
}
LRESULT CMainDlg::OnExit(WPARAM, LPARAM) {
  m_logic.OnExit();
  return 0;
}

// Windows asks whether the session may end (shutdown, restart, logoff):
// not during a run, which it would cut off somewhere in a download; at any
// other time, yes.
LRESULT CMainDlg::OnQueryEndSession(WPARAM, LPARAM lParam) {
  if (m_logic.state() != DialogState::Running) return TRUE;
  const Text reason = SystemStrings().Load(IDS_SESSION_BLOCKED);
  ::ShutdownBlockReasonCreate(m_hWnd, Wide(reason).c_str());
  LogEvent("%s asked; told no: %s", SessionEnding(lParam), Utf8FromText(reason).c_str());
  return FALSE;
}

// The session ends (the player chose to end it anyway, or it was forced):
// Windows ends the process once this returns. A run stops between two
// changes to the disk; either way the log says why, and its last line is
// the exit code.
LRESULT CMainDlg::OnEndSession(WPARAM ending, LPARAM lParam) {
  if (!ending) return 0;  // another program said no: the session goes on
  const bool running = m_logic.state() == DialogState::Running;
  if (running) HoldTheWorkerBetweenWrites();
  LogEvent("%s %s", running ? "Stopped by" : "Ended by", SessionEnding(lParam));
  if (running) LogRequestInFlight();
  EndProgram(m_logic.ExitCode(running));
}

void CMainDlg::SetStatusText(const Text& text) { ::SetDlgItemTextW(m_hWnd, IDC_STATUS, Wide(text).c_str()); }

void CMainDlg::SetProgressPos(unsigned pos) { ::SendDlgItemMessageW(m_hWnd, IDC_PROGRESS, PBM_SETPOS, pos, 0); }

void CMainDlg::SetExitButtonText(const Text& text) { ::SetDlgItemTextW(m_hWnd, IDCANCEL, Wide(text).c_str()); }

void CMainDlg::EnableStartButton(bool enable) {
  HWND start = ::GetDlgItem(m_hWnd, IDOK);
  // A disabled control cannot keep the focus; the dialog takes it, so that
  // Escape still reaches Abort and Enter does not press it.
  if (!enable && ::GetFocus() == start) ::SetFocus(m_hWnd);
  ::EnableWindow(start, enable ? TRUE : FALSE);
}

void CMainDlg::ShowMessageBox(const Text& caption, const Text& text) {
  ::MessageBoxW(m_hWnd, Wide(text).c_str(), Wide(caption).c_str(), MB_OK);
}

void CMainDlg::ShowAboutBox() {
  ::DialogBoxParamW(m_hInstance, MAKEINTRESOURCEW(IDD_ABOUTBOX), ::GetActiveWindow(), &AboutProc, 0);
}

void CMainDlg::EndDialog(int result) { ::EndDialog(m_hWnd, result); }

void CMainDlg::PostQuit() { ::PostQuitMessage(0); }

}  // namespace netup

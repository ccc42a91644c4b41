// Entry point of netupdate.exe.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "app/exit_codes.h"
#include "app/silent.h"
#include "app/startup.h"
#include "app/system_ports.h"
#include "app/win32/main_dialog.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "platform/win32/main_window.h"
#include "platform/win32/session_end_win32.h"
#include "platform/win32/system_dlls.h"
#include "platform/win32/unique.h"
#include "resource.h"
#include "string_ids.h"

namespace {

// The application module: the instance whose resources the program loads.
struct AppModule {
  HINSTANCE instance = nullptr;
  void Init(HINSTANCE h) { instance = h; }
  void Term() { instance = nullptr; }
};

}  // namespace

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, PWSTR, int) {
  // First of all (platform/win32/system_dlls.h).
  netup::LoadDllsFromSystemFolderOnly();
  ::CoInitialize(nullptr);
  INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
  ::InitCommonControlsEx(&icc);
  AppModule module;
  module.Init(hInstance);
  netup::SetWaitBoxTemplate(IDD_DXWAIT);  // the DirectX step's, over the dialog

  const netup::Startup start = netup::StartProgram();
  if (start.alreadyRunning) {
    if (!start.mode.silent) {
      const netup::IStringTable& strings = netup::SystemStrings();
      ::MessageBoxW(nullptr, netup::Wide(strings.Load(IDS_ALREADY_RUNNING)).c_str(),
                    netup::Wide(strings.Load(IDS_MSG_CAPTION)).c_str(), MB_OK);
    }
    netup::EndProgram(netup::ExitCode(netup::ProgramEnd::kAlreadyRunning));
  }
  if (start.refusedServer) {
    const netup::Text message = netup::RefusedServerMessage(*start.refusedServer);
    if (!start.mode.silent) {
      ::MessageBoxW(nullptr, netup::Wide(message).c_str(),
                    netup::Wide(netup::SystemStrings().Load(IDS_MSG_CAPTION)).c_str(), MB_OK);
    }
    netup::EndProgram(netup::ExitCode(netup::ProgramEnd::kFailed));
  }
  if (start.mode.silent) {
    // No window of its own: a hidden one hears of the session's end, so that
    // the log says why the run stopped.
    const std::wstring reason = netup::Wide(netup::SystemStrings().Load(IDS_SESSION_BLOCKED));
    if (!netup::WatchSessionEnd(reason, &netup::StopSilently)) netup::LogEvent("No window for the session's end could be made");
    netup::EndProgram(
        netup::RunSilently(std::make_shared<netup::Run>(netup::MakeSystemPorts(&netup::SilentNotifier()),
                                                              netup::PlanFor(start.mode.action))));
  }

  int code;
  {
    netup::CMainDlg dlg(netup::PlanFor(start.mode.action));
    code = dlg.ExitCode(dlg.DoModal(hInstance, ::GetActiveWindow()));
  }  // a running worker keeps the update run alive on its own

  module.Term();
  ::CoUninitialize();
  // Returning would run the program's destructors and exit handlers while a
  // worker may still be in a step; ExitProcess stops it first. The exit code
  // is the table's for how the dialog ended (app/exit_codes.h).
  netup::EndProgram(code);
}

// Entry point of netupdate.exe.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "app/win32/main_dialog.h"
#include "platform/system.h"

namespace {

// The application module: the instance whose resources the program loads.
struct AppModule {
  HINSTANCE instance = nullptr;
  void Init(HINSTANCE h) { instance = h; }
  void Term() { instance = nullptr; }
};

}  // namespace

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, PWSTR, int) {
  ::CoInitialize(nullptr);
  INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
  ::InitCommonControlsEx(&icc);
  AppModule module;
  module.Init(hInstance);

  INT_PTR result;
  {
    netup::CMainDlg dlg;
    result = dlg.DoModal(hInstance, ::GetActiveWindow());
  }  // a running worker keeps the update run alive on its own

  module.Term();
  ::CoUninitialize();
  // Returning would run the program's destructors and exit handlers while a
  // worker may still be in a step; ExitProcess stops it first.
  netup::EndProcess(static_cast<int>(result));
}

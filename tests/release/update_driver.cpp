// The release test's hand on the signed updater: starts it, presses Start,
// waits for the final message box, reads it, presses OK and waits for the
// program to end.
//   update_driver.exe NETUPDATE_EXE ARGS...
// Prints "message: TEXT" (line breaks as \n, as res/strings.txt writes them)
// and exits 0, or prints "failed: WHAT" and exits 1.
#include <windows.h>

#include <cstdio>
#include <string>

#include "ui_driver.h"

namespace {

constexpr int kStart = 1;
const wchar_t kCaption[] = L"Varnholt Net Updater 1.0";
const wchar_t kBoxCaption[] = L"Updater Message";

int Fail(const char* what) {
  std::printf("failed: %s\n", what);
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return Fail("usage: update_driver.exe NETUPDATE_EXE ARGS...");
  std::wstring args;
  for (int i = 2; i < argc; ++i) args += (i > 2 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";

  netup::e2e::UiDriver ui;
  if (!ui.Launch(argv[1], args)) return Fail("launch");
  HWND dlg = ui.WaitWindow(kCaption, 30000);
  if (!dlg) return Fail("no main dialog");
  if (!ui.WaitFor([&] { return netup::e2e::UiDriver::Enabled(dlg, kStart); })) return Fail("Start stays disabled");
  ui.Click(dlg, kStart);
  HWND box = ui.WaitWindow(kBoxCaption, 120000);
  if (!box) return Fail("no message box");
  std::wstring message = netup::e2e::UiDriver::MessageBoxText(box);
  ui.Click(box, IDOK);
  if (ui.WaitExit(30000) == -1000) return Fail("the program did not end");

  std::string text;
  for (wchar_t c : message) {
    if (c == L'\n') text += "\\n";
    else text.push_back(c < 128 ? static_cast<char>(c) : '?');
  }
  std::printf("message: %s\n", text.c_str());
  return 0;
}

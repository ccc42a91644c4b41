// The update benchmark's hand on the Windows build: starts netupdate.exe,
// presses Start, waits for the final message box, presses OK and waits for
// the program to end.
//   update_bench_driver.exe NETUPDATE_EXE ARGS... [--phases]
// Prints "ok TOTAL_S UPDATE_S PEAK_KB EXIT_CODE MESSAGE" (TOTAL_S from the
// launch to the end of the program, UPDATE_S from the press of Start to the
// message box, PEAK_KB the program's peak working set when the box is up) or
// "failed WHAT", and exits 0 or 1.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>

#include "ui_driver.h"

namespace {

constexpr int kStart = 1, kStatus = 1001;
const wchar_t kCaption[] = L"Varnholt Net Updater 1.0";
const wchar_t kBoxCaption[] = L"Updater Message";

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
  LARGE_INTEGER freq;
  ::QueryPerformanceFrequency(&freq);
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(freq.QuadPart);
}

int Fail(const char* what) {
  std::printf("failed %s\n", what);
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return Fail("usage: update_bench_driver.exe NETUPDATE_EXE ARGS...");
  std::wstring args;
  int last = argc > 2 && std::wstring(argv[argc - 1]) == L"--phases" ? argc - 1 : argc;
  for (int i = 2; i < last; ++i) args += (i > 2 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";

  netup::e2e::UiDriver ui;
  LARGE_INTEGER launched, started, done, ended;
  ::QueryPerformanceCounter(&launched);
  if (!ui.Launch(argv[1], args)) return Fail("launch");
  HWND dlg = ui.WaitWindow(kCaption, 30000);
  if (!dlg) return Fail("no main dialog");
  // The Start button is enabled once the dialog is ready for it.
  if (!ui.WaitFor([&] { return ::IsWindowEnabled(::GetDlgItem(dlg, kStart)) != FALSE; })) return Fail("Start disabled");
  ::QueryPerformanceCounter(&started);
  ui.Click(dlg, kStart);
  // Polled finely: the poll's step is part of the figure.
  // With --phases, each change of the status line goes to standard error
  // with its time since Start, to see where the time goes.
  bool phases = last != argc;
  std::wstring status;
  HWND box = nullptr;
  for (DWORD t0 = ::GetTickCount(); !(box = ui.FindWindowOf(kBoxCaption)); ::Sleep(2)) {
    if (::GetTickCount() - t0 > 600000 || !ui.Running()) return Fail("no message box");
    if (phases) {
      std::wstring now = netup::e2e::UiDriver::ControlText(dlg, kStatus);
      if (now != status) {
        LARGE_INTEGER t;
        ::QueryPerformanceCounter(&t);
        std::fprintf(stderr, "%.3f %ls\n", Seconds(started, t), now.c_str());
        status = now;
      }
    }
  }
  ::QueryPerformanceCounter(&done);
  std::wstring message = netup::e2e::UiDriver::MessageBoxText(box);
  // Read while the program still runs: Wine answers from the live process.
  long peakKb = -1;
  if (HANDLE h = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ui.ProcessId())) {
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    if (::GetProcessMemoryInfo(h, &pmc, sizeof pmc)) peakKb = static_cast<long>(pmc.PeakWorkingSetSize / 1024);
    ::CloseHandle(h);
  }
  ui.Click(box, IDOK);
  long code = ui.WaitExit(30000);
  ::QueryPerformanceCounter(&ended);
  if (phases) {
    std::fprintf(stderr, "Start pressed %.3f s after the launch; the program ended %.3f s after the box came\n",
                 Seconds(launched, started), Seconds(done, ended));
  }

  std::string text;
  for (wchar_t c : message) text.push_back(c < 128 ? static_cast<char>(c == L'\n' ? ' ' : c) : '?');
  if (code == -1000) return Fail("the program did not end");
  std::printf("ok %.6f %.6f %ld %ld %s\n", Seconds(launched, ended), Seconds(started, done), peakKb, code,
              text.c_str());
  return 0;
}

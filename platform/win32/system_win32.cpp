#include <windows.h>
#include <process.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>

#include "platform/system.h"
#include "platform/win32/unique.h"

namespace netup {

Text SystemCommandLine() { return FromWide(::GetCommandLineW()); }

std::vector<Text> SystemArguments() {
  std::vector<Text> args;
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!argv) return args;
  for (int i = 0; i < count; ++i) args.push_back(FromWide(argv[i]));
  ::LocalFree(argv);
  return args;
}

void EndProcess(int exitCode) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::ExitProcess(static_cast<UINT>(exitCode));
}

bool StartDetachedThread(void (*entry)(void*), void* arg) {
  // _beginthread closes the thread's handle itself when the thread ends.
  return _beginthread(entry, 0, arg) != static_cast<uintptr_t>(-1);
}

}  // namespace netup

#include <windows.h>
#include <process.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/system.h"
#include "platform/win32/unique.h"

namespace netup {

Text SystemCommandLine() { return FromWide(::GetCommandLineW()); }

Text TemporaryFolder() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH) return u".";
  while (n > 3 && (buf[n - 1] == L'\\' || buf[n - 1] == L'/')) --n;  // "C:\" keeps its separator
  buf[n] = 0;
  return FromWide(buf);
}

Text AbsolutePath(const Text& path) {
  const std::wstring p = Wide(path);
  DWORD n = ::GetFullPathNameW(p.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = ::GetFullPathNameW(p.c_str(), n, &full[0], nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  return FromWide(full.c_str());
}

InstanceLock TakeInstanceLock() {
  // Global: one copy on the machine, whichever user's session starts it.
  // Never closed: the system releases it when the process ends.
  InstanceLock lock;
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, L"Global\\VarnholtNetUpdater");
  const DWORD e = ::GetLastError();
  if (!mutex && e != ERROR_ACCESS_DENIED) {
    lock.problem = "CreateMutexW: system error " + std::to_string(e);
    return lock;
  }
  // Access denied: held by a copy of another user.
  lock.state = !mutex || e == ERROR_ALREADY_EXISTS ? InstanceLock::kHeldByAnother : InstanceLock::kTaken;
  return lock;
}

void OpenMissingStandardStreams() {}

void WatchStopSignals(void (*)(const char*)) {}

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

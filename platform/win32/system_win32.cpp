#include <windows.h>
#include <process.h>
#include <shlobj.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/errors.h"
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

namespace {

// The folder as the system names it once links and junctions are followed
// ("\\?\C:\Users\ann"), or empty.
std::wstring FinalFolder(const std::wstring& folder) {
  UniqueFile h(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return {};
  wchar_t buf[MAX_PATH * 4];
  const DWORD n = ::GetFinalPathNameByHandleW(h.get(), buf, MAX_PATH * 4, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= MAX_PATH * 4) return {};
  return std::wstring(buf, n);
}

std::wstring ShellFolder(int csidl) {
  wchar_t buf[MAX_PATH];
  if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buf))) return {};
  return buf;
}

// Whether `folder` (a final path) is `root` or lies inside it; letter case does not count.
bool IsInside(const std::wstring& folder, const std::wstring& root) {
  if (root.empty() || folder.size() < root.size() || ::_wcsnicmp(folder.c_str(), root.c_str(), root.size()) != 0)
    return false;
  return folder.size() == root.size() || folder[root.size()] == L'\\' || root.back() == L'\\';
}

std::string Narrow(const std::wstring& w) { return Utf8FromText(FromWide(w.c_str())); }

}  // namespace

TemporaryPlace FindTemporaryPlace() {
  TemporaryPlace place;
  place.folder = TemporaryFolder();
  const std::wstring temp = Wide(place.folder);
  const DWORD a = ::GetFileAttributesW(temp.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return place;
  const DWORD missing = a == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_DIRECTORY;
  // Only the last component, in a folder of the user's profile that stands
  // (where it really is, links followed): the program runs elevated, and a
  // folder made elsewhere would be a folder the user had no right to make.
  const size_t slash = temp.find_last_of(L"\\/");
  const bool gone = missing == ERROR_FILE_NOT_FOUND || missing == ERROR_PATH_NOT_FOUND;
  const std::wstring parent = slash == std::wstring::npos ? std::wstring() : FinalFolder(temp.substr(0, slash));
  const bool inProfile = gone && !parent.empty() && IsInside(parent, FinalFolder(ShellFolder(CSIDL_PROFILE)));
  if (inProfile && ::CreateDirectoryW(temp.c_str(), nullptr)) {
    place.note = "The temporary folder " + Narrow(temp) + " was missing and was made";
    return place;
  }
  const DWORD e = inProfile ? ::GetLastError() : missing;
  const std::wstring fallback = ShellFolder(CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE);
  if (fallback.empty()) return place;
  place.folder = FromWide(fallback.c_str());
  place.fallback = true;
  place.note = "The temporary folder " + Narrow(temp) + " cannot be used (" + DescribeSysError(e) +
               (gone && !inProfile ? ", and it is not in the user's profile" : "") + "); " + Narrow(fallback) +
               " is used instead";
  return place;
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

InstanceLock TakeInstanceLock(const Text&) {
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

// Win32 paths for the tools: GetFullPathNameW as CreateFileW would read the
// path, GetFinalPathNameByHandleW for where it leads (links and junctions
// followed), GetFileInformationByHandle for what it is. There is no call that
// swaps two folders.
#include <windows.h>

#include <string>

#include "platform/errors.h"
#include "platform/tool_paths.h"
#include "platform/win32/unique.h"

namespace netup {
namespace {

// No access asked, every sharing allowed: this only looks at the file, and
// must not fail because a tool holds it open without sharing.
UniqueFile OpenToLook(const std::wstring& path) {
  return UniqueFile(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

bool Identify(HANDLE h, FileIdentity* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return false;
  *id = FileIdentity{info.dwVolumeSerialNumber,
                     (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return true;
}

std::wstring FullPath(const std::wstring& path) {
  DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::wstring();
  std::wstring full(n, L'\0');
  n = ::GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
  full.resize(n);
  return full;
}

std::wstring FinalPath(HANDLE h) {
  DWORD n = ::GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0) return std::wstring();
  std::wstring final(n, L'\0');
  n = ::GetFinalPathNameByHandleW(h, &final[0], n, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  final.resize(n);
  return final;
}

// "C:\a\b" -> "C:\a", "C:\a" -> "C:\"; false at a root.
bool StripLast(std::wstring* path) {
  while (path->size() > 1 && (path->back() == L'\\' || path->back() == L'/') && (*path)[path->size() - 2] != L':') {
    path->pop_back();
  }
  const size_t slash = path->find_last_of(L"\\/");
  if (slash == std::wstring::npos || slash + 1 == path->size()) return false;
  path->resize(slash);
  if (!path->empty() && path->back() == L':') path->push_back(L'\\');
  return !path->empty();
}

}  // namespace

bool IdentifyPath(const Text& path, PathIdentity* identity, uint32_t* error) {
  *identity = PathIdentity{};
  std::wstring probe = FullPath(Wide(path));
  if (probe.empty()) {
    *error = ::GetLastError();
    return false;
  }
  identity->exists = true;
  UniqueFile h;
  for (;;) {
    h = OpenToLook(probe);
    if (h) break;
    const DWORD e = ::GetLastError();
    // Not there: the nearest folder above it is where a new file of that
    // name would be made.
    if ((e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND && e != ERROR_DIRECTORY) || !StripLast(&probe)) {
      *error = e;
      return false;
    }
    identity->exists = false;
  }
  FileIdentity id;
  if (!Identify(h.get(), &id)) {
    *error = ::GetLastError();
    return false;
  }
  identity->chain.push_back(id);
  // The folders above, on the path the system resolved: "\\?\C:\a\b".
  std::wstring resolved = FinalPath(h.get());
  if (resolved.empty()) {
    *error = ::GetLastError();
    return false;
  }
  while (StripLast(&resolved)) {
    UniqueFile up = OpenToLook(resolved);
    if (!up || !Identify(up.get(), &id)) break;  // a share's root, or a folder we may not look at
    identity->chain.push_back(id);
  }
  return true;
}

bool ExchangeFolders(const Text&, const Text&) { return false; }

std::string DisplayPath(const Text& path) {
  Text shown = path;
  for (char16_t& c : shown) if (c == u'/') c = u'\\';
  return Utf8FromText(shown);
}

}  // namespace netup

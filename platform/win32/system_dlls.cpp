#include "platform/win32/system_dlls.h"

#include <windows.h>

#include <initializer_list>
#include <string>

#include "system_dlls_list.h"  // NETUP_DELAY_LOADED_DLLS, from platform/CMakeLists.txt

namespace netup {

void LoadDllsFromSystemFolderOnly() {
  // Looked up, not imported: a static import of it would keep the program
  // from starting at all on Vista, and on 7 without the update that added it.
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  const auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  // Kept loaded for the process's life: a later load by name is this one.
  // One that fails here fails again when first used.
  if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    for (const wchar_t* name : {NETUP_DELAY_LOADED_DLLS}) ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return;
  }
  // The most those systems allow: the current folder out of the search, and
  // each DLL by its full path in the system folder, whose own imports are
  // then looked for there first, not beside the program.
  ::SetDllDirectoryW(L"");
  wchar_t system[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  for (const wchar_t* name : {NETUP_DELAY_LOADED_DLLS}) {
    const std::wstring path = std::wstring(system, length) + L"\\" + name;
    ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
}

}  // namespace netup

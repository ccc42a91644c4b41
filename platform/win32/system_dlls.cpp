#include "platform/win32/system_dlls.h"

#include <windows.h>

#include <initializer_list>

#include "system_dlls_list.h"  // NETUP_DELAY_LOADED_DLLS, from platform/CMakeLists.txt

namespace netup {

bool LoadDllsFromSystemFolderOnly() {
  if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) return false;
  // Kept loaded for the process's life: a later load by name is this one.
  // One that fails here fails again when first used.
  for (const wchar_t* name : {NETUP_DELAY_LOADED_DLLS}) ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return true;
}

}  // namespace netup

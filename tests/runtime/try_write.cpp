// Another program that tries to change what the DirectX step holds, for the
// Win32 tests:
//
//   try_write.exe FILE...
//
// Opens each FILE for writing, then for deleting, allowing every kind of
// sharing itself. The exit code is the number of those opens that worked:
// 0 when none could.
#include <windows.h>

#include <initializer_list>

int wmain(int argc, wchar_t** argv) {
  int opened = 0;
  for (int i = 1; i < argc; ++i) {
    for (DWORD access : {DWORD{GENERIC_WRITE}, DWORD{DELETE}}) {
      HANDLE h = ::CreateFileW(argv[i], access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) continue;
      ++opened;
      ::CloseHandle(h);
    }
  }
  return opened;
}

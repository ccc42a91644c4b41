/*
 * Asks GetFullPathNameW twice, first for the buffer size and then for the text, and falls back to
 * the caller's path when either call fails.
 */
#include "platform/win32/long_paths.h"

#include <windows.h>

namespace netup {

std::wstring LongPathForm(const std::wstring& path) {
  if (path.size() < kLongPathFrom) return path;
  if (path.compare(0, 4, L"\\\\?\\") == 0 || path.compare(0, 4, L"\\\\.\\") == 0) return path;
  const DWORD need = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (need == 0) return path;
  std::wstring full(need, L'\0');
  const DWORD n = ::GetFullPathNameW(path.c_str(), need, &full[0], nullptr);
  // On success n leaves out the terminating NUL that need counted.
  if (n == 0 || n >= need) return path;
  full.resize(n);
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  return path;
}

}  // namespace netup

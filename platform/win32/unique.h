// The Win32 handles, as owning types (platform/unique.h): the invalid value
// is part of each type, so that every handle is released on every path.
#pragma once

#include <windows.h>

#include <string>

#include "platform/unique.h"

namespace netup {

// Processes, threads, events: invalid is null.
struct HandleTraits {
  using Handle = HANDLE;
  static HANDLE Invalid() { return nullptr; }
  static void Close(HANDLE h) { ::CloseHandle(h); }
};
using UniqueHandle = Unique<HandleTraits>;

// CreateFileW: invalid is INVALID_HANDLE_VALUE.
struct FileTraits {
  using Handle = HANDLE;
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { ::CloseHandle(h); }
};
using UniqueFile = Unique<FileTraits>;

// FindFirstFileW.
struct FindTraits {
  using Handle = HANDLE;
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { ::FindClose(h); }
};
using UniqueFind = Unique<FindTraits>;

struct KeyTraits {
  using Handle = HKEY;
  static HKEY Invalid() { return nullptr; }
  static void Close(HKEY k) { ::RegCloseKey(k); }
};
using UniqueKey = Unique<KeyTraits>;

// LoadImageW's icons (not shared ones).
struct IconTraits {
  using Handle = HICON;
  static HICON Invalid() { return nullptr; }
  static void Close(HICON i) { ::DestroyIcon(i); }
};
using UniqueIcon = Unique<IconTraits>;

// Text (UTF-16) as a Windows wide string and back; the two are the same
// units, only the C++ types differ.
inline std::wstring Wide(const std::u16string& t) { return std::wstring(t.begin(), t.end()); }
inline std::u16string FromWide(const wchar_t* s) {
  std::u16string t;
  for (; s && *s; ++s) t.push_back(static_cast<char16_t>(*s));
  return t;
}

}  // namespace netup

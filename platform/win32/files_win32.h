// The Win32 file port, made here with the system's file calls, or with some
// of them stood in for by a test (a call that refuses as Windows does where
// Wine lets it through, a call that records its paths); the program uses
// SystemFileSystem().
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "platform/files.h"

namespace netup {

// The calls of the port that take a path.
struct Win32FileCalls {
  std::function<HANDLE(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)> createFile = ::CreateFileW;
  std::function<DWORD(LPCWSTR)> getAttributes = ::GetFileAttributesW;
  std::function<BOOL(LPCWSTR)> deleteFile = ::DeleteFileW;
  std::function<BOOL(LPCWSTR, LPCWSTR)> moveFile = ::MoveFileW;
  std::function<BOOL(LPCWSTR, LPCWSTR, DWORD)> moveFileEx = ::MoveFileExW;
  std::function<HANDLE(LPCWSTR, LPWIN32_FIND_DATAW)> findFirstFile = ::FindFirstFileW;
  std::function<BOOL(LPCWSTR, LPSECURITY_ATTRIBUTES)> createDirectory = ::CreateDirectoryW;
  std::function<BOOL(LPCWSTR)> removeDirectory = ::RemoveDirectoryW;
};

std::unique_ptr<IFileSystem> MakeWin32FileSystem(Win32FileCalls calls);

}  // namespace netup

// The Win32 file port, made here for tests that stand in for the system's
// call that makes the run's private folders; the program uses
// SystemFileSystem().
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "platform/files.h"

namespace netup {

// CreateDirectoryW, or what a test puts in its place.
using CreateDirectoryCall = std::function<BOOL(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes)>;

std::unique_ptr<IFileSystem> MakeWin32FileSystem(CreateDirectoryCall createDirectory);

}  // namespace netup

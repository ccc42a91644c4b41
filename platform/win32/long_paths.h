// Paths past MAX_PATH. The manifest declares the program long-path aware,
// but Windows 10 honours that only where the machine's LongPathsEnabled is
// set, and older Windows never: there a path of 260 characters or more
// (248 for CreateDirectoryW, which keeps room for an 8.3 name) fails unless
// it has the \\?\ form, which the file functions take as it is.
#pragma once

#include <string>

namespace netup {

// Shorter than this, a path goes to the system as it is.
constexpr size_t kLongPathFrom = 248;

// `path` as the file functions can take it: unchanged when it is short, or
// already in the \\?\ or \\.\ form; else made a full path (GetFullPathNameW,
// which resolves what Windows would: the current folder, ".", "..", "/",
// doubled separators) and prefixed, \\?\C:\... or \\?\UNC\server\share\....
// A path that cannot be made full stays as it is.
std::wstring LongPathForm(const std::wstring& path);

}  // namespace netup

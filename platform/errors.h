// System error codes as the program reports them: the Windows codes, on every
// platform. The POSIX layer translates errno once, at the seam, so that the
// core and its messages say the same thing ("sharing violation (32)") on both.
#pragma once

#include <cstdint>
#include <string>

namespace netup {

enum SysErrorCode : uint32_t {
  kErrSuccess = 0,
  kErrFileNotFound = 2,        // ERROR_FILE_NOT_FOUND
  kErrPathNotFound = 3,        // ERROR_PATH_NOT_FOUND
  kErrAccessDenied = 5,        // ERROR_ACCESS_DENIED
  kErrInvalidHandle = 6,       // ERROR_INVALID_HANDLE
  kErrNotEnoughMemory = 8,     // ERROR_NOT_ENOUGH_MEMORY
  kErrInvalidData = 13,        // ERROR_INVALID_DATA
  kErrWriteProtect = 19,       // ERROR_WRITE_PROTECT
  kErrSharingViolation = 32,   // ERROR_SHARING_VIOLATION
  kErrHandleEof = 38,          // ERROR_HANDLE_EOF
  kErrFileExists = 80,         // ERROR_FILE_EXISTS
  kErrInvalidParameter = 87,   // ERROR_INVALID_PARAMETER
  kErrDiskFull = 112,          // ERROR_DISK_FULL
  kErrDirNotEmpty = 145,       // ERROR_DIR_NOT_EMPTY
  kErrBadFileType = 222,       // ERROR_BAD_FILE_TYPE: a link, a FIFO, a device where a file of our own must be
  kErrAlreadyExists = 183,     // ERROR_ALREADY_EXISTS
  kErrMoreData = 234,          // ERROR_MORE_DATA
  kErrGenFailure = 31,         // ERROR_GEN_FAILURE: anything without a closer code
  kErrLockViolation = 33,      // ERROR_LOCK_VIOLATION
  kErrNotSupported = 50,       // ERROR_NOT_SUPPORTED: the system has no such service
  kErrResourceDataNotFound = 1812,  // ERROR_RESOURCE_DATA_NOT_FOUND: no version resource
};

// A failure as a port saw it: the system's code, translated once at the seam
// (a Win32 code, or an HRESULT where COM gave one), and the call that gave it
// where the port names it. The one way every port says why: a call that
// fails returns false (or null, or nothing), and the port's LastError()
// gives this, kept for the calling thread (or, for an open file or request,
// by that object).
struct SysError {
  constexpr SysError(uint32_t c = kErrSuccess, const char* where = "") : code(c), call(where) {}

  uint32_t code;
  const char* call;  // a constant: "ShellExecuteExW", "CoCreateInstance(XAudio2)"; "": the caller names it

  explicit operator bool() const { return code != kErrSuccess; }
  friend bool operator==(const SysError& e, uint32_t c) { return e.code == c; }
  friend bool operator!=(const SysError& e, uint32_t c) { return e.code != c; }
};

// A short English description, for diagnostics: "sharing violation (32)";
// an HRESULT in hex: "class not registered (0x80040154)".
std::string DescribeSysError(uint32_t code);
// With the call before it: "ShellExecuteExW: file not found (2)".
std::string DescribeSysError(const SysError& error);

}  // namespace netup

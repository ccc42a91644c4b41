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
};

// A short English description, for diagnostics: "sharing violation (32)".
std::string DescribeSysError(uint32_t code);

}  // namespace netup

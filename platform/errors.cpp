#include "platform/errors.h"

namespace netup {

std::string DescribeSysError(uint32_t code) {
  const char* what = nullptr;
  switch (code) {
    case kErrSuccess: what = "no error"; break;
    case kErrFileNotFound: what = "file not found"; break;
    case kErrPathNotFound: what = "path not found"; break;
    case kErrAccessDenied: what = "access denied"; break;
    case kErrInvalidHandle: what = "invalid handle"; break;
    case kErrNotEnoughMemory: what = "not enough memory"; break;
    case kErrInvalidData: what = "invalid data"; break;
    case kErrWriteProtect: what = "write protected"; break;
    case kErrGenFailure: what = "device error"; break;
    case kErrSharingViolation: what = "sharing violation"; break;
    case kErrHandleEof: what = "end of file"; break;
    case kErrFileExists: case kErrAlreadyExists: what = "file exists"; break;
    case kErrInvalidParameter: what = "invalid parameter"; break;
    case kErrBadFileType: what = "not a regular file of its own"; break;
    case kErrDiskFull: what = "disk full"; break;
    case kErrDirNotEmpty: what = "folder not empty"; break;
    case kErrMoreData: what = "more data"; break;
    default: what = "system error"; break;
  }
  return std::string(what) + " (" + std::to_string(code) + ")";
}

}  // namespace netup

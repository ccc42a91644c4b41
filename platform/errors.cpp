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
    // WinHTTP's, which the libcurl layer gives too.
    case 12002: what = "the server did not answer in time"; break;
    case 12004: what = "internal error of the HTTP layer"; break;
    case 12005: what = "invalid address"; break;
    case 12006: what = "unknown scheme"; break;
    case 12007: what = "the server's name could not be resolved"; break;
    case 12029: what = "cannot connect to the server"; break;
    case 12030: what = "the connection was lost"; break;
    case 12152: what = "the server's answer could not be read"; break;
    case 12156: what = "too many redirects"; break;
    case 12175: what = "secure connection failed"; break;
    case 10060: what = "the connection timed out"; break;  // Winsock's, as Wine reports a time-out
    default: what = "system error"; break;
  }
  return std::string(what) + " (" + std::to_string(code) + ")";
}

}  // namespace netup

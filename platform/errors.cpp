#include "platform/errors.h"

#include <cstdio>

namespace netup {

std::string DescribeSysError(uint32_t code) {
  const char* what = nullptr;
  switch (code) {
    case kErrSuccess: what = "no error"; break;
    case kErrFileNotFound: what = "file not found"; break;
    case kErrPathNotFound: what = "path not found"; break;
    case kErrAccessDenied: what = "access denied"; break;
    case kErrInvalidHandle: what = "invalid handle"; break;
    case kErrNotEnoughMemory: case 14: what = "not enough memory"; break;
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
    case kErrLockViolation: what = "lock violation"; break;
    case kErrNotSupported: what = "not supported"; break;
    case 1460: what = "timed out"; break;                        // ERROR_TIMEOUT
    case 193: what = "not a valid program"; break;               // ERROR_BAD_EXE_FORMAT
    case 740: what = "administrator rights required"; break;     // ERROR_ELEVATION_REQUIRED
    case 1155: what = "no program is associated with it"; break; // ERROR_NO_ASSOCIATION
    case 1223: what = "cancelled by the user"; break;            // ERROR_CANCELLED
    case kErrResourceDataNotFound: case 1813: what = "no version resource"; break;
    // COM's and the signature check's.
    case 0x80004002u: what = "no such interface"; break;
    case 0x80004005u: what = "unspecified failure"; break;
    case 0x80040154u: what = "class not registered"; break;
    case 0x800401F0u: what = "COM not initialised"; break;
    case 0x800B0100u: what = "not signed"; break;
    case 0x80096010u: what = "changed since it was signed"; break;
    case 0x800B0109u: what = "signed by an untrusted root"; break;
    case 0x800B0004u: what = "the signer is not trusted"; break;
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
    // Ours, for a SOCKS proxy's replies (platform/http.h).
    case 0x20000001u: what = "the proxy reports that the server refused the connection"; break;
    case 0x20000002u: what = "the proxy reports that the server cannot be reached"; break;
    case 0x20000003u: what = "the server's name could not be resolved for the proxy"; break;
    case 0x20000010u: what = "the proxy refused the request"; break;
    case 0x20000011u: what = "the proxy asks for a login that this program cannot give"; break;
    case 0x20000012u: what = "the proxy failed"; break;
    case 0x20000013u: what = "the proxy's answer is not a SOCKS proxy's"; break;
    case 0x20000014u: what = "the proxy's name could not be resolved"; break;
    case 10060: what = "the connection timed out"; break;  // Winsock's, as Wine reports a time-out
    default: what = "system error"; break;
  }
  // HRESULTs read as the system's documentation writes them, and our own
  // codes (the application bit) as they are defined.
  char number[16];
  if (code & 0xA0000000u) std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(code));
  else std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(code));
  return std::string(what) + " (" + number + ")";
}

std::string DescribeSysError(const SysError& error) {
  const std::string what = DescribeSysError(error.code);
  return error.call && *error.call ? error.call + (": " + what) : what;
}

}  // namespace netup

#include "platform/errors.h"

#include <cstdio>

namespace netup {

namespace {

// What each code of the system's (and ours) that the ports give means.
struct Description {
  uint32_t code;
  const char* what;
};
constexpr Description kDescriptions[] = {
    {kErrSuccess, "no error"},
    {kErrFileNotFound, "file not found"},
    {kErrPathNotFound, "path not found"},
    {kErrAccessDenied, "access denied"},
    {kErrInvalidHandle, "invalid handle"},
    {kErrNotEnoughMemory, "not enough memory"},
    {14, "not enough memory"},
    {kErrInvalidData, "invalid data"},
    {kErrWriteProtect, "write protected"},
    {kErrGenFailure, "device error"},
    {kErrSharingViolation, "sharing violation"},
    {kErrHandleEof, "end of file"},
    {kErrFileExists, "file exists"},
    {kErrAlreadyExists, "file exists"},
    {kErrInvalidParameter, "invalid parameter"},
    {kErrBadFileType, "not a regular file of its own"},
    {kErrDiskFull, "disk full"},
    {kErrDirNotEmpty, "folder not empty"},
    {kErrMoreData, "more data"},
    {kErrLockViolation, "lock violation"},
    {kErrNotSupported, "not supported"},
    {1460, "timed out"},  // ERROR_TIMEOUT
    {193, "not a valid program"},  // ERROR_BAD_EXE_FORMAT
    {740, "administrator rights required"},  // ERROR_ELEVATION_REQUIRED
    {1155, "no program is associated with it"},  // ERROR_NO_ASSOCIATION
    {1223, "cancelled by the user"},  // ERROR_CANCELLED
    {kErrResourceDataNotFound, "no version resource"},
    {1813, "no version resource"},
    // COM's and the signature check's.
    {0x80004002u, "no such interface"},
    {0x80004005u, "unspecified failure"},
    {0x80040154u, "class not registered"},
    {0x800401F0u, "COM not initialised"},
    {0x800B0100u, "not signed"},
    {0x80096010u, "changed since it was signed"},
    {0x800B0109u, "signed by an untrusted root"},
    {0x800B0004u, "the signer is not trusted"},
    // WinHTTP's, which the libcurl layer gives too.
    {12002, "the server did not answer in time"},
    {12004, "internal error of the HTTP layer"},
    {12005, "invalid address"},
    {12006, "unknown scheme"},
    {12007, "the server's name could not be resolved"},
    {12029, "cannot connect to the server"},
    {12030, "the connection was lost"},
    {12152, "the server's answer could not be read"},
    {12156, "too many redirects"},
    {12175, "secure connection failed"},
    // Ours, for a SOCKS proxy's replies (platform/http.h).
    {0x20000001u, "the proxy reports that the server refused the connection"},
    {0x20000002u, "the proxy reports that the server cannot be reached"},
    {0x20000003u, "the server's name could not be resolved for the proxy"},
    {0x20000010u, "the proxy refused the request"},
    {0x20000011u, "the proxy asks for a login that this program cannot give"},
    {0x20000012u, "the proxy failed"},
    {0x20000013u, "the proxy's answer is not a SOCKS proxy's"},
    {0x20000014u, "the proxy's name could not be resolved"},
    {10060, "the connection timed out"},  // Winsock's, as Wine reports a time-out
};

// A code listed twice would give only its first meaning.
constexpr bool EachCodeOnce() {
  for (const Description& a : kDescriptions) {
    int seen = 0;
    for (const Description& b : kDescriptions) seen += a.code == b.code;
    if (seen != 1) return false;
  }
  return true;
}
static_assert(EachCodeOnce(), "a code is described twice");

}  // namespace

std::string DescribeSysError(uint32_t code) {
  const char* what = "system error";
  for (const Description& d : kDescriptions) {
    if (d.code == code) {
      what = d.what;
      break;
    }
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
  // A null or empty call, the default, leaves the description alone. The parentheses make ": " +
  // what a std::string first, because two character pointers cannot be added.
  return error.call && *error.call ? error.call + (": " + what) : what;
}

}  // namespace netup

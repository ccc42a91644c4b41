// The version information port: the fixed file version in a file's version
// resource, as GetFileVersionInfoW and VerQueryValueW(L"\\") report it.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/errors.h"
#include "platform/text.h"

namespace netup {

struct FixedFileVersion {
  uint32_t fileVersionMS = 0;  // major << 16 | minor
  uint32_t fileVersionLS = 0;  // build << 16 | revision
};

class IVersionInfo {
 public:
  virtual ~IVersionInfo() = default;
  // nullopt when the file has no version information that can be read
  // (none at all, no memory for it, or a query that fails).
  virtual std::optional<FixedFileVersion> ReadFileVersion(const Text& path) = 0;
  // Why the calling thread's last ReadFileVersion gave nullopt.
  virtual SysError LastError() const = 0;
};

// The platform's reader: process-wide, never destroyed.
IVersionInfo& SystemVersionInfo();

}  // namespace netup

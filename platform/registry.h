// The registry port: one value of HKEY_LOCAL_MACHINE, read as an x86 program
// reads it (the 32-bit view). The port only moves bytes; which values are
// acceptable is the caller's business.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/text.h"

namespace netup {

// Registry value types, as the registry reports them.
constexpr uint32_t kRegNone = 0;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;

// Drive types, as GetDriveTypeW reports them.
constexpr uint32_t kDriveUnknown = 0;
constexpr uint32_t kDriveNoRootDir = 1;

struct RegistryValue {
  uint32_t type = kRegNone;
  std::vector<uint8_t> data;  // exactly the bytes the query returned
};

class IRegistry {
 public:
  virtual ~IRegistry() = default;
  // Opens `keyPath` under HKEY_LOCAL_MACHINE for KEY_READ, queries
  // `valueName` into a buffer of `capacity` bytes and closes the key again
  // (RegOpenKeyExW, RegQueryValueExW, RegCloseKey). Returns the system error
  // code: 0, kErrFileNotFound for a missing key or value, kErrMoreData for a
  // value longer than `capacity`, or whatever else the system said.
  virtual uint32_t QueryLocalMachineValue(const Text& keyPath, const Text& valueName, uint32_t capacity,
                                          RegistryValue* value) = 0;
  // The folder that a registry value names, as the file port takes it: the
  // text itself on Windows; elsewhere a drive path of the Wine prefix mapped
  // to the host's folder. nullopt when it names a drive that is not there.
  virtual std::optional<Text> HostFolder(const Text& folder) = 0;

  // What the system knows of a drive letter (Windows only; elsewhere
  // nothing): its type as GetDriveTypeW gives it for "L:\\" (kDriveNoRootDir:
  // this process sees no such drive), and the network share that the
  // current user mapped to it (HKEY_CURRENT_USER\Network\L, its RemotePath),
  // which an elevated process does not see unless EnableLinkedConnections is set.
  virtual uint32_t DriveType(char16_t letter) {
    (void)letter;
    return kDriveUnknown;
  }
  virtual std::optional<Text> MappedNetworkShare(char16_t letter) {
    (void)letter;
    return std::nullopt;
  }
};

// The platform's registry: process-wide, never destroyed.
IRegistry& SystemRegistry();

}  // namespace netup

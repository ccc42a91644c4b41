// The registry on Linux: the one place where the game's installer can have
// written its folder on such a machine, the registry of a Wine prefix, read
// from the prefix's system.reg (the HKEY_LOCAL_MACHINE hive as Wine saves it).
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>

#include "platform/registry.h"
#include "platform/text.h"

namespace netup {

// Reads value `valueName` ("" for the default value) of key `keyPath` from a
// system.reg, in the view an x86 program has: under Software\Wow6432Node in
// a 64-bit prefix. Key and value names compare without regard to letter
// case, as the registry does. Returns 0, kErrFileNotFound (no such key or
// value; a value line that Wine could not load counts as none), kErrMoreData
// (longer than `capacity`) or kErrInvalidData (not a Wine registry).
uint32_t ReadWineRegistryValue(std::istream& systemReg, TextView keyPath, TextView valueName, uint32_t capacity,
                               RegistryValue* value);

// WINEPREFIX, else ~/.wine.
std::string DefaultWinePrefix();

class WinePrefixRegistry final : public IRegistry {
 public:
  // An empty `prefix` means DefaultWinePrefix() at each call.
  explicit WinePrefixRegistry(std::string prefix = {}) : prefix_(std::move(prefix)) {}

  uint32_t QueryLocalMachineValue(const Text& keyPath, const Text& valueName, uint32_t capacity,
                                  RegistryValue* value) override;
  // "C:\Games\Varnholt" to the folder that the prefix's dosdevices/c: link
  // leads to, plus "/Games/Varnholt"; nullopt when that drive has no link.
  // Text that is not a drive path stays as it is.
  std::optional<Text> HostFolder(const Text& folder) override;

 private:
  std::string Prefix() const;
  std::string prefix_;
};

}  // namespace netup

// The registry port on Windows. The program is x86, so without a view flag
// it reads the 32-bit view of HKEY_LOCAL_MACHINE on 64-bit Windows, which is
// where the game's (32-bit) installer wrote its folder.
#include <windows.h>

#include <vector>

#include "platform/registry.h"
#include "platform/win32/unique.h"

namespace netup {
namespace {

class Win32Registry final : public IRegistry {
 public:
  uint32_t QueryLocalMachineValue(const Text& keyPath, const Text& valueName, uint32_t capacity,
                                  RegistryValue* value) override {
    HKEY opened = nullptr;
    LONG rc = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(keyPath).c_str(), 0, KEY_READ, &opened);
    if (rc != ERROR_SUCCESS) return static_cast<uint32_t>(rc);
    UniqueKey key(opened);
    std::vector<uint8_t> buffer(capacity ? capacity : 1);
    DWORD type = REG_NONE;
    DWORD size = capacity;
    rc = ::RegQueryValueExW(key.get(), Wide(valueName).c_str(), nullptr, &type, buffer.data(), &size);
    if (rc != ERROR_SUCCESS) return static_cast<uint32_t>(rc);
    buffer.resize(size);
    value->type = type;
    value->data = std::move(buffer);
    return ERROR_SUCCESS;
  }

  std::optional<Text> HostFolder(const Text& folder) override { return folder; }

  uint32_t DriveType(char16_t letter) override {
    const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', 0};
    return ::GetDriveTypeW(root);
  }

  std::optional<Text> MappedNetworkShare(char16_t letter) override {
    const wchar_t key[] = {L'N', L'e', L't', L'w', L'o', L'r', L'k', L'\\', static_cast<wchar_t>(letter), 0};
    wchar_t share[MAX_PATH] = {};
    DWORD size = sizeof share - sizeof(wchar_t);  // room for a NUL of our own
    DWORD type = REG_NONE;
    const LONG rc = ::RegGetValueW(HKEY_CURRENT_USER, key, L"RemotePath", RRF_RT_REG_SZ, &type, share, &size);
    if (rc != ERROR_SUCCESS || share[0] == 0) return std::nullopt;
    return FromWide(share);
  }
};

}  // namespace

IRegistry& SystemRegistry() {
  static auto* registry = new Win32Registry();  // never destroyed: a worker may still use it at exit
  return *registry;
}

}  // namespace netup

// The version information port on Windows: the version functions themselves.
#include <windows.h>

#include <memory>
#include <new>

#include "platform/version_info.h"
#include "platform/win32/unique.h"

namespace netup {
namespace {

class Win32VersionInfo final : public IVersionInfo {
 public:
  std::optional<FixedFileVersion> ReadFileVersion(const Text& path) override {
    const std::wstring file = Wide(path);
    DWORD unused = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &unused);
    if (size == 0) return std::nullopt;
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[size]);
    if (!block) return std::nullopt;
    if (!::GetFileVersionInfoW(file.c_str(), 0, size, block.get())) return std::nullopt;
    void* value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(block.get(), L"\\", &value, &length) || !value) return std::nullopt;
    // The reported length is not looked at, but the two fields must lie in
    // the block: a resource cut short would otherwise be read past its end.
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    const auto* end = reinterpret_cast<const unsigned char*>(&fixed->dwFileVersionLS) + sizeof(DWORD);
    if (static_cast<const unsigned char*>(value) < block.get() || end > block.get() + size) return std::nullopt;
    return FixedFileVersion{fixed->dwFileVersionMS, fixed->dwFileVersionLS};
  }
};

}  // namespace

IVersionInfo& SystemVersionInfo() {
  static auto* versions = new Win32VersionInfo();  // never destroyed: a worker may still use it at exit
  return *versions;
}

}  // namespace netup

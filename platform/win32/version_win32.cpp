// The version information port on Windows: the version functions themselves.
#include <windows.h>

#include <memory>
#include <new>

#include "platform/version_info.h"
#include "platform/win32/long_paths.h"
#include "platform/win32/unique.h"

namespace netup {
namespace {

thread_local SysError t_lastError;

std::nullopt_t NoVersion(uint32_t code, const char* call) {
  t_lastError = {code, call};
  return std::nullopt;
}

class Win32VersionInfo final : public IVersionInfo {
 public:
  std::optional<FixedFileVersion> ReadFileVersion(const Text& path) override {
    const std::wstring file = LongPathForm(Wide(path));
    DWORD unused = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &unused);
    if (size == 0) return NoVersion(::GetLastError(), "GetFileVersionInfoSizeW");
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[size]);
    if (!block) return NoVersion(kErrNotEnoughMemory, "GetFileVersionInfoW");
    if (!::GetFileVersionInfoW(file.c_str(), 0, size, block.get())) return NoVersion(::GetLastError(), "GetFileVersionInfoW");
    void* value = nullptr;
    UINT length = 0;
    // VerQueryValueW sets no code of its own.
    if (!::VerQueryValueW(block.get(), L"\\", &value, &length) || !value)
      return NoVersion(kErrResourceDataNotFound, "VerQueryValueW");
    // The reported length is not looked at, but the two fields must lie in
    // the block: a resource cut short would otherwise be read past its end.
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    const auto* end = reinterpret_cast<const unsigned char*>(&fixed->dwFileVersionLS) + sizeof(DWORD);
    if (static_cast<const unsigned char*>(value) < block.get() || end > block.get() + size)
      return NoVersion(kErrInvalidData, "VerQueryValueW");
    return FixedFileVersion{fixed->dwFileVersionMS, fixed->dwFileVersionLS};
  }
  SysError LastError() const override { return t_lastError; }
};

}  // namespace

IVersionInfo& SystemVersionInfo() {
  static auto* versions = new Win32VersionInfo();  // never destroyed: a worker may still use it at exit
  return *versions;
}

}  // namespace netup

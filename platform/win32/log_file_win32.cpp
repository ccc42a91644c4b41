// The support log's file on Windows. The running copy opens its log for
// reading by others only (a support person may look at it meanwhile); a
// copy that only joins opens it for one line at a time, and gives up when
// the running copy has it.
#include <windows.h>

#include <string>

#include "platform/log_file.h"
#include "platform/win32/long_paths.h"
#include "platform/win32/unique.h"

namespace netup {
namespace {

std::string Reason(DWORD code) { return "system error " + std::to_string(code); }

// A file on a disk, not a folder, a link or a junction (opened without
// following one), nor a device or a pipe such as NUL or CON.
bool IsPlainFile(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  return ::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info) &&
         !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

bool WriteAll(HANDLE h, const std::string& bytes) {
  DWORD n = 0;
  return ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
}

// What stands at `path`: nothing, a plain file (true), or anything else
// (false, with the reason).
bool NothingOrPlainFile(const std::wstring& path, bool* plain, std::string* why) {
  *plain = false;
  UniqueFile h(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return true;
    *why = Reason(e);
    return false;
  }
  if (!IsPlainFile(h.get())) {
    *why = "not a regular file";
    return false;
  }
  *plain = true;
  return true;
}

class HeldLog final : public ILogFile {
 public:
  explicit HeldLog(UniqueFile h) : h_(std::move(h)) {}
  bool Append(const std::string& bytes) override { return WriteAll(h_.get(), bytes); }

 private:
  UniqueFile h_;
};

class JoinedLog final : public ILogFile {
 public:
  explicit JoinedLog(std::wstring path) : path_(std::move(path)) {}
  bool Append(const std::string& bytes) override {
    bool plain = false;
    std::string why;
    if (!NothingOrPlainFile(path_, &plain, &why)) return false;
    // Delete sharing lets the running copy move the file aside while this
    // line goes in.
    UniqueFile h(::CreateFileW(path_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return h && IsPlainFile(h.get()) && WriteAll(h.get(), bytes);
  }

 private:
  std::wstring path_;
};

}  // namespace

std::unique_ptr<ILogFile> StartLogFile(const Text& path, const Text& oldPath, std::string* why) {
  const std::wstring p = LongPathForm(Wide(path)), old = LongPathForm(Wide(oldPath));
  bool plain = false;
  if (!NothingOrPlainFile(p, &plain, why)) return nullptr;
  if (plain) {
    bool oldPlain = false;
    std::string ignored;
    const bool keep = NothingOrPlainFile(old, &oldPlain, &ignored) &&
                      ::MoveFileExW(p.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING);
    if (!keep && !::DeleteFileW(p.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
      *why = Reason(::GetLastError());
      return nullptr;
    }
  }
  // CREATE_NEW: a name planted since the look above is not written through.
  UniqueFile h(::CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) {
    *why = Reason(::GetLastError());
    return nullptr;
  }
  if (!IsPlainFile(h.get())) {
    *why = "not a regular file";
    return nullptr;
  }
  return std::make_unique<HeldLog>(std::move(h));
}

std::unique_ptr<ILogFile> JoinLogFile(const Text& path) { return std::make_unique<JoinedLog>(LongPathForm(Wide(path))); }

}  // namespace netup

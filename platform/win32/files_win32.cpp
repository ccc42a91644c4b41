// Win32 file port: CreateFileW with share mode 0, ReadFile/WriteFile,
// SetFilePointer, MoveFileW, and MoveFileExW for the atomic replacement.
//
// The program runs elevated over a folder that others may write to: every
// file it writes is a new one (CREATE_NEW, once whatever stood at the name
// was removed as a name), and a file it puts in place or writes on must be
// one of its own: no reparse point (a symbolic link or junction), one name.
// Each call that changes the disk passes the write gate
// (platform/write_gate.h), so that the session's end stops the run between
// two of them.
#include "platform/win32/files_win32.h"

#include <windows.h>
#include <bcrypt.h>
#include <sddl.h>

#include <atomic>
#include <string>

#include "platform/win32/long_paths.h"
#include "platform/write_gate.h"
#include "platform/win32/unique.h"

namespace netup {
namespace {

// ReadAt and WriteAt go to NtReadFile and NtWriteFile with the offset and
// no completion context: ReadFile and WriteFile hand the OVERLAPPED on as
// one, and Wine answers every such call with a round trip to its server,
// which a download's write per chunk paid (a verified download took 1.4
// times an unverified one there). Where ntdll lacks them, ReadFile and
// WriteFile.
struct IoStatus {
  union {
    LONG status;
    void* pointer;
  };
  ULONG_PTR information;
};
using NtFileCall = LONG(WINAPI*)(HANDLE, HANDLE, void*, void*, IoStatus*, void*, ULONG, LARGE_INTEGER*, ULONG*);
using NtStatusToError = ULONG(WINAPI*)(LONG);
constexpr LONG kStatusPending = 0x103;
constexpr LONG kStatusEndOfFile = static_cast<LONG>(0xC0000011);

struct NtFileCalls {
  NtFileCall read = nullptr;
  NtFileCall write = nullptr;
  NtStatusToError error = nullptr;
  NtFileCalls() {
    HMODULE nt = ::GetModuleHandleW(L"ntdll.dll");  // in every process
    if (!nt) return;
    auto find = [nt](const char* name) { return reinterpret_cast<void*>(::GetProcAddress(nt, name)); };
    error = reinterpret_cast<NtStatusToError>(find("RtlNtStatusToDosError"));
    if (!error) return;
    read = reinterpret_cast<NtFileCall>(find("NtReadFile"));
    write = reinterpret_cast<NtFileCall>(find("NtWriteFile"));
  }
};
const NtFileCalls& Nt() {
  static const NtFileCalls calls;
  return calls;
}

class Win32File final : public IFile {
 public:
  explicit Win32File(UniqueFile h) : h_(std::move(h)) {}

  bool Read(void* buffer, uint32_t size, uint32_t* done) override {
    DWORD n = 0;
    BOOL ok = ::ReadFile(h_.get(), buffer, size, &n, nullptr);
    *done = n;
    return ok || FailWithFileError();
  }
  bool Write(const void* buffer, uint32_t size, uint32_t* done) override {
    WriteGate::Pass pass(FileWriteGate());
    DWORD n = 0;
    BOOL ok = ::WriteFile(h_.get(), buffer, size, &n, nullptr);
    *done = n;
    return ok || FailWithFileError();
  }
  bool Seek(int32_t distance, SeekFrom from) override {
    DWORD method = from == SeekFrom::Begin ? FILE_BEGIN : from == SeekFrom::Current ? FILE_CURRENT : FILE_END;
    ::SetLastError(0);
    DWORD pos = ::SetFilePointer(h_.get(), distance, nullptr, method);
    return pos != INVALID_SET_FILE_POINTER || ::GetLastError() == 0 || FailWithFileError();
  }
  bool GetSize(uint64_t* size) override {
    LARGE_INTEGER li;
    if (!::GetFileSizeEx(h_.get(), &li)) return FailWithFileError();
    *size = static_cast<uint64_t>(li.QuadPart);
    return true;
  }
  bool Flush() override {
    WriteGate::Pass pass(FileWriteGate());
    return ::FlushFileBuffers(h_.get()) || FailWithFileError();
  }
  SysError LastError() const override { return error_.load(); }

  // The handle is a synchronous one: with an offset the calls still
  // complete before they return, at that offset.
  bool ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t* done) override {
    if (Nt().read) return NtCall(Nt().read, offset, buffer, size, done);
    OVERLAPPED at = At(offset);
    DWORD n = 0;
    const BOOL ok = ::ReadFile(h_.get(), buffer, size, &n, &at);
    *done = n;
    return ok || ::GetLastError() == ERROR_HANDLE_EOF || FailWithFileError();  // past the end: 0 bytes
  }
  bool WriteAt(uint64_t offset, const void* buffer, uint32_t size, uint32_t* done) override {
    WriteGate::Pass pass(FileWriteGate());
    if (Nt().write) return NtCall(Nt().write, offset, const_cast<void*>(buffer), size, done);
    OVERLAPPED at = At(offset);
    DWORD n = 0;
    const BOOL ok = ::WriteFile(h_.get(), buffer, size, &n, &at);
    *done = n;
    return ok || FailWithFileError();
  }

 private:
  bool NtCall(NtFileCall call, uint64_t offset, void* buffer, uint32_t size, uint32_t* done) {
    IoStatus io{};
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    LONG status = call(h_.get(), nullptr, nullptr, nullptr, &io, buffer, size, &at, nullptr);
    if (status == kStatusPending) {  // not for a synchronous handle, but then it is waited for
      ::WaitForSingleObject(h_.get(), INFINITE);
      status = io.status;
    }
    *done = status >= 0 ? static_cast<uint32_t>(io.information) : 0;
    if (status >= 0 || status == kStatusEndOfFile) return true;  // past the end: 0 bytes
    error_ = Nt().error(status);
    return false;
  }
  bool FailWithFileError() {
    error_ = ::GetLastError();
    return false;
  }
  static OVERLAPPED At(uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
  }
  UniqueFile h_;
  // Atomic: the digest reads the file back on its thread while the receiving
  // thread writes it, and either may fail.
  std::atomic<uint32_t> error_{0};
};

thread_local uint32_t g_lastError = 0;

bool FailWithLastError() {
  g_lastError = ::GetLastError();
  return false;
}

// A file opened without following a reparse point is ours when it is none
// and has one name only (a hard link to a file elsewhere has two).
bool IsOwnFile(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return FailWithLastError();
  const bool own = !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
                   info.nNumberOfLinks == 1;
  if (!own) g_lastError = kErrBadFileType;
  return own;
}

// Every path goes to the system in the form it can take past MAX_PATH.
std::wstring W(const Text& path) { return LongPathForm(Wide(path)); }

// Run folders stand in the system's own temporary folder, %SystemRoot%\Temp:
// any user may add a name there, but only the system and the
// administrators may delete or rename one, and the system's clean-up
// clears what a run that was killed leaves. Asked of the system, not of the
// environment, which is the user's to set.
bool SystemTempFolder(std::wstring* folder) {
  wchar_t windows[MAX_PATH];
  const UINT n = ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return FailWithLastError();
  folder->assign(windows, n);
  if (folder->back() != L'\\') *folder += L'\\';
  *folder += L"Temp";
  return true;
}

// The administrators and the system, and nobody else, with full control of
// the folder and, by inheritance, of everything made in it; protected, so
// that none of its parent's entries comes in.
constexpr wchar_t kPrivateFolderSddl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// Names are drawn at random, so that nobody can take one before the run
// does; one that stands already (anything at all: a folder, a file, a
// junction) is never used, and another is drawn.
constexpr int kPrivateFolderTries = 16;

class Win32FileSystem final : public IFileSystem {
 public:
  explicit Win32FileSystem(Win32FileCalls calls) : calls_(std::move(calls)) {}

  std::unique_ptr<IFile> OpenRead(const Text& path) override {
    UniqueFile h(Create(W(path), GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
    if (!h) { FailWithLastError(); return nullptr; }
    // A device (NUL, CON) or a pipe is not a file to read.
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) { g_lastError = kErrBadFileType; return nullptr; }
    return std::make_unique<Win32File>(std::move(h));
  }

  std::unique_ptr<IFile> OpenOwnRead(const Text& path) override { return OpenOwn(W(path), GENERIC_READ, 0); }

  std::unique_ptr<IFile> OpenOwnReadShared(const Text& path) override {
    return OpenOwn(W(path), GENERIC_READ, FILE_SHARE_READ);
  }

  std::unique_ptr<IFile> CreateWrite(const Text& path) override {
    const std::wstring p = W(path);
    WriteGate::Pass pass(FileWriteGate());
    if (!RemoveName(p)) return nullptr;
    // A name planted again after the removal makes CREATE_NEW fail rather
    // than be written through. The new file is never read-only, whatever
    // the one it replaces was. Read access too: ReadAt.
    UniqueFile h(Create(p, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL));
    if (!h) { FailWithLastError(); return nullptr; }
    return std::make_unique<Win32File>(std::move(h));
  }

  std::unique_ptr<IFile> OpenAppend(const Text& path) override {
    // The game-running check opens the game's executable so, and a copy
    // from a CD is read-only.
    const std::wstring p = W(path);
    UniqueFile h = WithoutReadOnly(p, [&] { return UniqueFile(Create(p, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT)); });
    if (!h) { FailWithLastError(); return nullptr; }
    if (!IsOwnFile(h.get())) return nullptr;
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(h.get(), zero, nullptr, FILE_END)) { FailWithLastError(); return nullptr; }
    return std::make_unique<Win32File>(std::move(h));
  }

  std::optional<uint32_t> GetAttributes(const Text& path) override {
    DWORD a = calls_.getAttributes(W(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) { FailWithLastError(); return std::nullopt; }
    return a;
  }
  bool DeleteFile(const Text& path) override {
    const std::wstring p = W(path);
    WriteGate::Pass pass(FileWriteGate());
    return WithoutReadOnly(p, [&] { return calls_.deleteFile(p.c_str()) != FALSE; }) || FailWithLastError();
  }
  bool MoveFile(const Text& from, const Text& to) override {
    WriteGate::Pass pass(FileWriteGate());
    return calls_.moveFile(W(from).c_str(), W(to).c_str()) || FailWithLastError();
  }

  bool ReplaceFile(const Text& from, const Text& to) override {
    const std::wstring source = W(from), target = W(to);
    WriteGate::Pass pass(FileWriteGate());
    {
      // The new bytes reach the disk before the name points at them; and
      // only a file of our own is put in place, never a link planted here.
      UniqueFile h(Create(source, GENERIC_WRITE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT));
      if (!h) return FailWithLastError();
      if (!IsOwnFile(h.get())) return false;
      if (!::FlushFileBuffers(h.get())) return FailWithLastError();
    }
    return WithoutReadOnly(target, [&] {
             return calls_.moveFileEx(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
           }) || FailWithLastError();
  }

  bool ListFolder(const Text& folder, std::vector<Text>* names) override {
    names->clear();
    WIN32_FIND_DATAW fd;
    UniqueFind find(calls_.findFirstFile(W(folder + u"\\*").c_str(), &fd));
    if (!find) return FailWithLastError();
    do {
      std::wstring n = fd.cFileName;
      if (n == L"." || n == L"..") continue;
      names->push_back(FromWide(fd.cFileName));
    } while (::FindNextFileW(find.get(), &fd));
    return true;
  }

  bool CreateDirectory(const Text& path) override {
    WriteGate::Pass pass(FileWriteGate());
    return calls_.createDirectory(W(path).c_str(), nullptr) || FailWithLastError();
  }

  std::optional<Text> CreatePrivateFolder() override {
    std::wstring parent;
    if (!SystemTempFolder(&parent)) return std::nullopt;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kPrivateFolderSddl, SDDL_REVISION_1, &descriptor,
                                                                nullptr)) {
      FailWithLastError();
      return std::nullopt;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    std::optional<Text> made;
    for (int i = 0; i < kPrivateFolderTries && !made; ++i) {
      unsigned char random[8];
      const NTSTATUS status = ::BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
      if (status < 0) {
        g_lastError = kErrGenFailure;
        break;
      }
      std::wstring path = parent + L"\\netupdate-";
      for (unsigned char b : random) {
        path += L"0123456789abcdef"[b >> 4];
        path += L"0123456789abcdef"[b & 15];
      }
      if (calls_.createDirectory(path.c_str(), &attributes)) {
        made = FromWide(path.c_str());
      } else {
        FailWithLastError();
        if (g_lastError != ERROR_ALREADY_EXISTS) break;
      }
    }
    ::LocalFree(descriptor);
    return made;
  }
  bool RemoveDirectory(const Text& path) override {
    WriteGate::Pass pass(FileWriteGate());
    return calls_.removeDirectory(W(path).c_str()) || FailWithLastError();
  }

  std::optional<Text> GetCurrentDirectory() override {
    wchar_t buf[MAX_PATH];
    DWORD n = ::GetCurrentDirectoryW(MAX_PATH, buf);
    if (n == 0 || n >= MAX_PATH) { FailWithLastError(); return std::nullopt; }
    return FromWide(buf);
  }
  bool SetCurrentDirectory(const Text& path) override { return ::SetCurrentDirectoryW(Wide(path).c_str()) || FailWithLastError(); }
  SysError LastError() const override { return g_lastError; }

 private:
  HANDLE Create(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    return calls_.createFile(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
  }

  std::unique_ptr<IFile> OpenOwn(const std::wstring& path, DWORD access, DWORD share) {
    UniqueFile h(Create(path, access, share, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!h) { FailWithLastError(); return nullptr; }
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) { g_lastError = kErrBadFileType; return nullptr; }
    if (!IsOwnFile(h.get())) return nullptr;
    return std::make_unique<Win32File>(std::move(h));
  }

  // Removes what stands at `path` as a name: a file or a link is deleted, a
  // junction or a link to a folder is removed; a real folder stays.
  bool RemoveName(const std::wstring& path) {
    const DWORD a = calls_.getAttributes(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
      const DWORD e = ::GetLastError();
      return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || FailWithLastError();
    }
    if (a & FILE_ATTRIBUTE_DIRECTORY) {
      if (!(a & FILE_ATTRIBUTE_REPARSE_POINT)) { g_lastError = ERROR_ACCESS_DENIED; return false; }
      return calls_.removeDirectory(path.c_str()) || FailWithLastError();
    }
    return WithoutReadOnly(path, [&] { return calls_.deleteFile(path.c_str()) != FALSE; }) || FailWithLastError();
  }

  // A game copied from a CD has every file read-only, and Windows refuses
  // to delete such a file, to open it for writing, or to move another onto
  // it (access denied, 5). `call` on `path` is tried; refused so, it is
  // tried once more without the attribute, which comes back if that fails
  // too. The attribute is taken from the name itself, a file of one name:
  // never from what a link leads to, nor from a file that has another name
  // as well, which the attribute is also of.
  template <typename Call>
  auto WithoutReadOnly(const std::wstring& path, Call call) -> decltype(call()) {
    auto result = call();
    if (result || ::GetLastError() != ERROR_ACCESS_DENIED) return result;
    if (!SetReadOnly(path, false)) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return result;
    }
    result = call();
    if (!result) {
      const DWORD e = ::GetLastError();
      SetReadOnly(path, true);
      ::SetLastError(e);
    }
    return result;
  }

  // Sets or clears the read-only attribute of a file of one name, not
  // following a link; true when it was changed.
  bool SetReadOnly(const std::wstring& path, bool readOnly) {
    UniqueFile h(Create(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS));
    BY_HANDLE_FILE_INFORMATION info;
    if (!h || !::GetFileInformationByHandle(h.get(), &info)) return false;
    const DWORD a = info.dwFileAttributes;
    if ((a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) || info.nNumberOfLinks != 1) return false;
    if (((a & FILE_ATTRIBUTE_READONLY) != 0) == readOnly) return false;
    FILE_BASIC_INFO basic{};  // times of 0: left as they are
    basic.FileAttributes = readOnly ? a | FILE_ATTRIBUTE_READONLY : a & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;  // 0 would change nothing
    return ::SetFileInformationByHandle(h.get(), FileBasicInfo, &basic, sizeof basic) != FALSE;
  }

  Win32FileCalls calls_;
};

}  // namespace

std::unique_ptr<IFileSystem> MakeWin32FileSystem(Win32FileCalls calls) {
  return std::make_unique<Win32FileSystem>(std::move(calls));
}

IFileSystem& SystemFileSystem() {
  // Never destroyed: a detached worker may still use it at exit.
  static auto* fs = new Win32FileSystem(Win32FileCalls{});
  return *fs;
}

}  // namespace netup

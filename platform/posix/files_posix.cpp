// POSIX file port. Share mode 0 becomes an exclusive flock() on the open
// file, which keeps our own processes (and any other that asks) apart the way
// Windows keeps openers of an unshared file apart.
//
// The updater runs with the rights of an administrator over a folder that
// others may write to: it opens only regular files (never blocking on a
// FIFO), and every file it writes is a new one of its own, made with
// O_EXCL | O_NOFOLLOW once whatever stood at the name has been unlinked.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/files.h"
#include "platform/posix/posix_path.h"
#include "platform/posix/unique_posix.h"

namespace netup {

uint32_t TranslateErrno(int e) {
  switch (e) {
    case 0: return kErrSuccess;
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EACCES: case EPERM: case EISDIR: case EROFS: return kErrAccessDenied;
    case EBADF: return kErrInvalidHandle;
    case ENOMEM: return kErrNotEnoughMemory;
    case EWOULDBLOCK: case EBUSY: case ETXTBSY: return kErrSharingViolation;
    case EEXIST: return kErrAlreadyExists;
    case EINVAL: case ENAMETOOLONG: return kErrInvalidParameter;
    case ENOSPC: case EDQUOT: return kErrDiskFull;
    case ENOTEMPTY: return kErrDirNotEmpty;
    default: return kErrGenFailure;
  }
}

std::string PosixPath(const Text& path) {
  std::string p = Utf8FromText(path);
  for (char& c : p) if (c == '\\') c = '/';
  return p;
}

namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The entry of `folder` named `name` whatever its case; empty where none is.
std::string EntryIgnoringCase(const std::string& folder, const std::string& name) {
  UniqueDir d(::opendir(folder.empty() ? "." : folder.c_str()));
  std::string best;
  if (!d) return best;
  while (dirent* e = ::readdir(d.get())) {
    const std::string n = e->d_name;
    if (SameIgnoringCase(n, name) && (best.empty() || n < best)) best = n;
  }
  return best;
}

}  // namespace

std::string FoundPath(const Text& path) {
  const std::string p = PosixPath(path);
  struct stat st;
  if (p.empty() || ::lstat(p.c_str(), &st) == 0 || errno != ENOENT) return p;
  std::string found = p[0] == '/' ? "/" : "";
  size_t at = 0;
  while (at < p.size()) {
    size_t end = p.find('/', at);
    if (end == std::string::npos) end = p.size();
    const std::string part = p.substr(at, end - at);
    at = end + 1;
    if (part.empty()) continue;
    const std::string sep = found.empty() || found.back() == '/' ? "" : "/";
    const std::string asWritten = found + sep + part;
    if (::lstat(asWritten.c_str(), &st) == 0) {
      found = asWritten;
      continue;
    }
    const std::string other = errno == ENOENT ? EntryIgnoringCase(found, part) : std::string();
    if (other.empty()) return asWritten + (end < p.size() ? p.substr(end) : "");  // the rest as written
    found += sep + other;
  }
  return found;
}

namespace {

thread_local uint32_t g_lastError = 0;

bool FailWithErrno(int e) {
  g_lastError = TranslateErrno(e);
  return false;
}

class PosixFile final : public IFile {
 public:
  explicit PosixFile(UniqueFd fd) : fd_(std::move(fd)) {}

  bool Read(void* buffer, uint32_t size, uint32_t* done) override {
    *done = 0;
    auto* p = static_cast<char*>(buffer);
    while (*done < size) {  // a full read unless the end of the file comes first, as ReadFile does
      ssize_t n = ::read(fd_.get(), p + *done, size - *done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return SetError(errno);
      if (n == 0) break;
      *done += static_cast<uint32_t>(n);
    }
    return true;
  }

  bool Write(const void* buffer, uint32_t size, uint32_t* done) override {
    *done = 0;
    auto* p = static_cast<const char*>(buffer);
    while (*done < size) {
      ssize_t n = ::write(fd_.get(), p + *done, size - *done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return SetError(n < 0 ? errno : ENOSPC);
      *done += static_cast<uint32_t>(n);
    }
    return true;
  }

  bool Seek(int32_t distance, SeekFrom from) override {
    int whence = from == SeekFrom::Begin ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
    off_t base = 0;
    if (whence != SEEK_SET) {
      base = ::lseek(fd_.get(), 0, whence);
      if (base < 0) return SetError(errno);
    }
    long long target = static_cast<long long>(base) + distance;
    if (target < 0 || target > 0xFFFFFFFFLL) return SetError(EINVAL);  // SetFilePointer's 32-bit range
    if (::lseek(fd_.get(), static_cast<off_t>(target), SEEK_SET) < 0) return SetError(errno);
    return true;
  }

  bool GetSize(uint64_t* size) override {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return SetError(errno);
    *size = static_cast<uint64_t>(st.st_size);
    return true;
  }

  bool Flush() override { return ::fsync(fd_.get()) == 0 || SetError(errno); }
  SysError LastError() const override { return error_.load(); }

  bool ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t* done) override {
    *done = 0;
    auto* p = static_cast<char*>(buffer);
    while (*done < size) {  // full unless the end of the file comes first
      ssize_t n = ::pread(fd_.get(), p + *done, size - *done, static_cast<off_t>(offset + *done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return SetError(errno);
      if (n == 0) break;
      *done += static_cast<uint32_t>(n);
    }
    return true;
  }

  bool WriteAt(uint64_t offset, const void* buffer, uint32_t size, uint32_t* done) override {
    *done = 0;
    auto* p = static_cast<const char*>(buffer);
    while (*done < size) {
      ssize_t n = ::pwrite(fd_.get(), p + *done, size - *done, static_cast<off_t>(offset + *done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return SetError(n < 0 ? errno : ENOSPC);
      *done += static_cast<uint32_t>(n);
    }
    return true;
  }

 private:
  bool SetError(int e) {
    error_ = TranslateErrno(e);
    g_lastError = error_;
    return false;
  }
  UniqueFd fd_;
  // Atomic: the digest reads the file back on its thread while the receiving
  // thread writes it, and either may fail.
  std::atomic<uint32_t> error_{0};
};

bool FailWithCode(uint32_t code) {
  g_lastError = code;
  return false;
}

// What an opened name turned out to be.
enum class Kind { kAny, kOwnFile };

// Opens without blocking (a FIFO would wait for a writer), then keeps it only
// if it is a regular file (a folder fails as CreateFileW fails on one) and,
// for kOwnFile, one with a single name. Locked exclusively (`lock`
// LOCK_SH: shared with other readers), blocking again.
std::unique_ptr<PosixFile> OpenChecked(const std::string& path, int flags, Kind kind, int lock = LOCK_EX) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0644));
  if (!fd) {
    const int e = errno;
    // O_NOFOLLOW on a link says ELOOP: a link where our own file must be.
    if (e == ELOOP) FailWithCode(kErrBadFileType); else FailWithErrno(e);
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) { FailWithErrno(errno); return nullptr; }
  if (S_ISDIR(st.st_mode)) { FailWithErrno(EACCES); return nullptr; }
  if (!S_ISREG(st.st_mode) || (kind == Kind::kOwnFile && st.st_nlink != 1)) {
    FailWithCode(kErrBadFileType);
    return nullptr;
  }
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) { FailWithErrno(errno); return nullptr; }
  if (::flock(fd.get(), lock | LOCK_NB) != 0) { FailWithErrno(errno); return nullptr; }
  return std::make_unique<PosixFile>(std::move(fd));
}

bool SyncFolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return FailWithErrno(errno);
  return ::fsync(fd.get()) == 0 || FailWithErrno(errno);
}

// Removes whatever stands at `path` as a name; a folder stays (and fails),
// and so does a file that another opener holds, as Windows keeps a file
// opened without sharing from being deleted.
bool Unlink(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT || FailWithErrno(errno);
  if (S_ISDIR(st.st_mode)) return FailWithErrno(EACCES);
  UniqueFd held;
  if (S_ISREG(st.st_mode)) {
    held.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (held && ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) return FailWithErrno(errno);
  }
  return ::unlink(path.c_str()) == 0 || errno == ENOENT || FailWithErrno(errno);
}

class PosixFileSystem final : public IFileSystem {
 public:
  std::unique_ptr<IFile> OpenRead(const Text& path) override {
    return OpenChecked(FoundPath(path), O_RDONLY, Kind::kAny);
  }

  std::unique_ptr<IFile> OpenOwnRead(const Text& path) override {
    return OpenChecked(FoundPath(path), O_RDONLY | O_NOFOLLOW, Kind::kOwnFile);
  }

  // The file's lock keeps out the writers and deleters that ask for one
  // (this port's own), as it can on POSIX.
  std::unique_ptr<IFile> OpenOwnReadShared(const Text& path) override {
    return OpenChecked(FoundPath(path), O_RDONLY | O_NOFOLLOW, Kind::kOwnFile, LOCK_SH);
  }

  std::unique_ptr<IFile> CreateWrite(const Text& path) override {
    const std::string p = FoundPath(path);
    if (!Unlink(p)) return nullptr;
    // Someone may plant a name again after the unlink: O_EXCL then fails
    // rather than write through it.
    return OpenChecked(p, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, Kind::kOwnFile);
  }

  std::unique_ptr<IFile> OpenAppend(const Text& path) override {
    auto file = OpenChecked(FoundPath(path), O_RDWR | O_NOFOLLOW, Kind::kOwnFile);
    if (file && !file->Seek(0, SeekFrom::End)) return nullptr;
    return file;
  }

  // As GetFileAttributesW has it: a link is a reparse point, with the
  // folder bit where it leads to a folder; a link to nothing is there too.
  std::optional<uint32_t> GetAttributes(const Text& path) override {
    const std::string p = FoundPath(path);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) { FailWithErrno(errno); return std::nullopt; }
    uint32_t link = 0;
    if (S_ISLNK(st.st_mode)) {
      link = kAttrReparsePoint;
      if (::stat(p.c_str(), &st) != 0) return link;
    }
    if (S_ISDIR(st.st_mode)) return kAttrDirectory | link;
    return ((st.st_mode & 0222) ? kAttrNormal : kAttrReadOnly) | link;
  }

  bool DeleteFile(const Text& path) override {
    std::string p = FoundPath(path);
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return FailWithErrno(EACCES);
    return ::unlink(p.c_str()) == 0 || FailWithErrno(errno);
  }

  bool MoveFile(const Text& from, const Text& to) override {
    std::string f = FoundPath(from), t = FoundPath(to);
    // MoveFileW refuses an existing target; rename() would replace it.
    struct stat st;
    if (::lstat(t.c_str(), &st) == 0) return FailWithErrno(EEXIST);
    return ::rename(f.c_str(), t.c_str()) == 0 || FailWithErrno(errno);
  }

  bool ReplaceFile(const Text& from, const Text& to) override {
    std::string f = FoundPath(from), t = FoundPath(to);
    {
      // The new bytes reach the disk before the name points at them; and
      // only a file of our own is put in place, never a link planted here.
      UniqueFd fd(::open(f.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!fd) return errno == ELOOP ? FailWithCode(kErrBadFileType) : FailWithErrno(errno);
      struct stat st;
      if (::fstat(fd.get(), &st) != 0) return FailWithErrno(errno);
      if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return FailWithCode(kErrBadFileType);
      if (::fsync(fd.get()) != 0) return FailWithErrno(errno);
    }
    if (::rename(f.c_str(), t.c_str()) != 0) return FailWithErrno(errno);
    return SyncFolderOf(t);
  }

  bool ListFolder(const Text& folder, std::vector<Text>* names) override {
    names->clear();
    UniqueDir d(::opendir(FoundPath(folder).c_str()));
    if (!d) return FailWithErrno(errno);
    while (dirent* e = ::readdir(d.get())) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      names->push_back(TextFromUtf8(n));
    }
    return true;
  }

  bool CreateDirectory(const Text& path) override {
    return ::mkdir(FoundPath(path).c_str(), 0755) == 0 || FailWithErrno(errno);
  }
  // The least of it here: a folder of the user's own, mode 0700, in the
  // temporary folder, which others may not enter (and, in a /tmp with its
  // sticky bit, neither delete nor rename).
  std::optional<Text> CreatePrivateFolder() override {
    const char* temp = std::getenv("TMPDIR");  // as TemporaryFolder() has it
    std::string pattern = std::string(temp && *temp ? temp : "/tmp") + "/netupdate-XXXXXX";
    if (!::mkdtemp(&pattern[0])) { FailWithErrno(errno); return std::nullopt; }
    return TextFromUtf8(pattern);
  }

  bool RemoveDirectory(const Text& path) override {
    return ::rmdir(FoundPath(path).c_str()) == 0 || FailWithErrno(errno);
  }

  std::optional<Text> GetCurrentDirectory() override {
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) { FailWithErrno(errno); return std::nullopt; }
    return TextFromUtf8(buf);
  }
  bool SetCurrentDirectory(const Text& path) override {
    return ::chdir(FoundPath(path).c_str()) == 0 || FailWithErrno(errno);
  }
  SysError LastError() const override { return g_lastError; }
};

}  // namespace

IFileSystem& SystemFileSystem() {
  static auto* fs = new PosixFileSystem;  // never destroyed: a detached worker may still use it at exit
  return *fs;
}

}  // namespace netup

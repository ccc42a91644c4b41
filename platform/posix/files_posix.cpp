// POSIX file port. Share mode 0 becomes an exclusive flock() on the open
// file, which keeps our own processes (and any other that asks) apart the way
// Windows keeps openers of an unshared file apart.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/files.h"
#include "platform/posix/posix_path.h"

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

thread_local uint32_t g_lastError = 0;

bool Fail(int e) {
  g_lastError = TranslateErrno(e);
  return false;
}

class PosixFile final : public IFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  bool Read(void* buffer, uint32_t size, uint32_t* done) override {
    *done = 0;
    auto* p = static_cast<char*>(buffer);
    while (*done < size) {  // a full read unless the end of the file comes first, as ReadFile does
      ssize_t n = ::read(fd_, p + *done, size - *done);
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
      ssize_t n = ::write(fd_, p + *done, size - *done);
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
      base = ::lseek(fd_, 0, whence);
      if (base < 0) return SetError(errno);
    }
    long long target = static_cast<long long>(base) + distance;
    if (target < 0 || target > 0xFFFFFFFFLL) return SetError(EINVAL);  // SetFilePointer's 32-bit range
    if (::lseek(fd_, static_cast<off_t>(target), SEEK_SET) < 0) return SetError(errno);
    return true;
  }

  bool GetSize(uint64_t* size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return SetError(errno);
    *size = static_cast<uint64_t>(st.st_size);
    return true;
  }

  bool Flush() override { return ::fsync(fd_) == 0 || SetError(errno); }
  uint32_t LastError() const override { return error_; }
  int fd() const { return fd_; }

 private:
  bool SetError(int e) {
    error_ = TranslateErrno(e);
    g_lastError = error_;
    return false;
  }
  int fd_;
  uint32_t error_ = 0;
};

std::unique_ptr<PosixFile> OpenLocked(const Text& path, int flags) {
  std::string p = PosixPath(path);
  int fd = ::open(p.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) { Fail(errno); return nullptr; }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {  // CreateFileW refuses a folder
    ::close(fd);
    Fail(EACCES);
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    Fail(e);
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd);
}

bool SyncFolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(errno);
  bool ok = ::fsync(fd) == 0 || Fail(errno);
  ::close(fd);
  return ok;
}

class PosixFileSystem final : public IFileSystem {
 public:
  std::unique_ptr<IFile> OpenRead(const Text& path) override { return OpenLocked(path, O_RDONLY); }

  std::unique_ptr<IFile> CreateWrite(const Text& path) override {
    // Take the lock before truncating, so a file held by another opener keeps its bytes.
    auto file = OpenLocked(path, O_WRONLY | O_CREAT);
    if (file && ::ftruncate(file->fd(), 0) != 0) {
      Fail(errno);
      return nullptr;
    }
    return file;
  }

  std::optional<uint32_t> GetAttributes(const Text& path) override {
    struct stat st;
    if (::stat(PosixPath(path).c_str(), &st) != 0) { Fail(errno); return std::nullopt; }
    if (S_ISDIR(st.st_mode)) return kAttrDirectory;
    return (st.st_mode & 0222) ? kAttrNormal : kAttrReadOnly;
  }

  bool DeleteFile(const Text& path) override {
    std::string p = PosixPath(path);
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Fail(EACCES);
    return ::unlink(p.c_str()) == 0 || Fail(errno);
  }

  bool MoveFile(const Text& from, const Text& to) override {
    std::string f = PosixPath(from), t = PosixPath(to);
    // MoveFileW refuses an existing target; rename() would replace it.
    struct stat st;
    if (::lstat(t.c_str(), &st) == 0) return Fail(EEXIST);
    return ::rename(f.c_str(), t.c_str()) == 0 || Fail(errno);
  }

  bool ReplaceFile(const Text& from, const Text& to) override {
    std::string f = PosixPath(from), t = PosixPath(to);
    int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(errno);
    bool synced = ::fsync(fd) == 0 || Fail(errno);
    ::close(fd);
    if (!synced) return false;
    if (::rename(f.c_str(), t.c_str()) != 0) return Fail(errno);
    return SyncFolderOf(t);
  }

  bool ListFolder(const Text& folder, std::vector<Text>* names) override {
    names->clear();
    DIR* d = ::opendir(PosixPath(folder).c_str());
    if (!d) return Fail(errno);
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      names->push_back(TextFromUtf8(n));
    }
    ::closedir(d);
    return true;
  }

  bool CreateDirectory(const Text& path) override {
    return ::mkdir(PosixPath(path).c_str(), 0755) == 0 || Fail(errno);
  }
  bool RemoveDirectory(const Text& path) override {
    return ::rmdir(PosixPath(path).c_str()) == 0 || Fail(errno);
  }

  std::optional<Text> GetCurrentDirectory() override {
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) { Fail(errno); return std::nullopt; }
    return TextFromUtf8(buf);
  }
  bool SetCurrentDirectory(const Text& path) override {
    return ::chdir(PosixPath(path).c_str()) == 0 || Fail(errno);
  }
  uint32_t LastError() const override { return g_lastError; }
};

}  // namespace

IFileSystem& SystemFileSystem() {
  static auto* fs = new PosixFileSystem;  // never destroyed: a detached worker may still use it at exit
  return *fs;
}

}  // namespace netup

// The support log's file on POSIX. The running copy holds an exclusive
// flock on its log; a copy that only joins takes one without waiting, for
// one line at a time, and gives up when it cannot have it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/log_file.h"
#include "platform/posix/posix_path.h"
#include "platform/posix/unique_posix.h"

namespace netup {
namespace {

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

class HeldLog final : public ILogFile {
 public:
  explicit HeldLog(UniqueFd fd) : fd_(std::move(fd)) {}
  bool Append(const std::string& bytes) override { return WriteAll(fd_.get(), bytes); }

 private:
  UniqueFd fd_;
};

class JoinedLog final : public ILogFile {
 public:
  explicit JoinedLog(std::string path) : path_(std::move(path)) {}

  bool Append(const std::string& bytes) override {
    struct stat st;
    const bool there = ::lstat(path_.c_str(), &st) == 0;
    if (there && !S_ISREG(st.st_mode)) return false;  // opening a device may do something by itself
    if (!there && errno != ENOENT) return false;
    UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                       0644));
    struct stat opened;
    if (!fd || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
      return false;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;  // the running copy's log
    return WriteAll(fd.get(), bytes);
  }

 private:
  std::string path_;
};

// What stands at `path`, without following a link: nothing, a regular file
// (true), or anything else (false, with the reason).
bool NothingOrRegular(const std::string& path, bool* regular, std::string* why) {
  struct stat st;
  *regular = false;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    *why = std::strerror(errno);
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    *regular = true;
    return true;
  }
  *why = S_ISLNK(st.st_mode) ? "a link stands at the name" : "not a regular file";
  return false;
}

}  // namespace

std::unique_ptr<ILogFile> StartLogFile(const Text& path, const Text& oldPath, std::string* why) {
  const std::string p = PosixPath(path), old = PosixPath(oldPath);
  bool regular = false;
  if (!NothingOrRegular(p, &regular, why)) return nullptr;
  if (regular) {
    bool oldRegular = false;
    std::string ignored;
    const bool keep = NothingOrRegular(old, &oldRegular, &ignored) && ::rename(p.c_str(), old.c_str()) == 0;
    if (!keep && ::unlink(p.c_str()) != 0 && errno != ENOENT) {
      *why = std::strerror(errno);
      return nullptr;
    }
  }
  // Exclusive: a name planted since the look above is not written through.
  UniqueFd fd(::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644));
  if (!fd) {
    *why = std::strerror(errno);
    return nullptr;
  }
  // A joining copy holds it for one line at most.
  while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  return std::make_unique<HeldLog>(std::move(fd));
}

std::unique_ptr<ILogFile> JoinLogFile(const Text& path) { return std::make_unique<JoinedLog>(PosixPath(path)); }

}  // namespace netup

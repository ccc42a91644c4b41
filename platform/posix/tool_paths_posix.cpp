// POSIX paths for the tools: realpath() for where a path leads, stat() for
// what it is, renameat2(RENAME_EXCHANGE) for the folder swap (Linux).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/errors.h"
#include "platform/posix/posix_path.h"
#include "platform/posix/unique_posix.h"
#include "platform/tool_paths.h"

namespace netup {
namespace {

// "a/b/c" -> "a/b", "c" -> ".", "/c" -> "/"; false for a root or nothing.
bool StripLast(std::string* path) {
  while (path->size() > 1 && path->back() == '/') path->pop_back();
  if (path->empty() || *path == "/" || *path == ".") return false;
  const size_t slash = path->find_last_of('/');
  *path = slash == std::string::npos ? "." : slash == 0 ? "/" : path->substr(0, slash);
  return true;
}

bool Identify(const std::string& path, FileIdentity* id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  *id = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

bool SyncFolder(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd && ::fsync(fd.get()) == 0;
}

}  // namespace

bool IdentifyPath(const Text& path, PathIdentity* identity, uint32_t* error) {
  *identity = PathIdentity{};
  std::string probe = PosixPath(path);
  if (probe.empty()) probe = ".";
  identity->exists = true;
  std::string resolved;
  for (;;) {
    if (char* r = ::realpath(probe.c_str(), nullptr)) {
      resolved = r;
      std::free(r);
      break;
    }
    // Not there (or a file where a folder should be): the nearest folder
    // above it is what a new file of that name would be made in.
    if ((errno != ENOENT && errno != ENOTDIR) || !StripLast(&probe)) {
      *error = TranslateErrno(errno == 0 ? ENOENT : errno);
      return false;
    }
    identity->exists = false;
  }
  // realpath() left no link, "." or ".." in it: its folders are the chain.
  for (;;) {
    FileIdentity id;
    if (!Identify(resolved, &id)) {
      *error = TranslateErrno(errno);
      return false;
    }
    identity->chain.push_back(id);
    if (!StripLast(&resolved)) break;
  }
  return true;
}

bool ExchangeFolders(const Text& a, const Text& b) {
#ifdef RENAME_EXCHANGE
  const std::string pa = PosixPath(a), pb = PosixPath(b);
  struct stat sa, sb;
  if (::lstat(pa.c_str(), &sa) != 0 || ::lstat(pb.c_str(), &sb) != 0) return false;
  if (!S_ISDIR(sa.st_mode) || !S_ISDIR(sb.st_mode)) return false;
  if (::renameat2(AT_FDCWD, pa.c_str(), AT_FDCWD, pb.c_str(), RENAME_EXCHANGE) != 0) return false;
  // Both names now live in one folder (the caller keeps them side by side):
  // the swap is durable once that folder's entries are.
  std::string folder = pb;
  if (!StripLast(&folder)) folder = "/";
  SyncFolder(folder);
  return true;
#else
  (void)a;
  (void)b;
  return false;
#endif
}

std::string DisplayPath(const Text& path) { return PosixPath(path); }

}  // namespace netup

// POSIX paths for the tools: realpath() for where a path leads, stat() for
// what it is.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/errors.h"
#include "platform/posix/posix_path.h"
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

std::string DisplayPath(const Text& path) { return PosixPath(path); }

}  // namespace netup

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/system.h"

namespace netup {

namespace {

// The kernel keeps argv as NUL-separated strings.
std::vector<std::string> RawArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace

Text SystemCommandLine() {
  // Joined as Windows would show the line, quoting an argument that holds a space.
  std::string line;
  for (const std::string& arg : RawArguments()) {
    if (!line.empty()) line += ' ';
    line += arg.find(' ') == std::string::npos ? arg : '"' + arg + '"';
  }
  return TextFromUtf8(line);
}

std::vector<Text> SystemArguments() {
  std::vector<Text> args;
  for (const std::string& arg : RawArguments()) args.push_back(TextFromUtf8(arg));
  return args;
}

Text TemporaryFolder() {
  const char* dir = std::getenv("TMPDIR");
  std::string d = dir && *dir ? dir : "/tmp";
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return TextFromUtf8(d);
}

Text AbsolutePath(const Text& path) {
  if (!path.empty() && (path[0] == u'/' || path[0] == u'\\')) return path;
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  return TextFromUtf8(cwd) + u"/" + path;
}

bool TakeInstanceLock() {
  // In the user's own runtime folder when there is one; the temporary folder
  // is shared, so the name there is the user's own and is never followed.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string path = runtime && *runtime ? std::string(runtime) + "/netupdate.lock"
                                         : Utf8FromText(TemporaryFolder()) + "/netupdate-" +
                                               std::to_string(::getuid()) + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return true;  // no lock to be had is no reason not to run
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // kept open: the kernel drops it with the process
  ::close(fd);
  return errno != EWOULDBLOCK;
}

void EndProcess(int exitCode) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(exitCode);
}

bool StartDetachedThread(void (*entry)(void*), void* arg) {
  try {
    std::thread(entry, arg).detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace netup

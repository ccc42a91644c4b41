#include <fcntl.h>
#include <pwd.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

namespace {

// A folder that only this user can write to: nothing can be planted there.
bool IsOwnPrivateFolder(const std::string& folder, std::string* problem) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) {
    *problem = folder + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    *problem = folder + ": not a folder of this user's alone";
    return false;
  }
  return true;
}

enum class LockTry { kTaken, kHeld, kUnusable };

// The lock file at `path`, obeyed only when it is the user's own regular
// file: one that another user made, or a link, may be held by anyone.
LockTry TryLockFile(const std::string& path, std::string* problem) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) {
    *problem = path + ": " + (errno == ELOOP ? "a link stands at the name" : std::strerror(errno));
    return LockTry::kUnusable;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    *problem = path + ": not a file of this user's own";
    return LockTry::kUnusable;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockTry::kTaken;  // kept open: the kernel drops it with the process
  const int e = errno;
  ::close(fd);
  if (e == EWOULDBLOCK) return LockTry::kHeld;
  *problem = path + ": " + std::strerror(e);
  return LockTry::kUnusable;
}

// `path`, its links and dots resolved, or empty where it does not resolve.
std::string Resolved(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string r = real;
  std::free(real);
  return r;
}

// The program runs as the user here, in the user's own environment.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  const passwd* pw = ::getpwuid(::geteuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

}  // namespace

TemporaryPlace FindTemporaryPlace() {
  TemporaryPlace place;
  const std::string temp = Utf8FromText(TemporaryFolder());
  place.folder = TemporaryFolder();
  struct stat st;
  const bool stands = ::stat(temp.c_str(), &st) == 0;
  if (stands && S_ISDIR(st.st_mode)) return place;
  const int missing = stands ? ENOTDIR : errno;
  // Only the last component, in a folder of the user's home that stands:
  // a name elsewhere is nobody's to make.
  const size_t slash = temp.find_last_of('/');
  const std::string parent = Resolved(slash == 0 ? "/" : temp.substr(0, slash));
  const std::string home = Resolved(HomeFolder());
  const bool inHome = !parent.empty() && !home.empty() && home != "/" &&
                      (parent == home || parent.compare(0, home.size() + 1, home + "/") == 0);
  if (missing == ENOENT && inHome && ::mkdir(temp.c_str(), 0700) == 0) {
    place.note = "The temporary folder " + temp + " was missing and was made";
    return place;
  }
  const int e = missing == ENOENT && inHome ? errno : missing;
  std::string problem;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string fallback = runtime && *runtime && IsOwnPrivateFolder(runtime, &problem) ? runtime : "/tmp";
  place.folder = TextFromUtf8(fallback);
  place.fallback = true;
  place.note = "The temporary folder " + temp + " cannot be used (" + std::strerror(e) +
               (missing == ENOENT && !inHome ? ", and it is not in the user's home folder" : "") + "); " + fallback +
               " is used instead";
  return place;
}

InstanceLock TakeInstanceLock(const Text& temporary) {
  // The user's runtime folder when there is a usable one; else the shared
  // temporary folder, under a name of the user's own.
  std::vector<std::string> places;
  std::string problems;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    std::string problem;
    if (IsOwnPrivateFolder(runtime, &problem)) places.push_back(std::string(runtime) + "/netupdate.lock");
    else problems = problem;
  }
  places.push_back(Utf8FromText(temporary) + "/netupdate-" + std::to_string(::geteuid()) + ".lock");
  InstanceLock lock;
  for (const std::string& place : places) {
    std::string problem;
    const LockTry t = TryLockFile(place, &problem);
    if (t != LockTry::kUnusable) {
      lock.state = t == LockTry::kTaken ? InstanceLock::kTaken : InstanceLock::kHeldByAnother;
      lock.where = place;
      return lock;
    }
    problems += (problems.empty() ? "" : "; ") + problem;
  }
  lock.problem = problems;
  return lock;
}

void OpenMissingStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as the lower ones are open by now.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) ::close(null);
  }
}

namespace {

struct StopWatch {
  sigset_t signals;
  void (*onStop)(const char*);
};

void WaitForStop(StopWatch* watch) {
  int signal = 0;
  while (::sigwait(&watch->signals, &signal) != 0) {
  }
  try {
    watch->onStop(signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP");
  } catch (...) {
    // It could not be done the program's way: the signal ends it as it
    // would have without us.
    ::signal(signal, SIG_DFL);
    ::pthread_sigmask(SIG_UNBLOCK, &watch->signals, nullptr);
    ::raise(signal);
  }
  // The rest stay held back: the program is ending.
}

}  // namespace

void WatchStopSignals(void (*onStop)(const char* name)) {
  auto* watch = new StopWatch{{}, onStop};  // the thread's, until the process ends
  sigemptyset(&watch->signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&watch->signals, s);
  ::pthread_sigmask(SIG_BLOCK, &watch->signals, nullptr);
  try {
    std::thread(WaitForStop, watch).detach();
  } catch (...) {
    // No thread: the signals end the program as they would have.
    ::pthread_sigmask(SIG_UNBLOCK, &watch->signals, nullptr);
  }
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

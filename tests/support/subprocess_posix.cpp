/*
 * Starts programs through fork or forkpty and execve, and finds out how they ended. In
 * ChildProcess and PtyProcess, `pid_` is above zero only while there is a child to reap: Wait and
 * Kill set it to -1 afterwards, so that no later call signals a process that has been given the
 * same number. Their waits ask waitpid without blocking until a deadline and kill the child when
 * it passes, while RunProcess watches the output pipe instead.
 */
#include "subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

extern char** environ;

namespace netup::test {

PrivateFolders::~PrivateFolders() {
  // With an error code to fill, remove_all reports a failed removal there rather than throwing out
  // of a destructor.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

// The updater keeps its one-copy-at-a-time lock and its log there, and
// tests run many copies at once.
std::vector<std::string> PrivateFolders::For(std::vector<std::string> env) {
  // Shared by all objects; together with the process id it keeps folder names apart between
  // threads and between test processes running at once.
  static std::atomic<unsigned> counter{0};
  std::vector<const char*> missing;
  // The "=" is part of the name, so an entry "TMPDIRS=x" does not pass for TMPDIR.
  for (const char* name : {"XDG_RUNTIME_DIR=", "TMPDIR="}) {
    bool given = false;
    for (const std::string& e : env) given |= e.rfind(name, 0) == 0;
    if (!given) missing.push_back(name);
  }
  // `path_` stays empty here, and the destructor then removes nothing.
  if (missing.empty()) return env;
  const char* tmp = std::getenv("TMPDIR");
  path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/netup-child-" + std::to_string(::getpid()) + "-" +
          std::to_string(counter++);
  ::mkdir(path_.c_str(), 0700);
  // Both names may get the same folder, as in "TMPDIR=/tmp/netup-child-42-0".
  for (const char* name : missing) env.push_back(name + path_);
  return env;
}

namespace {

// The environment, with `env`'s entries in place of those of the same names.
std::vector<char*> EnvironmentWith(const std::vector<std::string>& env) {
  // Holds borrowed pointers, into `environ` and into the strings of `env`, so both must stay
  // unchanged until execve.
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    // Compares the name with its "=": "A=1" replaces "A=2" but not "AB=2". An entry must have its
    // "=", for without one nothing is compared and every variable would count as replaced.
    for (const std::string& given : env) replaced |= entry.compare(0, given.find('=') + 1, given, 0, given.find('=') + 1) == 0;
    if (!replaced) envp.push_back(*e);
  }
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  return envp;
}

std::vector<char*> ArgvOf(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

}  // namespace

std::vector<std::string> ProcessResult::lines() const {
  std::vector<std::string> v;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& stdinText, int timeoutMs,
                         const std::vector<std::string>& givenEnv) {
  ProcessResult r;
  // Declared outside the child's lifetime: the folder goes when the function returns, after
  // waitpid.
  PrivateFolders folders;
  const std::vector<std::string> env = folders.For(givenEnv);
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return r;
  // Everything the child needs is made before the fork: after it, in a
  // process with other threads, only async-signal-safe calls may be made.
  std::vector<char*> args = ArgvOf(argv);
  std::vector<char*> envp = EnvironmentWith(env);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  // A child that ends without reading its input would otherwise take the test process down with
  // it; the setting holds for the whole process from here on.
  signal(SIGPIPE, SIG_IGN);
  if (!stdinText.empty()) (void)!write(in[1], stdinText.data(), stdinText.size());
  close(in[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[4096];
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) {
      r.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    ssize_t n = read(out[0], buf, sizeof buf);
    // The output ends when the last copy of its write end is closed, so a process the child
    // started and left running with it keeps this loop going, up to the deadline.
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // After a timeout the status only tells of our own SIGKILL, so the exit code stays -1.
  if (!r.timedOut && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  return r;
}

}  // namespace netup::test

namespace netup::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& outputPath,
                           const std::vector<std::string>& givenEnv) {
  const std::vector<std::string> env = folders_.For(givenEnv);
  std::vector<char*> envp = EnvironmentWith(env);
  int in[2];
  // Close-on-exec keeps other programs started meanwhile from inheriting the write end and holding
  // this input open. The copy that dup2 makes as descriptor 0 does not carry the flag, so the
  // child keeps its input.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  std::vector<char*> args = ArgvOf(argv);  // before the fork, as in RunProcess
  pid_ = fork();
  if (pid_ == 0) {
    int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in[0], 0);
    dup2(output, 1);
    dup2(output, 2);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  // Stays open until the destructor, so the program sees no end of input while the object lives.
  in_ = in[1];
  ::signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
  if (in_ >= 0) close(in_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void ChildProcess::Write(const std::string& text) {
  if (in_ >= 0) (void)!write(in_, text.data(), text.size());
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

void ChildProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  signal_ = SIGKILL;
}

int ChildProcess::Wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      // `signal_` is left at 0 here: endSignal() does not report the kill at the deadline, unlike
      // one made through Kill().
      pid_ = -1;
      return -1;
    }
    usleep(1000);
  }
  pid_ = -1;
  if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace netup::test

namespace netup::test {
namespace {

// Waits for `pid` until the deadline; the exit code, or -1 (killed at the
// deadline, or ended by a signal, which goes to *signal).
int WaitUntil(int pid, std::chrono::steady_clock::time_point deadline, int* signal) {
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(1000);
  }
  if (WIFSIGNALED(status) && signal) *signal = WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int RunWithClosedStreams(const std::vector<std::string>& argv, const std::vector<int>& closed,
                         const std::string& stdinText, const std::vector<std::string>& givenEnv, int timeoutMs) {
  PrivateFolders folders;
  const std::vector<std::string> env = folders.For(givenEnv);
  std::vector<char*> envp = EnvironmentWith(env);
  std::vector<char*> args = ArgvOf(argv);
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    // All three are set first and the unwanted ones closed after, since dup2 would open a closed
    // number again.
    for (int fd = 0; fd <= 2; ++fd) dup2(fd == 0 && !stdinText.empty() ? in[0] : null, fd);
    for (int fd : closed) close(fd);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  signal(SIGPIPE, SIG_IGN);
  // Only with a child to read it; a failed fork still closes both ends before the return below.
  if (pid > 0) (void)!write(in[1], stdinText.data(), stdinText.size());
  close(in[1]);
  if (pid < 0) return -1;
  return WaitUntil(pid, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs), nullptr);
}

PtyProcess::PtyProcess(const std::vector<std::string>& argv, const std::vector<std::string>& givenEnv) {
  const std::vector<std::string> env = folders_.For(givenEnv);
  std::vector<char*> envp = EnvironmentWith(env);
  std::vector<char*> args = ArgvOf(argv);
  // A fixed size, so that what a program lays out by the terminal's width does not depend on where
  // the tests run.
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  // The child gets a new session with the terminal as its controlling one and as descriptors 0, 1
  // and 2, so a typed Ctrl-C can reach it as a signal.
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (pid_ < 0) master_ = -1;
  else fcntl(master_, F_SETFD, FD_CLOEXEC);
}

PtyProcess::~PtyProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

void PtyProcess::Type(const std::string& keys) {
  if (master_ >= 0) (void)!write(master_, keys.data(), keys.size());
}

bool PtyProcess::ReadFor(int ms) {
  pollfd p{master_, POLLIN, 0};
  // False means nothing was added: no terminal, nothing to read in `ms`, or a read that failed or
  // found the end, as happens once the program's side is closed.
  if (master_ < 0 || poll(&p, 1, ms) <= 0) return false;
  char buf[4096];
  const ssize_t n = read(master_, buf, sizeof buf);
  if (n <= 0) return false;
  shown_.append(buf, static_cast<size_t>(n));
  return true;
}

bool PtyProcess::WaitFor(const std::string& text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Searches everything shown since the start, so a text split over two reads is found, but one
  // that came earlier counts at once: waiting for a second, identical prompt returns immediately.
  while (shown_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ReadFor(20);
  }
  return true;
}

void PtyProcess::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

int PtyProcess::Wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    ReadFor(5);  // a program that writes to a full terminal would wait for us
  }
  // Takes in what the program wrote just before it ended, so that shown() is complete after a
  // normal end.
  while (ReadFor(0)) {
  }
  pid_ = -1;
  if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

unsigned PtyProcess::LocalModes() const {
  termios t{};
  // The master side answers for the terminal they share, so the modes can be read after the
  // program has ended. 0 also stands for no terminal or a failed query.
  if (master_ < 0 || tcgetattr(master_, &t) != 0) return 0;
  return static_cast<unsigned>(t.c_lflag);
}

}  // namespace netup::test

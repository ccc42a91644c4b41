/*
 * Runs a program to its end, with one pipe to its standard input and another from its standard
 * output. RunProcess hands over the input and closes that pipe, then gathers output until it ends
 * or the deadline passes, and reaps the child last.
 */
#include "subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>

extern char** environ;

namespace netup::test {

std::vector<std::string> ProcessResult::lines() const {
  std::vector<std::string> v;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& stdinText, int timeoutMs,
                         const std::vector<std::string>& env) {
  ProcessResult r;
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // A write end kept here would stop the child from ever seeing the end of its own input.
    close(in[1]);
    close(out[0]);
    // putenv keeps the pointer, not a copy; `env` outlives the call to execv.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  // With this copy open, read() below would never report the end of the output.
  close(out[1]);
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
    // A timeout or an interrupted poll goes back to the top, where the deadline is checked.
    if (poll(&p, 1, left) <= 0) continue;
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!r.timedOut && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  return r;
}

}  // namespace netup::test

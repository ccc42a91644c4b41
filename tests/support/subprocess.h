// Runs a program with a given standard input and collects its standard
// output and exit code, with a time limit (POSIX).
#pragma once

#include <string>
#include <vector>

namespace netup::test {

struct ProcessResult {
  int exitCode = -1;        // -1 when killed or not started
  bool timedOut = false;
  std::string out;
  std::vector<std::string> lines() const;
};

// `stdinText` is written, then standard input is closed. `env` entries
// ("NAME=value") are added to the environment. Each program gets a
// temporary and a runtime folder of its own (TMPDIR, XDG_RUNTIME_DIR)
// unless `env` names them.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& stdinText,
                         int timeoutMs = 20000, const std::vector<std::string>& env = {});

}  // namespace netup::test

namespace netup::test {

// A program started with a pipe to its standard input, for tests that speak
// to it step by step. Its standard output and error go to `outputPath`
// (created or truncated), or to /dev/null.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& outputPath = "/dev/null",
                        const std::vector<std::string>& env = {});
  ~ChildProcess();  // kills the program if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  void Write(const std::string& text);
  // The exit code, or -1 when it was ended by a signal or ran past the
  // time limit (then it is killed).
  int Wait(int timeoutMs = 20000);
  // SIGKILL, as a power cut or the task manager would end it.
  void Kill();
  int endSignal() const { return signal_; }  // the signal that ended it, or 0

 private:
  int pid_ = -1;
  int in_ = -1;
  int signal_ = 0;
};

}  // namespace netup::test

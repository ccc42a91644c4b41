// The programs a test starts. On Linux: run with a given standard input,
// its standard output and exit code collected, with a time limit; spoken to
// step by step; in a terminal of its own. Under Windows: started with a
// command line, waited for, ended.
#pragma once

#include <string>
#include <vector>

#ifdef _WIN32

namespace netup::test {

// `program` (its path, quoted for the command line) with `args`; ended
// with the object if it still runs. `windowless`: no console window either.
class ChildProcess {
 public:
  ChildProcess(const std::wstring& program, const std::wstring& args, bool windowless = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return process_ != nullptr; }
  // The exit code, or -1 when it runs past the time limit.
  long Wait(unsigned long timeoutMs = 60000);
  bool Running() const;
  // As the Task Manager ends a program: no chance to tidy up.
  void Kill();

 private:
  void* process_ = nullptr;
};

// `program` with `args`, run to its end: its exit code, or -1 when it ran
// past the time limit (it is ended then), -2 when it could not be started.
long RunToTheEnd(const std::wstring& program, const std::wstring& args, unsigned long timeoutMs = 60000);

}  // namespace netup::test

#else

namespace netup::test {

// The temporary and runtime folders (TMPDIR, XDG_RUNTIME_DIR) a program gets
// of its own where its test names none: made by For(), removed with the
// object, which lives until the program has ended (a test run starts
// thousands of programs).
class PrivateFolders {
 public:
  PrivateFolders() = default;
  ~PrivateFolders();
  PrivateFolders(const PrivateFolders&) = delete;
  PrivateFolders& operator=(const PrivateFolders&) = delete;
  // `env` with the names it does not give pointing at a new folder.
  std::vector<std::string> For(std::vector<std::string> env);

 private:
  std::string path_;
};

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
  // Sends `signal` and returns at once.
  void Signal(int signal);
  int endSignal() const { return signal_; }  // the signal that ended it, or 0

 private:
  int pid_ = -1;
  int in_ = -1;
  int signal_ = 0;
  PrivateFolders folders_;  // last: removed once the destructor has ended the program
};

}  // namespace netup::test

namespace netup::test {

// A program run with some of its standard descriptors (0, 1, 2) closed, the
// others on /dev/null, but for an open standard input that reads
// `stdinText`; its exit code, or -1 when it did not end in time or ended by
// a signal.
int RunWithClosedStreams(const std::vector<std::string>& argv, const std::vector<int>& closed,
                         const std::string& stdinText = "", const std::vector<std::string>& env = {},
                         int timeoutMs = 20000);

// A program in a pseudo-terminal of its own, as a user at a terminal runs
// it: its input, output and controlling terminal are the terminal's.
class PtyProcess {
 public:
  explicit PtyProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  ~PtyProcess();  // kills the program if it still runs
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Typed at the terminal (Ctrl-C is "\x03").
  void Type(const std::string& keys);
  // Reads what it shows until `text` has come (true) or the time is up.
  bool WaitFor(const std::string& text, int timeoutMs = 10000);
  const std::string& shown() const { return shown_; }
  void Signal(int signal);
  // As ChildProcess::Wait; what it shows meanwhile is read on.
  int Wait(int timeoutMs = 20000);
  int endSignal() const { return signal_; }
  // The terminal's local modes (c_lflag) as the program left them.
  unsigned LocalModes() const;

 private:
  bool ReadFor(int ms);
  int pid_ = -1;
  int master_ = -1;
  int signal_ = 0;
  std::string shown_;
  PrivateFolders folders_;  // last: removed once the destructor has ended the program
};

}  // namespace netup::test

#endif

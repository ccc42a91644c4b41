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
// ("NAME=value") are added to the environment.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& stdinText,
                         int timeoutMs = 20000, const std::vector<std::string>& env = {});

}  // namespace netup::test

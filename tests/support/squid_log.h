// Squid's access log as the tests of the player's proxy read it: one line a
// request, "LOCAL_PORT METHOD URL STATUS BYTES RANGE" (the format that
// tests/net/intermediaries.py gives it).
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/read_whole.h"
#include "tests/support/wait_until.h"

namespace netup::test {

// The GET requests after the first `from` bytes of `log`, as "LOCAL_PORT URL
// STATUS". Squid writes a line once a request is done, a moment after its
// client has the answer: up to five seconds are given for `expected` of
// them.
inline std::vector<std::string> SquidRequestsSince(const std::filesystem::path& log, size_t from, size_t expected) {
  std::vector<std::string> seen;
  auto read = [&] {
    seen.clear();
    const std::string text = ReadWhole(log);
    std::istringstream in(text.size() > from ? text.substr(from) : std::string());
    for (std::string l; std::getline(in, l);) {
      std::istringstream f(l);
      std::string port, method, url, status;
      if (f >> port >> method >> url >> status && method == "GET") seen.push_back(port + " " + url + " " + status);
    }
    return seen.size() >= expected;
  };
  WaitUntil(read, 5000);
  return seen;
}

}  // namespace netup::test

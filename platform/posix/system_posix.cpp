#include <unistd.h>

#include <cstdio>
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

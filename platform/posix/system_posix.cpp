#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/system.h"

namespace netup {

Text SystemCommandLine() {
  // The kernel keeps argv as NUL-separated strings; join them as Windows would
  // show the line, quoting an argument that holds a space.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string line;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    std::string arg = raw.substr(start, end - start);
    if (!line.empty()) line += ' ';
    line += arg.find(' ') == std::string::npos ? arg : '"' + arg + '"';
    start = end + 1;
  }
  return TextFromUtf8(line);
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

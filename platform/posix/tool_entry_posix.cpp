// The tools' main: arguments as UTF-8, as the POSIX file port names files.
#include <iostream>

#include "platform/tool_entry.h"

int main(int argc, char** argv) {
  std::vector<netup::Text> args;
  for (int i = 1; i < argc; ++i) args.push_back(netup::TextFromUtf8(argv[i]));
  return netup::kToolRun(netup::SystemFileSystem(), args, std::cout, std::cerr);
}

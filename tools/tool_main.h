// The entry point that the publisher's tools share: the arguments as text,
// then the tool's commands on the system's files, standard output and error.
#pragma once

#include <iostream>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace netup {

using ToolCommands = int (*)(IFileSystem& files, const std::vector<Text>& args, std::ostream& out,
                             std::ostream& err);

#ifdef _WIN32
// From wmain, so that paths outside the ANSI code page arrive intact.
inline int RunTool(ToolCommands run, int argc, wchar_t** argv) {
  std::vector<Text> args;
  for (int i = 1; i < argc; ++i) {
    Text t;
    for (const wchar_t* p = argv[i]; *p; ++p) t.push_back(static_cast<char16_t>(*p));
    args.push_back(t);
  }
  return run(SystemFileSystem(), args, std::cout, std::cerr);
}
#else
inline int RunTool(ToolCommands run, int argc, char** argv) {
  std::vector<Text> args;
  for (int i = 1; i < argc; ++i) args.push_back(TextFromUtf8(argv[i]));
  return run(SystemFileSystem(), args, std::cout, std::cerr);
}
#endif

}  // namespace netup

// The tools' wmain (mingw links it with -municode): the arguments in UTF-16
// as the system holds them, so that no path is bent to the ANSI code page.
#include <iostream>

#include "platform/tool_entry.h"
#include "platform/win32/unique.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<netup::Text> args;
  for (int i = 1; i < argc; ++i) args.push_back(netup::FromWide(argv[i]));
  return netup::kToolRun(netup::SystemFileSystem(), args, std::cout, std::cerr);
}

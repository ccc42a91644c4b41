// netup-publish's entry point: the arguments as text, then the command.
#include <iostream>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"
#include "tools/netup_publish.h"

#ifdef _WIN32
// wmain, so that paths outside the ANSI code page arrive intact.
int wmain(int argc, wchar_t** argv) {
  std::vector<netup::Text> args;
  for (int i = 1; i < argc; ++i) {
    netup::Text t;
    for (const wchar_t* p = argv[i]; *p; ++p) t.push_back(static_cast<char16_t>(*p));
    args.push_back(t);
  }
  return netup::RunPublish(netup::SystemFileSystem(), args, std::cout, std::cerr);
}
#else
int main(int argc, char** argv) {
  std::vector<netup::Text> args;
  for (int i = 1; i < argc; ++i) args.push_back(netup::TextFromUtf8(argv[i]));
  return netup::RunPublish(netup::SystemFileSystem(), args, std::cout, std::cerr);
}
#endif

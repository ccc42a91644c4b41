// Prints, for each file given, its fixed file version as our PE reader finds
// it: "PATH\tMS LS" in hexadecimal, or "PATH\tnone".
#include <cstdio>

#include "platform/text.h"
#include "platform/version_info.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    auto v = netup::SystemVersionInfo().ReadFileVersion(netup::TextFromUtf8(argv[i]));
    if (v) std::printf("%s\t%08x %08x\n", argv[i], v->fileVersionMS, v->fileVersionLS);
    else std::printf("%s\tnone\n", argv[i]);
  }
  return 0;
}

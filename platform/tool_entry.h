// The entry point of the publisher's tools: main on POSIX, wmain on Win32
// (so that paths outside the ANSI code page arrive intact), in a library that
// only the tools link; the updater has its own entry point. Each tool's
// program defines kToolRun, the command that the entry point runs over the
// system's files, standard output and error.
#pragma once

#include <ostream>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace netup {

// `args` are the arguments after the program's name. Returns the exit code.
using ToolRun = int (*)(IFileSystem& files, const std::vector<Text>& args, std::ostream& out,
                        std::ostream& err);

extern const ToolRun kToolRun;

}  // namespace netup

// netup-publish: turns the base game's files and a new version's files into
// the update server's content tree, the reference server's allow-list and the
// content manifest the updater is built with. The command lives apart from
// main() so that tests run it over any file system.
#pragma once

#include <ostream>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"
#include "platform/version_info.h"

namespace netup {

// `args` are the arguments after the program name. Returns the exit code:
// 0 on success, 1 when the inputs cannot make an update or a file cannot be
// written (the reason on `err`), 2 on a usage error.
int RunPublish(IFileSystem& files, const std::vector<Text>& args, std::ostream& out, std::ostream& err);
// The same, with the executables' versions read by `versions` (the system's
// above): a port of their own for files that are not on the disk.
int RunPublish(IFileSystem& files, IVersionInfo& versions, const std::vector<Text>& args, std::ostream& out,
               std::ostream& err);

}  // namespace netup

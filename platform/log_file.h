// The support log's file. Its name is in a folder that other users may
// write to (Linux's /tmp) or one the user typed (/log=), so it is taken by
// rules of its own: only a regular file, or a name where nothing stands, is
// ever replaced or written; a link, a FIFO, a device or a folder there is
// left as it is, and the run goes on without a log.
#pragma once

#include <memory>
#include <string>

#include "platform/text.h"

namespace netup {

class ILogFile {
 public:
  virtual ~ILogFile() = default;
  // Writes `bytes` at the end of the file, whole. False when it could not.
  virtual bool Append(const std::string& bytes) = 0;
};

// The log of the copy that runs: the regular file at `path` becomes
// `oldPath` (or goes, when something else stands there), and a new file of
// its own takes its place, held for the run so that no other copy writes in
// it. Null, with the reason in `*why`, when the name holds anything else or
// the file cannot be made.
std::unique_ptr<ILogFile> StartLogFile(const Text& path, const Text& oldPath, std::string* why);

// The log of a copy that ends because another runs: each Append adds to the
// regular file at `path` (made if nothing stands there) only when nobody
// holds it, so the running copy's log is never touched; nothing is
// rotated, removed or waited for.
std::unique_ptr<ILogFile> JoinLogFile(const Text& path);

}  // namespace netup

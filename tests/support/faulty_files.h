// A file port with one change to the disk made to fail: the Nth write,
// flush, create, delete, rename, or folder made or removed. With `dies`,
// every call from there on fails too, as if the process had been killed at
// that point: nothing is cleaned up after the failure, and the disk holds
// exactly what a kill there leaves. Looping N from 1 until a run no longer
// reaches it tries every point of a run.
#pragma once

#include "tests/support/forwarding_files.h"

namespace netup::test {

class FaultyFileSystem final : public ForwardingFiles {
 public:
  FaultyFileSystem(IFileSystem& real, int failAt, bool dies) : ForwardingFiles(real) {
    before = [this, failAt, dies](const FileCall& c) -> std::optional<uint32_t> {
      if (dead_) return kErrGenFailure;
      if (!Changes(c.op) || ++changes_ != failAt) return std::nullopt;
      struck_ = true;
      dead_ = dies;
      return kErrDiskFull;
    };
  }

  // Whether the run came as far as the change that was to fail.
  bool struck() const { return struck_; }

 private:
  int changes_ = 0;
  bool struck_ = false;
  bool dead_ = false;
};

}  // namespace netup::test

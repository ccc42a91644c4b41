// An in-memory file port for the applier's tests and fuzzer: files are byte
// vectors, opens are exclusive as with share mode 0, every call is logged, and
// one chosen call can be made to fail or to come up short. With `tree`, it
// has folders too, as a disk has them (the publisher's tools' tests): a file
// or folder is made only in a folder that exists, a folder is removed only
// empty, and a folder moves with everything in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/files.h"
#include "tests/support/folder_snapshot.h"

namespace netup::test {

enum class Op { kRead, kWrite, kSeek, kGetSize };

struct Access {
  Text path;
  Op op;
  uint64_t position;  // before the call
  uint32_t size;      // asked for (Read, Write)
};

struct Fault {
  Op op;
  int nth;               // 1-based, counted over calls of `op` on `path` (every path when empty)
  bool partial = false;  // Read or Write succeeds with half the bytes instead of failing
  Text path;
  uint32_t code = kErrGenFailure;
};

class MemoryFileSystem final : public IFileSystem {
 public:
  std::map<Text, std::vector<unsigned char>> files;
  // With `tree`, every folder there is; without it, only the private ones
  // made so far ("T\\netupdate-1", ...), until removed, beside those that
  // their files imply. Paths are "folder\\name" throughout.
  std::set<Text> folders;
  bool tree = false;
  std::vector<Access> log;
  std::optional<Fault> fault;  // set with Inject()

  void Inject(const Fault& f) {
    fault = f;
    calls_.clear();
  }

  // Calls of `op` in the log, on `path` or on every path.
  int Count(Op op, const Text& path = {}) const;

  std::unique_ptr<IFile> OpenRead(const Text& path) override;
  std::unique_ptr<IFile> OpenOwnRead(const Text& path) override { return OpenRead(path); }  // no links here
  std::unique_ptr<IFile> CreateWrite(const Text& path) override;
  std::unique_ptr<IFile> OpenAppend(const Text& path) override;
  std::optional<uint32_t> GetAttributes(const Text& path) override;
  bool DeleteFile(const Text& path) override;
  bool MoveFile(const Text& from, const Text& to) override;
  bool ReplaceFile(const Text& from, const Text& to) override;
  bool ListFolder(const Text& folder, std::vector<Text>* names) override;
  bool CreateDirectory(const Text& path) override;
  std::optional<Text> CreatePrivateFolder() override;
  bool RemoveDirectory(const Text& path) override;
  std::optional<Text> GetCurrentDirectory() override;
  bool SetCurrentDirectory(const Text& path) override;
  SysError LastError() const override { return lastError_; }

  // For the open files: whether the call that is being made now is the one to fail.
  bool Strikes(Op op, const Text& path);
  void Close(const Text& path) { open_.erase(path); }

 private:
  bool Fail(uint32_t code) {
    lastError_ = code;
    return false;
  }
  // With `tree`: whether `path`'s folder exists (a path without one is at
  // the top, which always does), and whether anything lies under `folder`.
  bool InFolder(const Text& path) const;
  bool HasEntries(const Text& folder) const;
  std::set<Text> open_;
  std::map<std::pair<int, Text>, int> calls_;
  int privateFolders_ = 0;
  uint32_t lastError_ = 0;
};

// A folder of the disk and everything in it copied into `files` (with
// `tree`) as `root` ("a\\b" names throughout): a tool's inputs, for a test
// that runs it over every change in memory. `root`'s own folder is made too.
void CopyIntoMemory(const std::filesystem::path& from, MemoryFileSystem& files, const Text& root);

// What `files` holds under `root`, as TakeSnapshot gives a folder of the disk
// ("a/b" names, "<folder>" for a folder).
Snapshot TakeSnapshot(const MemoryFileSystem& files, const Text& root);

// A folder for CopyIntoMemory's `root` that is not on the disk, a step from
// its top (a name of chance): what looks at the disk past the port (the
// tools' check that no output is an input) finds nothing there, and has
// little to walk up to find so.
Text MemoryRoot();

// `relative` ("a/b") under `root`, as the port names it here.
Text MemoryPath(const Text& root, const std::string& relative);

}  // namespace netup::test

// The outputs of the publisher's tools. Each is checked against the inputs
// before anything is opened for writing, made under a temporary name beside
// its own, and put in place only once complete: neither a refusal, a failure
// nor a kill leaves an input overwritten or an output half written.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace netup {

// A path and its part in the command, for messages: {"OUT", path}.
struct ToolPath {
  std::string role;
  Text path;
};

// False, with `why`, when an output is an input (by any name: a link, a hard
// link, another spelling), lies inside an input folder, or holds an input.
// An input that does not exist is passed over: there is nothing of it to
// overwrite, and reading it fails on its own.
bool CheckOutputs(const std::vector<ToolPath>& inputs, const std::vector<ToolPath>& outputs, std::string* why);

bool IsFolder(IFileSystem& files, const Text& path);

// An output file made under its temporary name: `path` stays as it was until
// Commit() puts the complete file in its place. One that is not committed
// takes its temporary with it.
class PendingFile {
 public:
  PendingFile(IFileSystem& files, Text path, Text temporary);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const Text& temporary() const { return temporary_; }
  // The temporary as a new file of its own; a stale one goes first.
  std::unique_ptr<IFile> Create();
  // ReplaceFile: the file's bytes reach the disk, then it takes the place of
  // `path` in one step. The temporary must be closed by then. False with
  // the port's code in *error.
  bool Commit(uint32_t* error);

 private:
  IFileSystem& files_;
  Text path_;
  Text temporary_;
  bool committed_ = false;
};

// Removes `path` and whatever is in it; a link is removed as a name and never
// followed. False with the port's code in *error.
bool RemoveTree(IFileSystem& files, const Text& path, uint32_t* error);

// A folder output: made whole under `staging`, then put in place of
// `folder`, the previous one going to `aside` on systems that cannot swap two
// folders in one step. All three names stand side by side.
struct FolderOutput {
  Text folder;
  Text staging;
  Text aside;
};

// What a killed run left of a folder output, put right before a new one is
// made: a stale staging folder is removed; a previous folder set aside comes
// back if the new one never took its place, and goes if it did. `folder` is
// then the last complete output, or missing if there was none.
bool RecoverFolderOutput(IFileSystem& files, const FolderOutput& names, std::string* why);

// Puts the complete `staging` folder in place of `folder` and removes the
// previous one. Where the system can swap two folders it does so in one step;
// elsewhere `folder` is renamed aside, `staging` to `folder`, and only then
// is the old one removed: a kill between the renames leaves the previous
// folder at `aside`, which RecoverFolderOutput puts back.
bool SwapInFolder(IFileSystem& files, const FolderOutput& names, std::string* why);

}  // namespace netup

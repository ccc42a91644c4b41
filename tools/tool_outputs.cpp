#include "tools/tool_outputs.h"

#include <algorithm>
#include <utility>

#include "platform/errors.h"
#include "platform/tool_paths.h"

namespace netup {
namespace {

// Deeper than any tree the tools make: a bound, not a limit anyone meets.
constexpr int kMaxTreeDepth = 32;

bool Contains(const std::vector<FileIdentity>& chain, const FileIdentity& id) {
  return std::find(chain.begin(), chain.end(), id) != chain.end();
}

std::string Shown(const ToolPath& p) { return p.role + " " + DisplayPath(p.path); }

bool Exists(IFileSystem& files, const Text& path) { return files.GetAttributes(path).has_value(); }

bool RemoveTreeAt(IFileSystem& files, const Text& path, int depth, uint32_t* error) {
  // A file or a link of any kind goes as a name; an empty folder (or, on
  // Win32, a link to one) by RemoveDirectory; only a real folder is entered.
  if (files.DeleteFile(path) || files.RemoveDirectory(path)) return true;
  if (!Exists(files, path)) {
    const uint32_t code = files.LastError().code;
    if (code == kErrFileNotFound || code == kErrPathNotFound) return true;
    *error = code;
    return false;
  }
  std::vector<Text> names;
  if (depth >= kMaxTreeDepth || !files.ListFolder(path, &names)) {
    *error = depth >= kMaxTreeDepth ? kErrInvalidParameter : files.LastError().code;
    return false;
  }
  for (const Text& name : names) {
    if (!RemoveTreeAt(files, JoinPath(path, name), depth + 1, error)) return false;
  }
  if (files.RemoveDirectory(path)) return true;
  *error = files.LastError().code;
  return false;
}

bool SayWhy(std::string* why, const std::string& what, const Text& path, uint32_t code) {
  *why = what + " " + DisplayPath(path) + ": " + DescribeSysError(code);
  return false;
}

}  // namespace

bool CheckOutputs(const std::vector<ToolPath>& inputs, const std::vector<ToolPath>& outputs, std::string* why) {
  std::vector<PathIdentity> in(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    uint32_t code = 0;
    if (!IdentifyPath(inputs[i].path, &in[i], &code)) return SayWhy(why, "cannot look at", inputs[i].path, code);
  }
  // The closest relation is the one told: a link to an entry "is" that
  // entry before it "lies inside" the entries' folder.
  using Relation = bool (*)(const PathIdentity& out, const PathIdentity& in);
  static const std::pair<const char*, Relation> kRelations[] = {
      {"is", [](const PathIdentity& o, const PathIdentity& i) { return o.exists && o.chain[0] == i.chain[0]; }},
      {"lies inside", [](const PathIdentity& o, const PathIdentity& i) { return Contains(o.chain, i.chain[0]); }},
      {"holds", [](const PathIdentity& o, const PathIdentity& i) { return o.exists && Contains(i.chain, o.chain[0]); }},
  };
  for (const ToolPath& output : outputs) {
    PathIdentity out;
    uint32_t code = 0;
    if (!IdentifyPath(output.path, &out, &code)) return SayWhy(why, "cannot look at", output.path, code);
    for (const auto& relation : kRelations) {
      for (size_t i = 0; i < inputs.size(); ++i) {
        if (!in[i].exists || !relation.second(out, in[i])) continue;
        *why = Shown(output) + " " + relation.first + " " + Shown(inputs[i]) +
               ": an output must never overwrite an input";
        return false;
      }
    }
  }
  return true;
}

bool IsFolder(IFileSystem& files, const Text& path) {
  std::optional<uint32_t> attributes = files.GetAttributes(path);
  return attributes && (*attributes & kAttrDirectory);
}

PendingFile::PendingFile(IFileSystem& files, Text path, Text temporary)
    : files_(files), path_(std::move(path)), temporary_(std::move(temporary)) {}

PendingFile::~PendingFile() {
  if (!committed_) files_.DeleteFile(temporary_);
}

std::unique_ptr<IFile> PendingFile::Create() { return files_.CreateWrite(temporary_); }

bool PendingFile::Commit(uint32_t* error) {
  if (!files_.ReplaceFile(temporary_, path_)) {
    *error = files_.LastError().code;
    return false;
  }
  committed_ = true;
  return true;
}

bool RemoveTree(IFileSystem& files, const Text& path, uint32_t* error) {
  return RemoveTreeAt(files, path, 0, error);
}

bool RecoverFolderOutput(IFileSystem& files, const FolderOutput& names, std::string* why) {
  uint32_t code = 0;
  if (Exists(files, names.aside)) {
    if (Exists(files, names.folder)) {
      // The new folder took its place; only the old one's removal was cut.
      if (!RemoveTree(files, names.aside, &code)) return SayWhy(why, "cannot remove", names.aside, code);
    } else if (!files.MoveFile(names.aside, names.folder)) {
      // Cut between the two renames: the previous folder comes back.
      return SayWhy(why, "cannot move back", names.aside, files.LastError().code);
    }
  }
  if (Exists(files, names.staging) && !RemoveTree(files, names.staging, &code)) {
    return SayWhy(why, "cannot remove", names.staging, code);
  }
  return true;
}

bool SwapInFolder(IFileSystem& files, const FolderOutput& names, std::string* why) {
  uint32_t code = 0;
  if (!Exists(files, names.folder)) {
    if (files.MoveFile(names.staging, names.folder)) return true;
    return SayWhy(why, "cannot rename to", names.folder, files.LastError().code);
  }
  if (ExchangeFolders(names.staging, names.folder)) {
    // The previous folder now stands at the staging name; a failure to remove
    // it leaves a stale staging folder for the next run, not a wrong output.
    RemoveTree(files, names.staging, &code);
    return true;
  }
  if (!files.MoveFile(names.folder, names.aside)) {
    return SayWhy(why, "cannot rename aside", names.folder, files.LastError().code);
  }
  if (!files.MoveFile(names.staging, names.folder)) {
    code = files.LastError().code;
    files.MoveFile(names.aside, names.folder);
    return SayWhy(why, "cannot rename to", names.folder, code);
  }
  RemoveTree(files, names.aside, &code);
  return true;
}

}  // namespace netup

/*
 * Keeps a file system in memory behind the file port: a map from full path to bytes, and a set of
 * folder paths. Opening a file checks both, marks the path as open and hands out a MemoryFile,
 * whose calls look the bytes up in the shared map by path. Reads, writes, seeks and size queries
 * are logged first and may then meet the configured fault, while calls on the port itself meet
 * none. The port must outlive its open files, because their destructor calls back into it.
 */
#include "tests/support/memory_files.h"

#include <algorithm>
#include <cstring>

namespace netup::test {
namespace {

// One open handle with its own position and last error. It works in one direction: a writable
// handle refuses reads and a read handle refuses writes.
class MemoryFile final : public IFile {
 public:
  MemoryFile(MemoryFileSystem& fs, Text path, bool writable, uint64_t position = 0)
      : fs_(fs), path_(std::move(path)), writable_(writable), position_(position) {}
  ~MemoryFile() override { fs_.Close(path_); }

  bool Read(void* buffer, uint32_t size, uint32_t* done) override {
    *done = 0;
    // Logged before any check, so refused and failed reads count too, with the size asked for
    // rather than the size delivered.
    fs_.log.push_back({path_, Op::kRead, position_, size});
    if (writable_) return Fail(kErrAccessDenied);
    const auto& data = fs_.files[path_];
    // A seek may have gone past the end, where the plain unsigned subtraction would wrap. With 10
    // bytes and position 8, a read of 5 gets 2; from position 10 on it succeeds with 0.
    uint64_t available = position_ < data.size() ? data.size() - position_ : 0;
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size, available));
    if (fs_.Strikes(Op::kRead, path_)) {
      if (!fs_.fault->partial) return Fail(fs_.fault->code);
      // A partial fault still succeeds but delivers half, rounded down: 5 becomes 2, and 1 becomes
      // 0.
      n /= 2;
    }
    if (n) std::memcpy(buffer, data.data() + position_, n);
    position_ += n;
    *done = n;
    return true;
  }

  bool Write(const void* buffer, uint32_t size, uint32_t* done) override {
    *done = 0;
    fs_.log.push_back({path_, Op::kWrite, position_, size});
    if (!writable_) return Fail(kErrAccessDenied);
    uint32_t n = size;
    if (fs_.Strikes(Op::kWrite, path_)) {
      if (!fs_.fault->partial) return Fail(fs_.fault->code);
      n /= 2;
    }
    auto& data = fs_.files[path_];
    // Writing past the end fills the gap with zeros: 4 bytes, position 6 and a write of 2 give 8
    // bytes, with bytes 4 and 5 zero.
    if (data.size() < position_ + n) data.resize(position_ + n);
    if (n) std::memcpy(data.data() + position_, buffer, n);
    position_ += n;
    *done = n;
    return true;
  }

  bool Seek(int32_t distance, SeekFrom from) override {
    fs_.log.push_back({path_, Op::kSeek, position_, 0});
    if (fs_.Strikes(Op::kSeek, path_)) return Fail(fs_.fault->code);
    int64_t base = from == SeekFrom::Begin ? 0 : from == SeekFrom::Current ? static_cast<int64_t>(position_)
                                                                           : static_cast<int64_t>(fs_.files[path_].size());
    int64_t target = base + distance;
    // Positions stay within 32 bits, and a refused seek leaves the old one. A target beyond the
    // end of the file is accepted.
    if (target < 0 || target > 0xFFFFFFFFLL) return Fail(kErrInvalidParameter);
    position_ = static_cast<uint64_t>(target);
    return true;
  }

  bool GetSize(uint64_t* size) override {
    fs_.log.push_back({path_, Op::kGetSize, position_, 0});
    if (fs_.Strikes(Op::kGetSize, path_)) return Fail(fs_.fault->code);
    *size = fs_.files[path_].size();
    return true;
  }

  bool Flush() override { return true; }
  SysError LastError() const override { return error_; }

 private:
  bool Fail(uint32_t code) {
    error_ = code;
    return false;
  }
  MemoryFileSystem& fs_;
  Text path_;
  bool writable_;
  uint64_t position_ = 0;
  uint32_t error_ = 0;
};

}  // namespace

int MemoryFileSystem::Count(Op op, const Text& path) const {
  return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const Access& a) {
    return a.op == op && (path.empty() || a.path == path);
  }));
}

// Asking counts as a call, so each operation must ask exactly once. The count is kept under the
// fault's own path, so an empty path counts calls on all files together. Only the nth match
// strikes: with nth 2, the first and third pass.
bool MemoryFileSystem::Strikes(Op op, const Text& path) {
  if (!fault || fault->op != op || (!fault->path.empty() && fault->path != path)) return false;
  return ++calls_[{static_cast<int>(op), fault->path}] == fault->nth;
}

// Checks the direct parent only. Without `tree`, or for a path with no backslash, there is nothing
// to check.
bool MemoryFileSystem::InFolder(const Text& path) const {
  const size_t slash = path.rfind(u'\\');
  return !tree || slash == Text::npos || folders.count(path.substr(0, slash));
}

bool MemoryFileSystem::HasEntries(const Text& folder) const {
  // The trailing backslash keeps a sibling such as "a\bc" from counting as an entry of "a\b".
  const Text prefix = folder + u'\\';
  auto under = [&](const Text& p) { return p.compare(0, prefix.size(), prefix) == 0; };
  return std::any_of(files.begin(), files.end(), [&](const auto& f) { return under(f.first); }) ||
         std::any_of(folders.begin(), folders.end(), under);
}

std::unique_ptr<IFile> MemoryFileSystem::OpenRead(const Text& path) {
  if (folders.count(path)) { Fail(kErrAccessDenied); return nullptr; }
  if (!files.count(path)) { Fail(kErrFileNotFound); return nullptr; }
  // Opens are exclusive: even a second reader is refused while the first handle lives.
  if (open_.count(path)) { Fail(kErrSharingViolation); return nullptr; }
  open_.insert(path);
  return std::make_unique<MemoryFile>(*this, path, false);
}

std::unique_ptr<IFile> MemoryFileSystem::CreateWrite(const Text& path) {
  if (folders.count(path)) { Fail(kErrAccessDenied); return nullptr; }
  if (!InFolder(path)) { Fail(kErrPathNotFound); return nullptr; }
  if (open_.count(path)) { Fail(kErrSharingViolation); return nullptr; }
  open_.insert(path);
  // Emptied only after all the checks, so a refused create leaves the old bytes alone.
  files[path].clear();
  return std::make_unique<MemoryFile>(*this, path, true);
}

std::unique_ptr<IFile> MemoryFileSystem::OpenAppend(const Text& path) {
  if (!files.count(path)) { Fail(kErrFileNotFound); return nullptr; }
  if (open_.count(path)) { Fail(kErrSharingViolation); return nullptr; }
  open_.insert(path);
  // The end is taken once, at opening; a later seek can move the writes elsewhere.
  return std::make_unique<MemoryFile>(*this, path, true, files[path].size());
}

std::optional<uint32_t> MemoryFileSystem::GetAttributes(const Text& path) {
  if (folders.count(path)) return kAttrDirectory;
  if (!files.count(path)) { Fail(kErrFileNotFound); return std::nullopt; }
  return kAttrNormal;
}

bool MemoryFileSystem::DeleteFile(const Text& path) {
  if (folders.count(path)) return Fail(kErrAccessDenied);
  if (open_.count(path)) return Fail(kErrSharingViolation);
  return files.erase(path) == 1 || Fail(kErrFileNotFound);
}

bool MemoryFileSystem::MoveFile(const Text& from, const Text& to) {
  if (files.count(to) || folders.count(to)) return Fail(kErrAlreadyExists);
  // The target is known to be free here, so for a file the replacement overwrites nothing; it also
  // reports a missing source.
  if (!folders.count(from)) return ReplaceFile(from, to);
  if (!InFolder(to)) return Fail(kErrPathNotFound);
  const Text prefix = from + u'\\';
  for (const auto& [path, bytes] : files) {
    if (path.compare(0, prefix.size(), prefix) == 0 && open_.count(path)) return Fail(kErrSharingViolation);
  }
  // The folder and everything under it take the new name.
  auto renamed = [&](const Text& p) { return p == from ? to : to + p.substr(from.size()); };
  // Renamed entries are gathered aside and merged after the loop, which erases while it walks.
  // Moving "A\old" to "A\new" turns "A\old\x" into "A\new\x" and leaves "A\older" alone.
  std::map<Text, std::vector<unsigned char>> movedFiles;
  for (auto it = files.begin(); it != files.end();) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) { ++it; continue; }
    movedFiles[renamed(it->first)] = std::move(it->second);
    it = files.erase(it);
  }
  std::set<Text> movedFolders;
  for (auto it = folders.begin(); it != folders.end();) {
    // The folder's own name lacks the trailing backslash, so the prefix test alone would miss it.
    if (*it != from && it->compare(0, prefix.size(), prefix) != 0) { ++it; continue; }
    movedFolders.insert(renamed(*it));
    it = folders.erase(it);
  }
  files.merge(movedFiles);
  folders.merge(movedFolders);
  return true;
}

bool MemoryFileSystem::ReplaceFile(const Text& from, const Text& to) {
  if (folders.count(from) || folders.count(to)) return Fail(kErrAccessDenied);
  if (!InFolder(to)) return Fail(kErrPathNotFound);
  if (!files.count(from)) return Fail(kErrFileNotFound);
  if (open_.count(from) || open_.count(to)) return Fail(kErrSharingViolation);
  files[to] = std::move(files[from]);
  files.erase(from);
  return true;
}

// The files (and folders) directly in `folder`, whose paths are the folder, a
// backslash and the name.
bool MemoryFileSystem::ListFolder(const Text& folder, std::vector<Text>* names) {
  names->clear();
  const Text prefix = folder + u'\\';
  auto add = [&](const Text& path) {
    // A second backslash means a deeper level: for "G", "G\a" gives "a" and "G\d\b" is skipped.
    if (path.compare(0, prefix.size(), prefix) == 0 && path.find(u'\\', prefix.size()) == Text::npos) {
      names->push_back(path.substr(prefix.size()));
    }
  };
  for (const auto& [path, bytes] : files) add(path);
  for (const Text& path : folders) add(path);
  // An empty folder lists successfully only if it is in the set; a folder known just from file
  // paths needs at least one entry.
  return !names->empty() || folders.count(folder) || Fail(kErrPathNotFound);
}
bool MemoryFileSystem::CreateDirectory(const Text& path) {
  if (!tree) return Fail(kErrAccessDenied);
  if (files.count(path) || folders.count(path)) return Fail(kErrAlreadyExists);
  if (!InFolder(path)) return Fail(kErrPathNotFound);
  folders.insert(path);
  return true;
}
// Works without `tree` and without a parent entry for "T". The counter only grows, so the names
// run "T\netupdate-1", "T\netupdate-2" and are not reused after a removal.
std::optional<Text> MemoryFileSystem::CreatePrivateFolder() {
  Text folder = u"T\\netupdate-";
  for (char digit : std::to_string(++privateFolders_)) folder += static_cast<char16_t>(digit);
  folders.insert(folder);
  return folder;
}
bool MemoryFileSystem::RemoveDirectory(const Text& path) {
  // Without `tree`, only the private folders made are folders of their own.
  if (!folders.count(path)) return Fail(!tree ? kErrAccessDenied : files.count(path) ? kErrPathNotFound : kErrFileNotFound);
  // Nothing is removed recursively; callers must empty the folder first.
  if (HasEntries(path)) return Fail(kErrDirNotEmpty);
  folders.erase(path);
  return true;
}
std::optional<Text> MemoryFileSystem::GetCurrentDirectory() { return std::nullopt; }
bool MemoryFileSystem::SetCurrentDirectory(const Text&) { return Fail(kErrAccessDenied); }

}  // namespace netup::test

// What copies a folder of the disk into the in-memory port and reads one
// back as a snapshot: apart from memory_files.cpp, which the fuzzers build
// with no more than the applier.
#include "tests/support/memory_files.h"
#include "tests/support/read_whole.h"

#include <random>
#include <string>

namespace netup::test {

// The two draws give a name such as "/netup-memory-17-4021"; that form holds no backslash, so the
// port sees it as a single top-level name.
Text MemoryRoot() {
  std::random_device seed;
#ifdef _WIN32
  const char* top = "C:\\";
#else
  const char* top = "/";
#endif
  return TextFromUtf8(top + std::string("netup-memory-") + std::to_string(seed()) + "-" + std::to_string(seed()));
}

Text MemoryPath(const Text& root, const std::string& relative) {
  Text path = root;
  // An empty `relative` stands for the root itself, so no backslash is left at the end.
  if (relative.empty()) return path;
  path += u'\\';
  for (char16_t c : TextFromUtf8(relative)) path += c == u'/' ? u'\\' : c;
  return path;
}

void CopyIntoMemory(const std::filesystem::path& from, MemoryFileSystem& files, const Text& root) {
  namespace fs = std::filesystem;
  files.tree = true;
  // Enters the root and each folder above it, since `tree` wants parents to exist: "C:\x" enters
  // "C:\x", then "C:", and stops there because no backslash is left.
  for (Text folder = root;; folder = folder.substr(0, folder.rfind(u'\\'))) {
    files.folders.insert(folder);
    if (folder.find(u'\\') == Text::npos) break;
  }
  for (const auto& e : fs::recursive_directory_iterator(from)) {
    const Text path = MemoryPath(root, fs::relative(e.path(), from).generic_string());
    if (e.is_directory()) {
      files.folders.insert(path);
    } else {
      const std::string bytes = ReadWhole(e.path());
      files.files[path].assign(bytes.begin(), bytes.end());
    }
  }
}

Snapshot TakeSnapshot(const MemoryFileSystem& files, const Text& root) {
  Snapshot s;
  // The backslash at the end keeps out the root itself and neighbours that merely begin alike:
  // with root "r", "r\a" is taken as "a", "r2\a" is not.
  const Text prefix = root + u'\\';
  auto relative = [&](const Text& path) {
    std::string name = Utf8FromText(path.substr(prefix.size()));
    for (char& c : name) if (c == '\\') c = '/';
    return name;
  };
  for (const Text& f : files.folders) {
    if (f.compare(0, prefix.size(), prefix) == 0) s[relative(f)] = "<folder>";
  }
  for (const auto& [path, bytes] : files.files) {
    if (path.compare(0, prefix.size(), prefix) == 0) s[relative(path)] = std::string(bytes.begin(), bytes.end());
  }
  return s;
}

}  // namespace netup::test

// Everything under a folder, to compare what a tool left with what was there
// before and with what a complete run makes.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/read_whole.h"

namespace netup::test {

// Relative path ("a/b") -> the file's bytes; "<folder>" for a folder and
// "<link> TARGET" for a symbolic link, which is not followed.
using Snapshot = std::map<std::string, std::string>;

inline Snapshot TakeSnapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  Snapshot s;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return s;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = fs::relative(it->path(), root).generic_string();
    if (it->is_symlink()) {
      s[name] = "<link> " + fs::read_symlink(it->path()).generic_string();
    } else if (it->is_directory()) {
      s[name] = "<folder>";
    } else {
      s[name] = ReadWhole(it->path());
    }
  }
  return s;
}

// The snapshot without the names that `keep` turns down.
template <typename Keep>
Snapshot Filtered(const Snapshot& s, Keep keep) {
  Snapshot out;
  for (const auto& [name, body] : s) {
    if (keep(name)) out.emplace(name, body);
  }
  return out;
}

}  // namespace netup::test

// A fresh folder under the system's temporary folder for one test, removed
// with its contents at the end (its rights given back first, for a test that
// took them away); its files named as the file port wants them.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "tests/support/read_whole.h"

namespace netup::test {

class TempFolder {
 public:
  TempFolder() {
    std::random_device seed;
    path_ = std::filesystem::temp_directory_path() /
            ("netup-test-" + std::to_string(seed()) + "-" + std::to_string(seed()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder, and as the file port names it.
  const std::filesystem::path& path() const { return path_; }
  Text text() const { return path_.u16string(); }

  // A file in it, and as the file port names it.
  std::filesystem::path Native(const std::string& name) const { return path_ / name; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  Text operator()(const std::string& name) const { return Native(name).u16string(); }

  // Whole files, as text or as bytes (`Bytes`: std::string or a vector of
  // bytes).
  void Write(const std::string& name, std::string_view bytes) const { Put(name, bytes.data(), bytes.size()); }
  void Write(const std::string& name, const std::vector<unsigned char>& bytes) const {
    Put(name, reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  template <typename Bytes = std::string>
  Bytes Read(const std::string& name) const {
    return ReadWhole<Bytes>(Native(name));
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Native(name)); }

 private:
  void Put(const std::string& name, const char* bytes, size_t size) const {
    std::ofstream out(Native(name), std::ios::binary | std::ios::trunc);
    out.write(bytes, static_cast<std::streamsize>(size));
  }

  std::filesystem::path path_;
};

}  // namespace netup::test

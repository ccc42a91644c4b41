// A fresh folder under the system's temporary folder, removed with its
// contents at the end of the test; files in it named as the file port wants.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/text.h"
#include "tests/patch/resource_builder.h"

namespace netup::test {

class TempFolder {
 public:
  TempFolder() {
    std::random_device seed;
    root_ = std::filesystem::temp_directory_path() /
            ("netup-patch-" + std::to_string(seed()) + "-" + std::to_string(seed()));
    std::filesystem::create_directories(root_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::filesystem::path Native(const std::string& name) const { return root_ / name; }
  Text operator()(const std::string& name) const { return Native(name).u16string(); }

  void Write(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(Native(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Bytes Read(const std::string& name) const {
    std::ifstream in(Native(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Native(name)); }

 private:
  std::filesystem::path root_;
};

}  // namespace netup::test

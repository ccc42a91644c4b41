// A whole file's bytes, read in large pieces: read a byte at a time, as an
// istreambuf_iterator reads, a few megabytes take seconds in the sanitized
// build.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace netup::test {

// Empty when the file cannot be opened. `Bytes`: std::string or a vector of
// bytes.
template <typename Bytes = std::string>
Bytes ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes bytes;
  char piece[1 << 16];
  while (in.read(piece, sizeof piece) || in.gcount() > 0) {
    bytes.insert(bytes.end(), piece, piece + in.gcount());
  }
  return bytes;
}

}  // namespace netup::test

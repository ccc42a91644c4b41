// Waiting for a condition, never for a time: what a test sees come about (a
// part of a download written, a line logged).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <thread>

namespace netup::test {

// Asks `condition` every 20 ms until it holds (true) or `timeoutMs` have
// passed (false).
template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Whether `file` is there with at least `bytes`: how far a download's part
// has come, for a test that kills the run half-way.
inline bool FileHolds(const std::filesystem::path& file, uint64_t bytes) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(file, ec);
  return !ec && size >= bytes;
}

}  // namespace netup::test

// Tiny resource files and patches, built byte by byte in the tests.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "patch/resource_file.h"

namespace netup::test {

using Bytes = std::vector<unsigned char>;

Bytes B(const std::string& s);
Bytes RandomBytes(std::mt19937& rng, size_t size);
void PutLe32(Bytes& out, int32_t value);
Bytes Concat(std::initializer_list<Bytes> parts);

// `body` followed by the trailer (directoryOffset, count).
Bytes WithTrailer(Bytes body, int32_t directoryOffset, int32_t count);
// `data`, then a directory of `entries`, then the trailer.
Bytes WithDirectory(Bytes data, const std::vector<ResourceEntry>& entries);

// The packed form the applier writes: data back to back, directory, trailer.
Bytes Packed(const std::vector<Bytes>& entries);
// The same entries laid out at random: junk in the gaps, entries out of order,
// entries that match bytes already in the file sharing them, the directory at
// the front or after the data, junk before the trailer.
Bytes Scattered(const std::vector<Bytes>& entries, std::mt19937& rng);

struct Record {
  int32_t index;
  Bytes data;
};
Bytes Patch(const std::vector<Record>& records);
// A record header alone, announcing `size` bytes.
Bytes Header(int32_t index, int32_t size);

// The entries of a resource file, read the way the format says (for checks;
// expects a well-formed file).
std::vector<Bytes> EntriesOf(const Bytes& file);

// Equality that reports sizes and the first difference, not every byte.
::testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected);

}  // namespace netup::test

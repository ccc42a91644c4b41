// Our PE version reader on damaged input: it answers "none" or the right
// version, and never reads outside the bytes it is given (the sanitizer
// build checks that).
#include <gtest/gtest.h>


#include "judge_support.h"
#include "pe_builder.h"
#include "platform/posix/pe_version.h"
#include "tests/support/read_whole.h"

namespace {

using judge::Bytes;
using netup::FixedFileVersion;
using netup::ReadPeFileVersion;

Bytes ReadFixture(const std::string& name) { return netup::test::ReadWhole<Bytes>(judge::FixtureFile(name)); }

// Every prefix of the image: no version, or exactly the right one.
void CheckEveryTruncation(const Bytes& image, uint32_t ms, uint32_t ls) {
  // The uncut image has to parse before the sweep starts, because a cut one is allowed to give
  // nothing and a reader that found nothing at all would otherwise look correct in the loop.
  ASSERT_TRUE(ReadPeFileVersion(image.data(), image.size()));
  size_t found = 0;
  // The bound is inclusive: the sweep starts with an empty buffer and ends with the whole image.
  for (size_t n = 0; n <= image.size(); ++n) {
    Bytes cut(image.begin(), image.begin() + n);  // its own allocation, so ASan sees any overread
    auto v = ReadPeFileVersion(cut.data(), cut.size());
    if (!v) continue;
    ++found;
    EXPECT_EQ(v->fileVersionMS, ms) << n;
    EXPECT_EQ(v->fileVersionLS, ls) << n;
  }
  EXPECT_GT(found, 0u);
}

// The two words pack four 16-bit numbers, high half first, so 0x00010001 and 0x00000007 stand for
// 1.1.0.7.
TEST(PeVersionReader, EveryTruncationOfAWindresFixture) {
  CheckEveryTruncation(ReadFixture("v1107.exe"), 0x00010001, 0x00000007);
}

TEST(PeVersionReader, EveryTruncationOfABuiltPe32PlusImage) {
  // 2, 3, 4 and 5 all differ, so swapped halves or swapped words would show.
  CheckEveryTruncation(judge::BuildPe(true, {{0x409, judge::VersionBlock(0x00020003, 0x00040005)}}), 0x00020003,
                       0x00040005);
}

TEST(PeVersionReader, BrokenStructuresGiveNoVersion) {
  const Bytes good = judge::BuildPe(false, {{0x409, judge::VersionBlock(0x00010001, 7)}});
  // Proves the base image readable, so that a failure below comes from the one field changed.
  ASSERT_TRUE(ReadPeFileVersion(good.data(), good.size()));
  // Offsets into the image that BuildPe lays out.
  constexpr size_t kLfanew = 0x3C, kSections = 0x46, kOptMagic = 0x58, kRsrcDir = 0x58 + 96 + 16;
  // These hold only for a PE32 image with one language: three directories and their entries take
  // 64 + 8 bytes, the data entry 16 more, so the block starts at 88.
  constexpr size_t kSection = 0x58 + 224, kRsrc = 0x200, kDataEntry = kRsrc + 64 + 8, kBlock = kRsrc + 88;
  struct Case {
    const char* name;
    size_t at;
    uint32_t value;
    int width;
  };
  // 0xFFFFFFFF at kRsrc + 12 fills two adjacent 16-bit counts, named and id entries. In the entry
  // rows the top bit tells a subdirectory from a data entry: 24 clears it, 0x80000000 | 48 sets
  // it.
  const Case cases[] = {
      {"no MZ", 0, 'X', 1},
      {"e_lfanew past the end", kLfanew, 0xFFFFFFF0u, 4},
      {"no PE signature", 0x40, 'X', 1},
      {"an unknown optional header", kOptMagic, 0x107, 2},
      {"no resource directory", kRsrcDir, 0, 4},
      {"the resource directory in no section", kRsrcDir, 0x50000, 4},
      {"no sections", kSections, 0, 2},
      {"all the sections there can be", kSections, 0xFFFF, 2},
      {"raw data past the end", kSection + 20, 0x7FFFFFF0u, 4},
      {"a directory with 65535 entries of each kind", kRsrc + 12, 0xFFFFFFFFu, 4},
      {"the type is a data entry", kRsrc + 20, 24, 4},
      {"a language entry that is a directory", kRsrc + 68, 0x80000000u | 48, 4},
      {"resource data past the section", kDataEntry, 0x7FFFFFF0u, 4},
      {"a resource size past the section", kDataEntry + 4, 0x7FFFFFF0u, 4},
      {"a value shorter than the fixed information", kBlock + 2, 51, 2},
      {"the 16-bit layout", kBlock + 4, 0x41, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row keeps the damage from adding up.
    Bytes bad = good;
    if (c.width == 1) bad[c.at] = static_cast<uint8_t>(c.value);
    if (c.width == 2) judge::Put16(bad, c.at, c.value);
    if (c.width == 4) judge::Put32(bad, c.at, c.value);
    EXPECT_FALSE(ReadPeFileVersion(bad.data(), bad.size()));
  }
}

TEST(PeVersionReader, AKeyWithoutItsNulRunsOutOfTheBlock) {
  judge::Bytes block = judge::VersionBlock(0x00010001, 7);
  // Starts after the three header words, so the block's length stays true while no zero is left up
  // to its end. The zero padding that follows in the section lies outside the block and must not
  // end the key.
  for (size_t i = 6; i < block.size(); i += 2) judge::Put16(block, i, 'K');
  const Bytes image = judge::BuildPe(false, {{0x409, block}});
  EXPECT_FALSE(ReadPeFileVersion(image.data(), image.size()));
}

}  // namespace

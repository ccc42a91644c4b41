// apply(OLD, diff(OLD, NEW)) is NEW in packed form, for random files with
// gaps, shared bytes and entries out of order; applying the same patch to its
// own output changes nothing. Over the in-memory port the applier's accesses
// are checked as well: pieces of at most 4096 bytes, the output and the patch
// each in one forward pass, and no byte of a replaced entry read.
#include <algorithm>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "patch/apply.h"
#include "patch/diff.h"
#include "tests/support/memory_files.h"
#include "tests/support/resource_builder.h"
#include "tests/support/temp_folder.h"

namespace netup::test {
namespace {

size_t RandomSize(std::mt19937& rng) {
  static const size_t kEdges[] = {0, 1, 4095, 4096, 4097, 8192};
  switch (rng() % 4) {
    case 0: return kEdges[rng() % 6];
    case 1: return rng() % 16;
    default: return rng() % 10000;
  }
}

std::vector<Bytes> RandomEntries(std::mt19937& rng, size_t count) {
  std::vector<Bytes> entries;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0 && rng() % 5 == 0) {
      // A slice of an earlier entry, which the file may store in shared bytes.
      const Bytes& from = entries[rng() % i];
      size_t start = from.empty() ? 0 : rng() % from.size();
      size_t size = from.size() - start == 0 ? 0 : rng() % (from.size() - start + 1);
      entries.emplace_back(from.begin() + start, from.begin() + start + size);
    } else {
      entries.push_back(RandomBytes(rng, RandomSize(rng)));
    }
  }
  return entries;
}

std::vector<Bytes> Changed(std::mt19937& rng, const std::vector<Bytes>& old) {
  std::vector<Bytes> changed = old;
  for (Bytes& e : changed) {
    switch (rng() % 6) {
      case 0: e = RandomBytes(rng, RandomSize(rng)); break;
      case 1: if (!e.empty()) e[rng() % e.size()] ^= 0x01; break;  // same size, one bit
      case 2: e.clear(); break;
      default: break;  // unchanged
    }
  }
  return changed;
}

struct Trial {
  std::vector<Bytes> oldEntries, newEntries;
  Bytes oldFile, newFile;
};

Trial MakeTrial(uint32_t seed) {
  std::mt19937 rng(seed);
  Trial t;
  t.oldEntries = RandomEntries(rng, rng() % 12);
  t.newEntries = Changed(rng, t.oldEntries);
  t.oldFile = Scattered(t.oldEntries, rng);
  t.newFile = Scattered(t.newEntries, rng);
  return t;
}

// The (index, size) headers of a well-formed patch.
std::vector<int32_t> RecordIndices(const Bytes& patch) {
  std::vector<int32_t> indices;
  for (size_t at = 0; at + 8 <= patch.size();) {
    indices.push_back(LoadLe32(&patch[at]));
    at += 8 + static_cast<size_t>(LoadLe32(&patch[at + 4]));
  }
  return indices;
}

void CheckAccesses(const MemoryFileSystem& fs, const Trial& t, const std::vector<int32_t>& replaced) {
  uint64_t outEnd = 0, patchEnd = 0, existingBytes = 0;
  for (const Access& a : fs.log) {
    if (a.op == Op::kRead || a.op == Op::kWrite) {
      // The directory is read in one piece, as the format lays it out.
      bool directoryRead = a.path == u"old" && a.size == 8 * t.oldEntries.size() && a.size > 0;
      EXPECT_TRUE(a.size <= kCopyPieceSize || directoryRead) << a.size;
    }
    if (a.path == u"out") {
      ASSERT_EQ(a.op, Op::kWrite) << "the output is only written, never repositioned";
      EXPECT_EQ(a.position, outEnd);
      outEnd += a.size;
    } else if (a.path == u"patch") {
      ASSERT_EQ(a.op, Op::kRead) << "the patch is only read, never repositioned";
      EXPECT_EQ(a.position, patchEnd);
      patchEnd += a.size;
    } else if (a.op == Op::kRead) {
      existingBytes += a.size;
    }
  }
  uint64_t kept = 0;
  for (size_t i = 0; i < t.oldEntries.size(); ++i) {
    if (!std::count(replaced.begin(), replaced.end(), static_cast<int32_t>(i))) kept += t.oldEntries[i].size();
  }
  EXPECT_EQ(existingBytes, kResourceTrailerSize + kResourceEntrySize * t.oldEntries.size() + kept)
      << "the existing file: its trailer, its directory and the kept entries, each read once";
}

TEST(PatchProperty, ApplyOfDiffGivesNewPackedAndIsIdempotent) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    Trial t = MakeTrial(seed);
    MemoryFileSystem fs;
    fs.files[u"old"] = t.oldFile;
    fs.files[u"new"] = t.newFile;
    DiffSummary summary;
    std::string error;
    ASSERT_TRUE(DiffResourceFiles(fs, u"old", u"new", u"patch", &summary, &error)) << error;

    std::vector<int32_t> changed;
    for (size_t i = 0; i < t.oldEntries.size(); ++i) {
      if (t.oldEntries[i] != t.newEntries[i]) changed.push_back(static_cast<int32_t>(i));
    }
    std::vector<int32_t> records = RecordIndices(fs.files[u"patch"]);
    EXPECT_EQ(records, changed);
    EXPECT_EQ(summary.changedCount, static_cast<int32_t>(changed.size()));
    EXPECT_EQ(summary.patchSize, fs.files[u"patch"].size());

    fs.log.clear();
    ASSERT_TRUE(ApplyResourcePatch(fs, u"old", u"patch", u"out"));
    const Bytes expected = Packed(t.newEntries);
    ASSERT_TRUE(SameBytes(fs.files[u"out"], expected));
    CheckAccesses(fs, t, records);

    ASSERT_TRUE(ApplyResourcePatch(fs, u"out", u"patch", u"again"));
    EXPECT_TRUE(SameBytes(fs.files[u"again"], expected));
  }
}

// The same over the platform's files, for a few trials: the port's own reads
// at the end of a file and its seeks are part of what is tested.
TEST(PatchProperty, HoldsOverTheSystemFiles) {
  TempFolder dir;
  IFileSystem& files = SystemFileSystem();
  for (uint32_t seed = 1000; seed < 1010; ++seed) {
    SCOPED_TRACE(seed);
    Trial t = MakeTrial(seed);
    dir.Write("old", t.oldFile);
    dir.Write("new", t.newFile);
    DiffSummary summary;
    std::string error;
    ASSERT_TRUE(DiffResourceFiles(files, dir("old"), dir("new"), dir("patch"), &summary, &error)) << error;
    ASSERT_TRUE(ApplyResourcePatch(files, dir("old"), dir("patch"), dir("out")));
    EXPECT_TRUE(SameBytes(dir.Read<Bytes>("out"), Packed(t.newEntries)));
    ASSERT_TRUE(ApplyResourcePatch(files, dir("out"), dir("patch"), dir("again")));
    EXPECT_TRUE(SameBytes(dir.Read<Bytes>("again"), Packed(t.newEntries)));
  }
}

TEST(DiffResourceFiles, RefusesDifferentCountsAndLeavesNoPatch) {
  MemoryFileSystem fs;
  fs.files[u"old"] = Packed({B("a"), B("b")});
  fs.files[u"new"] = Packed({B("a"), B("b"), B("c")});
  fs.files[u"patch"] = B("stale");
  DiffSummary summary;
  std::string error;
  EXPECT_FALSE(DiffResourceFiles(fs, u"old", u"new", u"patch", &summary, &error));
  EXPECT_NE(error.find("cannot add or remove entries"), std::string::npos) << error;
  // The stale file stays: the count is checked before the patch is created.
  EXPECT_EQ(fs.files[u"patch"], B("stale"));
}

TEST(DiffResourceFiles, RemovesAHalfWrittenPatch) {
  MemoryFileSystem fs;
  fs.files[u"old"] = Packed({B("a"), B("b")});
  fs.files[u"new"] = Packed({B("x"), B("y")});
  fs.Inject({Op::kWrite, 2, false, u"patch", kErrDiskFull});
  DiffSummary summary;
  std::string error;
  EXPECT_FALSE(DiffResourceFiles(fs, u"old", u"new", u"patch", &summary, &error));
  EXPECT_NE(error.find("disk full"), std::string::npos) << error;
  EXPECT_EQ(fs.files.count(u"patch"), 0u);
}

}  // namespace
}  // namespace netup::test

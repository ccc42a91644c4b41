// The applier over the real file port (edge cases, rejections, share modes)
// and over the in-memory one (every failing call).
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "patch/apply.h"
#include "patch/resource_file.h"
#include "platform/sha256.h"
#include "tests/support/memory_files.h"
#include "tests/support/resource_builder.h"
#include "tests/support/temp_folder.h"

namespace netup::test {
namespace {

// The fixture's entries: one longer than a copy piece, one empty.
std::vector<Bytes> Base() {
  // The fixed seed makes two calls return equal bytes. Tests rely on this when they write
  // Packed(Base()) and then build the expected entries from a second call.
  std::mt19937 rng(7);
  return {B("alpha"), RandomBytes(rng, 5000), B(""), B("delta!")};
}

// Directory first, then the data with gaps, entry 0 stored last, entry 2
// inside entry 3.
struct ScatteredFixture {
  Bytes file;
  std::vector<Bytes> entries;
};
// In data, "delta!" starts at 2, the big block at 11 and "alpha" at 5013, so the record {d + 3, 4}
// selects "elta" from within "delta!". An applier that assumed entries are stored in index order,
// or end to end, would produce the wrong output here.
ScatteredFixture Scrambled() {
  std::mt19937 rng(9);
  Bytes big = RandomBytes(rng, 5000);
  Bytes data = Concat({B("xx"), B("delta!"), B("yyy"), big, B("zz"), B("alpha")});
  // Offsets in a record count from the start of the file, so each one is shifted by the 4 * 8
  // bytes of directory that precede the data.
  const int32_t d = 32;  // the directory's 4 records come first
  Bytes file;
  // The list is in index order, not storage order: its first record is entry 0, whose bytes come
  // last.
  for (ResourceEntry e : std::vector<ResourceEntry>{{d + 5013, 5}, {d + 11, 5000}, {d + 3, 4}, {d + 2, 6}}) {
    PutLe32(file, e.dataOffset);
    PutLe32(file, e.dataSize);
  }
  file.insert(file.end(), data.begin(), data.end());
  return {WithTrailer(file, 0, 4), {B("alpha"), big, B("elta"), B("delta!")}};
}

// The two inputs are optional so that an empty file, which is a valid patch, stays distinct from
// an absent one. A rejecting row that gives no outputLeft expects the output file to remain, since
// its fault is found only after the output has been created.
struct Case {
  std::string name;
  std::optional<Bytes> existing;  // nullopt: there is no such file
  std::optional<Bytes> patch;
  ApplyError error;               // kNone: the result is true
  std::vector<Bytes> entries = {};  // the output's, when true
  bool outputLeft = true;           // when false: whether an output file remains
};

// Rows fall into three groups: accepted inputs, patches rejected while their records are applied
// (output left behind), and inputs refused before an output exists. In the 2 GiB row, entries 0 to
// 2 already take 5005 bytes, and 2147483637 more pass the signed 32-bit limit. No data follows
// that header, so the size has to be checked before the data is read, or the error would be
// kReadPatch.
std::vector<Case> Cases() {
  const std::vector<Bytes> e = Base();
  const Bytes packed = Packed(e);
  const ScatteredFixture s = Scrambled();
  std::mt19937 rng(11);
  const Bytes big = RandomBytes(rng, 9000);
  const Bytes none = WithTrailer({}, 0, 0);
  const auto ok = ApplyError::kNone;

  // A record's index only says how many existing entries to copy first; its data then takes the
  // next free output slot. With {1, "one"}, {1, "two"}, entry 0 is copied, "one" fills slot 1,
  // "two" finds nothing to copy and fills slot 2, and entry 3 is copied at the end. That is why
  // repeated, descending and negative indexes are accepted. In the row with five records, the last
  // index, 3, is in range, so only the number of slots used can reject it.
  std::vector<Case> cases = {
      {"empty patch", packed, Bytes{}, ok, e},
      {"empty patch, scattered file", s.file, Bytes{}, ok, s.entries},
      {"a record, scattered file", s.file, Patch({{2, B("new")}}), ok,
       {s.entries[0], s.entries[1], B("new"), s.entries[3]}},
      {"one record for the last entry", packed, Patch({{3, B("omega")}}), ok, {e[0], e[1], e[2], B("omega")}},
      {"zero-size record", packed, Patch({{1, {}}}), ok, {e[0], {}, e[2], e[3]}},
      {"record longer than two pieces", packed, Patch({{0, big}}), ok, {big, e[1], e[2], e[3]}},
      {"every entry replaced", packed, Patch({{0, B("a")}, {1, B("b")}, {2, B("c")}, {3, B("d")}}), ok,
       {B("a"), B("b"), B("c"), B("d")}},
      {"repeated index", packed, Patch({{1, B("one")}, {1, B("two")}}), ok, {e[0], B("one"), B("two"), e[3]}},
      {"descending index", packed, Patch({{2, B("two")}, {0, B("zero")}}), ok, {e[0], e[1], B("two"), B("zero")}},
      {"negative index after a record", packed, Patch({{1, B("x")}, {-5, B("y")}}), ok, {e[0], B("x"), B("y"), e[3]}},
      {"no entries", none, Bytes{}, ok, {}},
      {"no entries, directory after junk", WithTrailer(B("junk"), 4, 0), Bytes{}, ok, {}},

      {"index at the entry count", packed, Patch({{4, B("x")}}), ApplyError::kIndexOutOfRange},
      {"index far above, after a good record", packed, Patch({{0, B("a")}, {0x7FFFFFFF, B("x")}}),
       ApplyError::kIndexOutOfRange},
      {"a record for a file with no entries", none, Patch({{0, B("x")}}), ApplyError::kIndexOutOfRange},
      {"more records than entries", packed,
       Patch({{0, B("a")}, {1, B("b")}, {2, B("c")}, {3, B("d")}, {3, B("e")}}), ApplyError::kTooManyRecords},
      {"negative record size", packed, Header(1, -1), ApplyError::kNegativeSize},
      {"patch ends right after a header", packed, Header(1, 10), ApplyError::kReadPatch},
      {"patch ends inside a record's data", packed, Concat({Header(1, 5000), Bytes(4500, 'p')}),
       ApplyError::kReadPatch},
      {"output data would pass 2 GiB", packed, Header(3, 0x7FFFFFFF - 10), ApplyError::kOutputTooLarge},

      {"negative count", WithTrailer(Bytes(16), 0, -1), Bytes{}, ApplyError::kBadExisting, {}, false},
      {"negative directory offset", WithTrailer(Bytes(16), -8, 1), Bytes{}, ApplyError::kBadExisting, {}, false},
      {"directory past the end", WithTrailer(Bytes(8), 4, 2), Bytes{}, ApplyError::kBadExisting, {}, false},
      {"directory offset past the end", WithTrailer({}, 100, 0), Bytes{}, ApplyError::kBadExisting, {}, false},
      {"count far beyond the file", WithTrailer(Bytes(8), 0, 0x7FFFFFFF), Bytes{}, ApplyError::kBadExisting, {},
       false},
      {"entry data past the end", WithDirectory(B("abc"), {{1, 100}}), Bytes{}, ApplyError::kBadExisting, {}, false},
      {"entry end beyond 32 bits", WithDirectory(B("abc"), {{0x7FFFFFFF, 0x7FFFFFFF}}), Bytes{},
       ApplyError::kBadExisting, {}, false},
      {"negative entry offset", WithDirectory(B("abc"), {{-1, 2}}), Bytes{}, ApplyError::kBadExisting, {}, false},
      {"negative entry size", WithDirectory(B("abc"), {{0, -1}}), Bytes{}, ApplyError::kBadExisting, {}, false},
      // An entry the patch replaces is checked too: the file is damaged all the same.
      {"bad entry that the patch replaces", WithDirectory(B("abc"), {{1, 100}}), Patch({{0, B("x")}}),
       ApplyError::kBadExisting, {}, false},
      {"existing file missing", std::nullopt, Bytes{}, ApplyError::kOpenExisting, {}, false},
      {"patch missing", packed, std::nullopt, ApplyError::kOpenPatch, {}, false},
  };
  // The trailer takes 8 bytes, so files of 0 to 7 bytes cannot hold one and must be refused before
  // the output is created.
  for (int n = 0; n < 8; ++n) {
    cases.push_back({"file of " + std::to_string(n) + " bytes", Bytes(n, 0), Bytes{}, ApplyError::kBadExisting, {},
                     false});
  }
  for (int n = 1; n <= 7; ++n) {
    // Fewer than 4 leftover bytes cannot hold an index and count as the end of the patch. From 4
    // to 7 there is an index without a whole size, which is an error.
    ApplyError expected = n < 4 ? ok : ApplyError::kPatchHeaderCut;
    // The record for entry 3 has already filled the last slot, so with 4 or more stray bytes the
    // cut header must be reported ahead of kTooManyRecords. The entries given here matter only to
    // the accepted lengths.
    cases.push_back({std::to_string(n) + " stray bytes after a record", packed,
                     Concat({Patch({{3, B("omega")}}), Bytes(n, 0xEE)}), expected, {e[0], e[1], e[2], B("omega")}});
    cases.push_back({std::to_string(n) + " stray bytes alone", packed, Bytes(n, 0xEE), expected, e});
  }
  return cases;
}

// The outcome may be null, for tests that need only the result.
bool Apply(IFileSystem& files, const TempFolder& dir, ApplyOutcome* outcome) {
  return ApplyResourcePatch(files, dir("vrn.rsc"), dir("tempfile.dat"), dir("vrn.tmp"), outcome);
}

TEST(ApplyResourcePatch, EdgeCasesAndRejections) {
  TempFolder dir;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // All cases share one folder. A leftover input would turn a "missing" case into a valid one,
    // and a leftover output would spoil the check on outputLeft.
    for (const char* name : {"vrn.rsc", "tempfile.dat", "vrn.tmp"}) std::filesystem::remove(dir.Native(name));
    if (c.existing) dir.Write("vrn.rsc", *c.existing);
    if (c.patch) dir.Write("tempfile.dat", *c.patch);
    ApplyOutcome outcome;
    bool ok = Apply(SystemFileSystem(), dir, &outcome);
    EXPECT_EQ(outcome.error, c.error) << DescribeApplyError(outcome.error);
    EXPECT_EQ(ok, c.error == ApplyError::kNone);
    if (ok) {
      // Even when the existing file is scattered, the output must equal the packed layout byte for
      // byte, so gaps and shared bytes do not carry over.
      EXPECT_TRUE(SameBytes(dir.Read<Bytes>("vrn.tmp"), Packed(c.entries)));
    } else {
      EXPECT_EQ(dir.Exists("vrn.tmp"), c.outputLeft);
    }
  }
}

TEST(ApplyResourcePatch, TruncatesAnOutputThatExists) {
  TempFolder dir;
  dir.Write("vrn.rsc", Packed(Base()));
  dir.Write("tempfile.dat", Patch({{2, B("two")}}));
  // The new output is much shorter than 20000 bytes. Without truncation, old bytes would follow
  // the new trailer, and readers look for the trailer at the end of the file.
  dir.Write("vrn.tmp", Bytes(20000, 'z'));
  ASSERT_TRUE(Apply(SystemFileSystem(), dir, nullptr));
  std::vector<Bytes> expected = Base();
  expected[2] = B("two");
  EXPECT_TRUE(SameBytes(dir.Read<Bytes>("vrn.tmp"), Packed(expected)));
}

TEST(ApplyResourcePatch, OutputThatCannotBeCreated) {
  TempFolder dir;
  dir.Write("vrn.rsc", Packed(Base()));
  dir.Write("tempfile.dat", Bytes{});
  ApplyOutcome outcome;
  // Both inputs are good and the folder "missing" is never made, so creating the output is the
  // only step that can fail.
  EXPECT_FALSE(ApplyResourcePatch(SystemFileSystem(), dir("vrn.rsc"), dir("tempfile.dat"),
                                  dir("missing") + u"\\vrn.tmp", &outcome));
  EXPECT_EQ(outcome.error, ApplyError::kCreateOutput);
  EXPECT_NE(outcome.systemError, 0u);
}

// Share mode 0: while anyone else holds one of the three files open, the
// applier stops before it writes anything, and the holder's file is intact.
TEST(ApplyResourcePatch, FailsWhileAnotherHandleHoldsAFile) {
  TempFolder dir;
  const Bytes existing = Packed(Base());
  dir.Write("vrn.rsc", existing);
  dir.Write("tempfile.dat", Patch({{0, B("new")}}));
  IFileSystem& files = SystemFileSystem();
  struct Hold {
    const char* name;
    ApplyError error;
  };
  // Each holder is itself only a reader, which shows that the applier's opens conflict even with
  // reading. It is released at the end of its pass, so the next pass meets just one held file.
  for (Hold hold : {Hold{"vrn.rsc", ApplyError::kOpenExisting}, Hold{"tempfile.dat", ApplyError::kOpenPatch}}) {
    SCOPED_TRACE(hold.name);
    std::unique_ptr<IFile> holder = files.OpenRead(dir(hold.name));
    ASSERT_TRUE(holder);
    ApplyOutcome outcome;
    EXPECT_FALSE(Apply(files, dir, &outcome));
    EXPECT_EQ(outcome.error, hold.error);
    EXPECT_EQ(outcome.systemError, kErrSharingViolation);
    // Both inputs are opened before the output is created, so a held input leaves no output
    // behind.
    EXPECT_FALSE(dir.Exists("vrn.tmp"));
  }
  {
    // The inner scope closes the holder before the file is read back below; the read would
    // otherwise meet the same sharing conflict.
    std::unique_ptr<IFile> holder = files.CreateWrite(dir("vrn.tmp"));
    ASSERT_TRUE(holder);
    uint32_t done = 0;
    ASSERT_TRUE(holder->Write("kept", 4, &done));
    ApplyOutcome outcome;
    EXPECT_FALSE(Apply(files, dir, &outcome));
    EXPECT_EQ(outcome.error, ApplyError::kCreateOutput);
    EXPECT_EQ(outcome.systemError, kErrSharingViolation);
  }
  EXPECT_EQ(dir.Read<Bytes>("vrn.tmp"), B("kept"));
  {
    // The applier's own handle counts as well: an output named like its
    // input cannot truncate it.
    ApplyOutcome outcome;
    EXPECT_FALSE(ApplyResourcePatch(files, dir("vrn.rsc"), dir("tempfile.dat"), dir("vrn.rsc"), &outcome));
    EXPECT_EQ(outcome.error, ApplyError::kCreateOutput);
  }
  EXPECT_EQ(dir.Read<Bytes>("vrn.rsc"), existing);
  // The output still holds "kept" from above, so this also shows that a refused run leaves nothing
  // locked.
  EXPECT_TRUE(Apply(files, dir, nullptr)) << "once the holders are gone";
}

#ifdef _WIN32
// The game itself opens its files with sharing allowed; an unshared open must
// still fail against such a handle.
TEST(ApplyResourcePatch, FailsWhileTheGameHasTheFileOpen) {
  TempFolder dir;
  dir.Write("vrn.rsc", Packed(Base()));
  dir.Write("tempfile.dat", Bytes{});
  std::ifstream game(dir.Native("vrn.rsc"), std::ios::binary);
  ASSERT_TRUE(game.is_open());
  ApplyOutcome outcome;
  EXPECT_FALSE(Apply(SystemFileSystem(), dir, &outcome));
  EXPECT_EQ(outcome.error, ApplyError::kOpenExisting);
  EXPECT_EQ(outcome.systemError, kErrSharingViolation);
  EXPECT_FALSE(dir.Exists("vrn.tmp"));
}
#endif

// A file just past 4 GiB whose trailer announces a directory of exactly
// 4 GiB: within the file, but more than one 32-bit read can move. Only the
// trailer is there to be read.
class HugeFile final : public IFile {
 public:
  // Away from the trailer, this succeeds with zero bytes, like a read at the end of a file. The
  // position changes only through Seek.
  bool Read(void* buffer, uint32_t size, uint32_t* done) override {
    // 0x20000000 records of 8 bytes make 0x100000000 bytes. In 32-bit arithmetic that product
    // wraps to 0 and would look like an empty directory.
    Bytes trailer = WithTrailer({}, 0, 0x20000000);
    *done = 0;
    if (position_ != kSize - 8) return true;  // nothing else is backed, as if the rest were a hole
    *done = std::min<uint32_t>(size, 8);
    std::memcpy(buffer, trailer.data(), *done);
    return true;
  }
  bool Write(const void*, uint32_t, uint32_t*) override { return false; }
  bool Seek(int32_t distance, SeekFrom from) override {
    int64_t base = from == SeekFrom::End ? static_cast<int64_t>(kSize) : 0;
    if (from == SeekFrom::Current) base = static_cast<int64_t>(position_);
    // Positions stop at the largest 32-bit value. The trailer starts at 0x100000007 - 8 =
    // 0xFFFFFFFF, the last position this accepts.
    if (base + distance < 0 || base + distance > 0xFFFFFFFFLL) return false;
    position_ = static_cast<uint64_t>(base + distance);
    return true;
  }
  bool GetSize(uint64_t* size) override {
    *size = kSize;
    return true;
  }
  bool Flush() override { return true; }
  SysError LastError() const override { return 0; }

 private:
  // With the directory at offset 0, its 4 GiB end 7 bytes before the end of the file, so the
  // bounds check alone does not refuse it.
  static constexpr uint64_t kSize = 0x100000007ULL;
  uint64_t position_ = 0;
};

TEST(ReadResourceDirectory, RefusesADirectoryLargerThanOneRead) {
  HugeFile file;
  // Starting from -1 shows that the function itself sets the count to 0 on refusal.
  int32_t count = -1;
  EXPECT_EQ(ReadResourceDirectory(file, &count), nullptr);
  EXPECT_EQ(count, 0);
}

// Every read, write, seek or size query that fails, and every short read of
// the existing file or short write, makes the result false: a true result
// always means a complete output.
void LoadFaultFixture(MemoryFileSystem& fs) {
  // The same seed on every load keeps the sequence of calls identical between runs, so call n of a
  // faulty run is the call n counted in the clean one.
  std::mt19937 rng(5);
  fs.files[u"old"] = Scrambled().file;
  // Replacing entries 1 and 3 leaves 0 and 2 to be copied, so faults land both in copies from the
  // old file and in data taken from the patch.
  fs.files[u"patch"] = Patch({{1, RandomBytes(rng, 6000)}, {3, B("x")}});
}

// A clean run counts the calls of each kind; the application is then repeated once per call with
// just that call made to fail.
TEST(ApplyResourcePatch, EveryFailingCallFails) {
  MemoryFileSystem clean;
  LoadFaultFixture(clean);
  ASSERT_TRUE(ApplyResourcePatch(clean, u"old", u"patch", u"out"));
  const size_t complete = clean.files[u"out"].size();

  struct Kind {
    Op op;
    bool partial;
    const char16_t* path;  // empty: every file
  };
  // Short reads are injected only for the old file. In the patch, a short read can simply mean its
  // end, which is a valid result.
  const Kind kinds[] = {
      {Op::kRead, false, u""}, {Op::kWrite, false, u""}, {Op::kSeek, false, u""}, {Op::kGetSize, false, u""},
      {Op::kRead, true, u"old"}, {Op::kWrite, true, u""},
  };
  for (const Kind& k : kinds) {
    const int calls = clean.Count(k.op, k.path);
    // With no calls counted, the loop below would pass without testing anything.
    ASSERT_GT(calls, 0);
    for (int n = 1; n <= calls; ++n) {
      SCOPED_TRACE(testing::Message() << "op " << static_cast<int>(k.op) << (k.partial ? " short" : " failing")
                                      << " call " << n);
      MemoryFileSystem fs;
      LoadFaultFixture(fs);
      fs.Inject({k.op, n, k.partial, k.path, kErrDiskFull});
      ApplyOutcome outcome;
      EXPECT_FALSE(ApplyResourcePatch(fs, u"old", u"patch", u"out", &outcome));
      EXPECT_NE(outcome.error, ApplyError::kNone);
      // A short transfer is not a system failure, so only calls that fail outright must pass on
      // the injected code.
      if (!k.partial) {
        EXPECT_EQ(outcome.systemError, kErrDiskFull) << DescribeApplyError(outcome.error);
      }
      if (k.op == Op::kWrite) {
        EXPECT_EQ(outcome.error, ApplyError::kWriteOutput);
      }
      // A fault that strikes before the output is created leaves no file. One that strikes later
      // must leave it shorter than the complete output.
      if (fs.files.count(u"out")) {
        EXPECT_LT(fs.files[u"out"].size(), complete);
      }
    }
  }
}


// A digested output is written in pieces larger than a copy's, in order; the
// digest is the written file's, and a write that fails or comes up short in
// any piece, the last one with the directory included, fails the application.
TEST(ApplyResourcePatch, ADigestedOutputIsTheFilesDigestAndEveryFailingWriteFails) {
  auto load = [](MemoryFileSystem& fs) {
    std::mt19937 r(12);
    // The output holds 300000 + 200000 + 400000 bytes of data, plus 24 of directory and 8 of
    // trailer. At no more than 262144 bytes a write, that takes at least four writes.
    fs.files[u"old"] = Packed({RandomBytes(r, 300000), B("kept"), RandomBytes(r, 400000)});
    fs.files[u"patch"] = Patch({{1, RandomBytes(r, 200000)}});
  };
  auto digestOf = [](const Bytes& b) {
    std::unique_ptr<ISha256> h = MakePlainSha256();
    // Hashing the whole buffer in one update gives a reference that does not depend on how the
    // applier splits its pieces.
    h->Update(b.data(), b.size());
    Sha256Digest d{};
    EXPECT_TRUE(h->Finish(&d));
    return d;
  };
  MemoryFileSystem clean;
  load(clean);
  std::unique_ptr<ISha256> digest = MakePlainSha256();
  ApplyOutcome outcome;
  ASSERT_TRUE(ApplyResourcePatch(clean, u"old", u"patch", u"out", &outcome, digest.get()));
  Sha256Digest made{};
  ASSERT_TRUE(digest->Finish(&made));
  const Bytes out = clean.files[u"out"];
  EXPECT_EQ(made, digestOf(out));
  // A run without a digest must give the same bytes: asking for one may change the size of the
  // writes but not the content.
  MemoryFileSystem plain;
  load(plain);
  ASSERT_TRUE(ApplyResourcePatch(plain, u"old", u"patch", u"out"));
  EXPECT_EQ(plain.files[u"out"], out);

  // Holds the position where the next write must start. Comparing each write with it rules out
  // gaps, overlaps and a later return to patch earlier bytes, any of which would make a running
  // digest differ from the file.
  uint64_t end = 0;
  for (const Access& a : clean.log) {
    if (a.path != u"out") continue;
    ASSERT_EQ(a.op, Op::kWrite);
    EXPECT_EQ(a.position, end);
    EXPECT_LE(a.size, 256u * 1024);
    end += a.size;
  }
  EXPECT_EQ(end, out.size());
  const int writes = clean.Count(Op::kWrite, u"out");
  ASSERT_GT(writes, 2);  // whole pieces, and the rest with the directory

  for (bool partial : {false, true}) {
    for (int n = 1; n <= writes; ++n) {
      SCOPED_TRACE(testing::Message() << (partial ? "short" : "failing") << " write " << n);
      MemoryFileSystem fs;
      load(fs);
      // Limiting the fault to the output path makes n count its writes alone, matching the count
      // taken from the clean run.
      fs.Inject({Op::kWrite, n, partial, u"out", kErrDiskFull});
      std::unique_ptr<ISha256> d = MakePlainSha256();
      EXPECT_FALSE(ApplyResourcePatch(fs, u"old", u"patch", u"out", &outcome, d.get()));
      EXPECT_EQ(outcome.error, ApplyError::kWriteOutput);
      if (!partial) {
        EXPECT_EQ(outcome.systemError, kErrDiskFull);
      }
      EXPECT_LT(fs.files[u"out"].size(), out.size());
    }
  }
}

}  // namespace
}  // namespace netup::test

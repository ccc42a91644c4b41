// The digest's own thread, over a stand-in for the system's hasher: what is
// thrown there (out of memory) must give a digest that cannot be had, never
// the end of the process, and must not leave the feeder waiting for room in
// the queue. The same thread reads a download's file back when asked to:
// every byte written is hashed, in order, by the time StopReading returns,
// none read after it, and a failed read stops the digest.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/sha256.h"

namespace netup {
namespace {

// Counts what it is fed; the `throwAt`th piece throws (0: none does).
class CountingHasher final : public ISha256 {
 public:
  CountingHasher(int throwAt, std::atomic<size_t>* bytes) : throwAt_(throwAt), bytes_(bytes) {}
  void Update(const void*, size_t size) override {
    if (++pieces_ == throwAt_) throw std::bad_alloc();
    *bytes_ += size;
  }
  bool Finish(Sha256Digest* digest) override {
    digest->fill(7);
    return true;
  }

 private:
  const int throwAt_;
  int pieces_ = 0;
  std::atomic<size_t>* bytes_;
};

// A file in memory of a fixed size, written at offsets by the feeder and read
// back at offsets by the digest's thread (never the same bytes at once: the
// digest reads only what Written said is there). The `failAt`th read of
// some bytes fails (0: none does), with `code` or, without one, short.
class MemoryFile final : public IFile {
 public:
  explicit MemoryFile(size_t size, int failAt = 0, uint32_t code = 0)
      : bytes(size, '\0'), failAt_(failAt), code_(code) {}
  bool Read(void*, uint32_t, uint32_t* done) override {
    *done = 0;
    return false;
  }
  bool Write(const void*, uint32_t, uint32_t* done) override {
    *done = 0;
    return false;
  }
  bool ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t* done) override {
    *done = 0;
    if (size == 0) return true;
    const int nth = ++reads;
    if (nth == failAt_ && code_) return false;
    *done = nth == failAt_ ? size / 2 : size;
    std::memcpy(buffer, bytes.data() + offset, *done);
    readEnd = std::max<size_t>(readEnd, offset + *done);
    readBytes += *done;
    return true;
  }
  bool WriteAt(uint64_t offset, const void* buffer, uint32_t size, uint32_t* done) override {
    std::memcpy(&bytes[offset], buffer, size);
    *done = size;
    return true;
  }
  bool Seek(int32_t, SeekFrom) override { return false; }
  bool GetSize(uint64_t* size) override {
    *size = bytes.size();
    return true;
  }
  bool Flush() override { return true; }
  SysError LastError() const override { return reads == failAt_ ? code_ : 0; }

  // Writes `size` bytes at `at` and says so to the digest, as a download does.
  void Feed(ISha256& digest, size_t at, const char* data, size_t size) {
    uint32_t done = 0;
    WriteAt(at, data, static_cast<uint32_t>(size), &done);
    digest.Written(at + size);
  }

  std::string bytes;
  std::atomic<int> reads{0};
  std::atomic<size_t> readEnd{0};  // the furthest byte read, for a look from the feeder
  std::atomic<size_t> readBytes{0};

 private:
  const int failAt_;
  const uint32_t code_;
};

TEST(BackgroundSha256, AThrowOnItsThreadGivesNoDigestAndHoldsNobodyUp) {
  const struct {
    int throwAt;
    bool digest;
    bool reading;  // the bytes come from a file read back, not from Update
  } kCases[] = {{0, true, false}, {1, false, false}, {5, false, false},
                {0, true, true},  {1, false, true},  {5, false, true}};
  const std::string piece(64 * 1024, 'x');
  constexpr int kPieces = 100;  // far more than the queue holds, in the pieces that it gathers
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.throwAt << (c.reading ? ", reading" : ""));
    std::atomic<size_t> bytes{0};
    MemoryFile file(piece.size() * kPieces);
    std::unique_ptr<ISha256> hasher = MakeBackgroundSha256(std::make_unique<CountingHasher>(c.throwAt, &bytes));
    if (c.reading) {
      ASSERT_TRUE(hasher->ReadFrom(&file, 0));
    }
    for (int i = 0; i < kPieces; ++i) {
      if (c.reading) file.Feed(*hasher, i * piece.size(), piece.data(), piece.size());
      else hasher->Update(piece.data(), piece.size());
    }
    if (c.reading) {
      uint32_t error = 1;
      EXPECT_EQ(hasher->StopReading(&error), c.digest) << "whether every byte was hashed";
      EXPECT_EQ(error, 0u) << "no read failed";
    }
    Sha256Digest digest{};
    EXPECT_EQ(hasher->Finish(&digest), c.digest);
    if (c.digest) {
      EXPECT_EQ(bytes.load(), piece.size() * kPieces) << "every piece hashed";
    }
  }
}

// A read of the file that fails on the digest's thread is seen by the feeder
// (at once with ReadFailure, for good with StopReading), nothing is read
// after it, and the digest cannot be had.
TEST(BackgroundSha256, AFailedReadStopsTheDigest) {
  const struct {
    const char* name;
    int failAt;
    uint32_t code;      // what the read says
    uint32_t reported;  // what the feeder is told
  } kCases[] = {{"the first read, refused", 1, kErrAccessDenied, kErrAccessDenied},
                {"the third, short", 3, 0, kErrHandleEof}};
  const std::string piece(64 * 1024, 'y');
  constexpr int kPieces = 100;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryFile file(piece.size() * kPieces, c.failAt, c.code);
    std::unique_ptr<ISha256> hasher = MakeBackgroundSha256(MakePlainSha256());
    ASSERT_TRUE(hasher->ReadFrom(&file, 0));
    for (int i = 0; i < kPieces; ++i) file.Feed(*hasher, i * piece.size(), piece.data(), piece.size());
    uint32_t error = 0;
    EXPECT_FALSE(hasher->StopReading(&error));
    EXPECT_EQ(error, c.reported);
    EXPECT_EQ(hasher->ReadFailure(), c.reported);
    EXPECT_EQ(file.reads.load(), c.failAt) << "no read after the failed one";
    Sha256Digest digest{};
    EXPECT_FALSE(hasher->Finish(&digest));
  }
}

// A file whose port cannot read it back (a test's) is not taken: the caller
// hashes with Update as before.
TEST(BackgroundSha256, AFileThatCannotBeReadBackIsNotTaken) {
  class WriteOnly final : public IFile {
   public:
    bool Read(void*, uint32_t, uint32_t* d) override { *d = 0; return false; }
    bool Write(const void*, uint32_t s, uint32_t* d) override { *d = s; return true; }
    bool Seek(int32_t, SeekFrom) override { return true; }
    bool GetSize(uint64_t* s) override { *s = 0; return true; }
    bool Flush() override { return true; }
    SysError LastError() const override { return 0; }
  } file;
  std::unique_ptr<ISha256> hasher = MakeBackgroundSha256(MakePlainSha256());
  EXPECT_FALSE(hasher->ReadFrom(&file, 0));
  EXPECT_FALSE(MakePlainSha256()->ReadFrom(&file, 0)) << "a digest on the caller's thread reads nothing back";
}

// The bytes are gathered into larger pieces on their way: however the body
// comes, in chunks that straddle a piece or in one far larger than a piece,
// the digest is the plain hasher's over the same bytes.
//
// Read back from a file, from some point on (as a download that goes on
// from a part hashes the part first, then the rest from the file): once
// StopReading returns every byte written since ReadFrom is hashed, however
// the last chunk ends, and nothing of the file is read after it.
TEST(BackgroundSha256, GivesThePlainDigestWhateverTheChunks) {
  std::string body(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
  Sha256Digest plain{};
  std::unique_ptr<ISha256> p = MakePlainSha256();
  ASSERT_TRUE(p);
  p->Update(body.data(), body.size());
  ASSERT_TRUE(p->Finish(&plain));

  const struct {
    const char* name;
    std::vector<size_t> chunks;  // repeated until the body is used up
  } kCases[] = {{"WinHTTP's 8 KiB", {8192}}, {"odd sizes", {1, 8191, 70000, 3}}, {"one at once", {body.size()}},
                {"a piece and a byte", {256 * 1024 + 1}}};
  const struct {
    const char* name;
    size_t from, to;  // the bytes read back from the file: [from, to)
  } kReads[] = {{"no file", 0, 0}, {"all of it", 0, body.size()}, {"a middle part", 100001, body.size() - 300007}};
  for (const auto& c : kCases) {
    for (const auto& r : kReads) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << r.name);
      std::unique_ptr<ISha256> h = MakeBackgroundSha256(MakePlainSha256());
      MemoryFile file(body.size());
      // Chunks are cut where the reading begins and ends, as a download's are.
      auto feed = [&](size_t at, size_t end, bool toFile) {
        for (size_t i = 0; at < end; ++i) {
          const size_t n = std::min(c.chunks[i % c.chunks.size()], end - at);
          if (toFile) file.Feed(*h, at, body.data() + at, n);
          else h->Update(body.data() + at, n);
          at += n;
        }
      };
      feed(0, r.from, false);
      if (r.to > r.from) {
        ASSERT_TRUE(h->ReadFrom(&file, r.from));
        feed(r.from, r.to, true);
        uint32_t error = 1;
        EXPECT_TRUE(h->StopReading(&error));
        EXPECT_EQ(error, 0u);
        EXPECT_EQ(file.readBytes.load(), r.to - r.from) << "every byte written read back once";
        std::fill(file.bytes.begin(), file.bytes.end(), '\0');  // what the digest would read now
      }
      feed(std::max(r.from, r.to), body.size(), false);
      Sha256Digest digest{};
      ASSERT_TRUE(h->Finish(&digest));
      EXPECT_EQ(digest, plain);
    }
  }
}

// The file is read back while it is written, block after block, not all at
// the end: the digest keeps up with the body, so that a download takes no
// longer for being checked.
TEST(BackgroundSha256, ReadsTheFileBackWhileItIsWritten) {
  const std::string body(2 * 1024 * 1024, 'z');
  MemoryFile file(body.size());
  std::unique_ptr<ISha256> h = MakeBackgroundSha256(MakePlainSha256());
  ASSERT_TRUE(h->ReadFrom(&file, 0));
  const size_t half = body.size() / 2;
  for (size_t at = 0; at < half; at += 16384) file.Feed(*h, at, body.data() + at, 16384);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (file.readEnd.load() < half && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(file.readEnd.load(), half) << "the first half read before StopReading";
  for (size_t at = half; at < body.size(); at += 16384) file.Feed(*h, at, body.data() + at, 16384);
  uint32_t error = 1;
  EXPECT_TRUE(h->StopReading(&error));
  Sha256Digest digest{};
  EXPECT_TRUE(h->Finish(&digest));
}

}  // namespace
}  // namespace netup

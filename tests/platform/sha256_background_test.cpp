// The digest's own thread, over a stand-in for the system's hasher: what is
// thrown there (out of memory) must give a digest that cannot be had, never
// the end of the process, and must not leave the feeder waiting for room in
// the queue. The same thread writes a download's file when asked to: every
// byte, in order, on the disk by the time StopWriting returns, and a failed
// write stops both the writes and the digest.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

// A file in memory, written by whichever thread writes it; the `failAt`th
// write fails (0: none does), with `code` or, without one, short.
class MemoryFile final : public IFile {
 public:
  explicit MemoryFile(int failAt = 0, uint32_t code = 0) : failAt_(failAt), code_(code) {}
  bool Read(void*, uint32_t, uint32_t* done) override {
    *done = 0;
    return false;
  }
  bool Write(const void* buffer, uint32_t size, uint32_t* done) override {
    const auto* p = static_cast<const char*>(buffer);
    *done = 0;
    if (++writes == failAt_ && code_) return false;
    *done = writes == failAt_ ? size / 2 : size;
    bytes.append(p, *done);
    written = bytes.size();
    return true;
  }
  bool Seek(int32_t, SeekFrom) override { return false; }
  bool GetSize(uint64_t* size) override {
    *size = bytes.size();
    return true;
  }
  bool Flush() override { return true; }
  SysError LastError() const override { return writes == failAt_ ? code_ : 0; }

  std::string bytes;
  std::atomic<size_t> written{0};  // bytes.size(), for a look from another thread
  int writes = 0;

 private:
  const int failAt_;
  const uint32_t code_;
};

TEST(BackgroundSha256, AThrowOnItsThreadGivesNoDigestAndHoldsNobodyUp) {
  const struct {
    int throwAt;
    bool digest;
    bool writing;  // the same thread writes a file too
  } kCases[] = {{0, true, false}, {1, false, false}, {5, false, false},
                {0, true, true},  {1, false, true},  {5, false, true}};
  const std::string piece(64 * 1024, 'x');
  constexpr int kPieces = 100;  // far more than the queue holds, in the pieces that it gathers
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.throwAt << (c.writing ? ", writing" : ""));
    std::atomic<size_t> bytes{0};
    MemoryFile file;
    std::unique_ptr<ISha256> hasher = MakeBackgroundSha256(std::make_unique<CountingHasher>(c.throwAt, &bytes));
    if (c.writing) {
      ASSERT_TRUE(hasher->WriteTo(&file));
    }
    for (int i = 0; i < kPieces; ++i) hasher->Update(piece.data(), piece.size());
    if (c.writing) {
      uint32_t error = 1;
      EXPECT_EQ(hasher->StopWriting(&error), c.digest) << "whether every byte reached the file";
      EXPECT_EQ(error, 0u) << "no write failed";
      if (c.digest) {
        EXPECT_EQ(file.bytes.size(), piece.size() * kPieces);
      }
    }
    Sha256Digest digest{};
    EXPECT_EQ(hasher->Finish(&digest), c.digest);
    if (c.digest) {
      EXPECT_EQ(bytes.load(), piece.size() * kPieces) << "every piece hashed";
    }
  }
}

// A write that fails on the digest's thread is seen by the feeder (at once
// with WriteFailure, for good with StopWriting), nothing is written after
// it, the digest cannot be had, and a feeder with far more to add than the
// queue holds is not kept waiting.
TEST(BackgroundSha256, AFailedWriteStopsTheWritesAndTheDigest) {
  const struct {
    const char* name;
    int failAt;
    uint32_t code;      // what the write says
    uint32_t reported;  // what the feeder is told
  } kCases[] = {{"the first write, refused", 1, kErrAccessDenied, kErrAccessDenied},
                {"the third, short without a code", 3, 0, kErrDiskFull}};
  const std::string piece(64 * 1024, 'y');
  constexpr int kPieces = 100;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryFile file(c.failAt, c.code);
    std::unique_ptr<ISha256> hasher = MakeBackgroundSha256(MakePlainSha256());
    ASSERT_TRUE(hasher->WriteTo(&file));
    for (int i = 0; i < kPieces; ++i) hasher->Update(piece.data(), piece.size());
    uint32_t error = 0;
    EXPECT_FALSE(hasher->StopWriting(&error));
    EXPECT_EQ(error, c.reported);
    EXPECT_EQ(hasher->WriteFailure(), c.reported);
    EXPECT_EQ(file.writes, c.failAt) << "no write after the failed one";
    EXPECT_EQ(file.bytes, std::string(file.bytes.size(), 'y'));
    Sha256Digest digest{};
    EXPECT_FALSE(hasher->Finish(&digest));
  }
}

// The bytes are gathered into larger pieces on their way: however the body
// comes, in chunks that straddle a piece or in one far larger than a piece,
// the digest is the plain hasher's over the same bytes.
//
// Written to a file as well, from some point on (as a download that goes on
// from a part hashes the part first, then writes the rest): once StopWriting
// returns the file holds exactly what was added since WriteTo, and bytes
// added after it are hashed but not written.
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
    size_t from, to;  // the bytes written: [from, to)
  } kWrites[] = {{"no file", 0, 0}, {"all of it", 0, body.size()}, {"a middle part", 100001, body.size() - 300007}};
  for (const auto& c : kCases) {
    for (const auto& w : kWrites) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << w.name);
      std::unique_ptr<ISha256> h = MakeBackgroundSha256(MakePlainSha256());
      MemoryFile file;
      // Chunks are cut where the writes begin and end, as a download's are.
      auto feed = [&](size_t at, size_t end) {
        for (size_t i = 0; at < end; ++i) {
          const size_t n = std::min(c.chunks[i % c.chunks.size()], end - at);
          h->Update(body.data() + at, n);
          at += n;
        }
      };
      feed(0, w.from);
      if (w.to > w.from) {
        ASSERT_TRUE(h->WriteTo(&file));
        feed(w.from, w.to);
        uint32_t error = 1;
        EXPECT_TRUE(h->StopWriting(&error));
        EXPECT_EQ(error, 0u);
        EXPECT_TRUE(file.bytes == body.substr(w.from, w.to - w.from)) << "every byte written, in order, by now";
      }
      feed(std::max(w.from, w.to), body.size());
      Sha256Digest digest{};
      ASSERT_TRUE(h->Finish(&digest));
      EXPECT_EQ(digest, plain);
      EXPECT_EQ(file.bytes.size(), w.to - w.from) << "nothing written after StopWriting";
    }
  }
}

// A body that stalls: what came before the stall reaches the file while
// nothing more comes, not once a piece is full, so that a run killed during
// the stall has it on the disk. After the stall the rest follows in order.
TEST(BackgroundSha256, WhatCameBeforeAStallReachesTheFileDuringIt) {
  const std::string body(1024 * 1024, 'z');
  const size_t kStallsAt[] = {1, 100 * 1024, 256 * 1024 + 5};  // within the first piece, and past it
  for (const size_t at : kStallsAt) {
    SCOPED_TRACE(at);
    MemoryFile file;
    std::unique_ptr<ISha256> h = MakeBackgroundSha256(MakePlainSha256());
    // The file comes a moment after the digest, as a download's does: by
    // then the digest's thread is waiting for a first piece.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(h->WriteTo(&file));
    h->Update(body.data(), at);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (file.written.load() < at && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(file.written.load(), at) << "the bytes before the stall on the disk during it";
    h->Update(body.data() + at, body.size() - at);
    uint32_t error = 1;
    EXPECT_TRUE(h->StopWriting(&error));
    EXPECT_TRUE(file.bytes == body);
    Sha256Digest digest{};
    EXPECT_TRUE(h->Finish(&digest));
  }
}

}  // namespace
}  // namespace netup

// The digest's own thread, over a stand-in for the system's hasher: what is
// thrown there (out of memory) must give a digest that cannot be had, never
// the end of the process, and must not leave the feeder waiting for room in
// the queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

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

TEST(BackgroundSha256, AThrowOnItsThreadGivesNoDigestAndHoldsNobodyUp) {
  const struct {
    int throwAt;
    bool digest;
  } kCases[] = {{0, true}, {1, false}, {5, false}};
  const std::string piece(64 * 1024, 'x');
  constexpr int kPieces = 100;  // far more than the queue holds, in the pieces that it gathers
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.throwAt);
    std::atomic<size_t> bytes{0};
    std::unique_ptr<ISha256> hasher = MakeBackgroundSha256(std::make_unique<CountingHasher>(c.throwAt, &bytes));
    for (int i = 0; i < kPieces; ++i) hasher->Update(piece.data(), piece.size());
    Sha256Digest digest{};
    EXPECT_EQ(hasher->Finish(&digest), c.digest);
    if (c.digest) {
      EXPECT_EQ(bytes.load(), piece.size() * kPieces) << "every piece hashed";
    }
  }
}

// The bytes are gathered into larger pieces on their way: however the body
// comes, in chunks that straddle a piece or in one far larger than a piece,
// the digest is the plain hasher's over the same bytes.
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
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ISha256> h = MakeBackgroundSha256(MakePlainSha256());
    for (size_t at = 0, i = 0; at < body.size(); ++i) {
      const size_t n = std::min(c.chunks[i % c.chunks.size()], body.size() - at);
      h->Update(body.data() + at, n);
      at += n;
    }
    Sha256Digest digest{};
    ASSERT_TRUE(h->Finish(&digest));
    EXPECT_EQ(digest, plain);
  }
}

}  // namespace
}  // namespace netup

// The digest's own thread, over a stand-in for the system's hasher: what is
// thrown there (out of memory) must give a digest that cannot be had, never
// the end of the process, and must not leave the feeder waiting for room in
// the queue.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>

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
  const std::string piece(1000, 'x');
  constexpr int kPieces = 100;  // far more than the queue holds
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

}  // namespace
}  // namespace netup

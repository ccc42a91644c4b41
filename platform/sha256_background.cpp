// The digest on a thread of its own, over the platform's plain hasher:
// Update copies the bytes into a short queue and returns, so a download goes
// on receiving while the digest is made (on loopback the body arrives about
// as fast as one core hashes it, and under Wine the two cost alike). The
// queue is bounded, so memory stays flat for any body.
//
// The bytes are gathered into pieces of kPieceBytes before they are queued:
// a hand-over costs a lock and a wake on each side, and under Wine (8 KiB
// chunks, a lock that is a call to the wineserver) handing over every chunk
// by itself cost more than the hashing it let run beside the transfer.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/barrier.h"
#include "platform/diagnostics.h"
#include "platform/sha256.h"

namespace netup {
namespace {

constexpr size_t kMaxQueued = 8;
constexpr size_t kPieceBytes = 256 * 1024;

class BackgroundSha256 final : public ISha256 {
 public:
  explicit BackgroundSha256(std::unique_ptr<ISha256> hasher)
      : hasher_(std::move(hasher)), worker_([this] { Entry(); }) {}
  ~BackgroundSha256() override { Close(); }

  void Update(const void* data, size_t size) override {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
      if (gathering_.capacity() < kPieceBytes) gathering_.reserve(kPieceBytes);
      const size_t take = std::min(size, kPieceBytes - gathering_.size());
      gathering_.insert(gathering_.end(), bytes, bytes + take);
      bytes += take;
      size -= take;
      if (gathering_.size() == kPieceBytes && !HandOver()) return;
    }
  }

  bool Finish(Sha256Digest* digest) override {
    if (!gathering_.empty()) HandOver();
    Close();
    return !failed_ && hasher_->Finish(digest);
  }

 private:
  // Queues the gathered piece once there is room, and takes a spare buffer
  // to gather the next one in; false once no digest will come of it.
  bool HandOver() {
    std::vector<unsigned char> next;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return queued_.size() < kMaxQueued || failed_; });
      if (failed_) {  // nothing more to hash
        gathering_.clear();
        return false;
      }
      queued_.push_back(std::move(gathering_));
      if (!spare_.empty()) {
        next = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    changed_.notify_all();
    next.clear();
    gathering_ = std::move(next);
    return true;
  }

  void Entry() noexcept {
    Barrier([this] { Work(); }, [this](const char* what) { Abandon(what); });
  }

  void Work() {
    for (;;) {
      std::vector<unsigned char> piece;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !queued_.empty() || closed_; });
        if (queued_.empty()) return;
        piece = std::move(queued_.front());
        queued_.pop_front();
      }
      hasher_->Update(piece.data(), piece.size());
      {
        std::lock_guard<std::mutex> lock(mutex_);
        spare_.push_back(std::move(piece));
      }
      changed_.notify_all();
    }
  }

  // What the worker threw: the digest cannot be made any more, and a caller
  // waiting for room in the queue must not wait for ever.
  void Abandon(const char* what) noexcept {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      failed_ = true;
      queued_.clear();
    }
    changed_.notify_all();
    try {
      Diagnostic("The SHA-256 digest stopped: %s.\n", what);
    } catch (...) {  // out of memory for the line too: the transfer still says that no digest came
    }
  }

  // Lets the worker hash what is queued, then ends it.
  void Close() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }

  std::unique_ptr<ISha256> hasher_;  // the worker's alone until it has ended
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<unsigned char>> queued_;
  std::vector<std::vector<unsigned char>> spare_;
  std::vector<unsigned char> gathering_;  // the caller's alone
  bool closed_ = false;
  bool failed_ = false;  // the worker stopped on an exception
  std::thread worker_;  // last: it starts once everything above is built
};

}  // namespace

std::unique_ptr<ISha256> MakeBackgroundSha256(std::unique_ptr<ISha256> hasher) {
  return std::make_unique<BackgroundSha256>(std::move(hasher));
}

std::unique_ptr<ISha256> MakeSha256() {
  std::unique_ptr<ISha256> hasher = MakePlainSha256();
  if (!hasher) return nullptr;
  try {
    return MakeBackgroundSha256(std::move(hasher));
  } catch (...) {  // no thread to be had: hash on the caller's thread
    return MakePlainSha256();
  }
}

namespace {

class BackgroundHasher final : public IHasher {
 public:
  std::unique_ptr<ISha256> NewSha256() override { return MakeSha256(); }
};

}  // namespace

IHasher& SystemHasher() {
  static auto* hasher = new BackgroundHasher;  // never destroyed: a worker may use it until the process ends
  return *hasher;
}

}  // namespace netup

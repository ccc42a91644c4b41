// The digest on a thread of its own, over the platform's plain hasher:
// Update copies the bytes into a short queue and returns, so a download goes
// on receiving while the digest is made (on loopback the body arrives about
// as fast as one core hashes it, and under Wine the two cost alike). The
// queue is bounded, so memory stays flat for any body.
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

class BackgroundSha256 final : public ISha256 {
 public:
  explicit BackgroundSha256(std::unique_ptr<ISha256> hasher)
      : hasher_(std::move(hasher)), worker_([this] { Entry(); }) {}
  ~BackgroundSha256() override { Close(); }

  void Update(const void* data, size_t size) override {
    if (size == 0) return;
    std::vector<unsigned char> piece;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return queued_.size() < kMaxQueued || failed_; });
      if (failed_) return;  // no digest will come of it: nothing more to hash
      if (!spare_.empty()) {
        piece = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    piece.assign(bytes, bytes + size);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failed_) queued_.push_back(std::move(piece));
    }
    changed_.notify_all();
  }

  bool Finish(Sha256Digest* digest) override {
    Close();
    return !failed_ && hasher_->Finish(digest);
  }

 private:
  void Entry() noexcept {
    Barrier([this] { Work(); }, [this](const char* what) { Fail(what); });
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
  void Fail(const char* what) noexcept {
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

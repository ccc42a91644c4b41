// SHA-256 with libcrypto, on a thread of its own: Update copies the bytes
// into a short queue and returns, so a download goes on receiving while the
// digest is made (on loopback the body arrives about as fast as one core
// hashes it). The queue is bounded, so memory stays flat for any body.
#include <openssl/evp.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sha256.h"

namespace netup {
namespace {

constexpr size_t kMaxQueued = 8;

class OpenSslSha256 final : public ISha256 {
 public:
  explicit OpenSslSha256(EVP_MD_CTX* ctx) : ctx_(ctx), worker_([this] { Work(); }) {}
  ~OpenSslSha256() override {
    Close();
    EVP_MD_CTX_free(ctx_);
  }

  void Update(const void* data, size_t size) override {
    if (size == 0) return;
    std::vector<unsigned char> piece;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return queued_.size() < kMaxQueued; });
      if (!spare_.empty()) {
        piece = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    piece.assign(bytes, bytes + size);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queued_.push_back(std::move(piece));
    }
    changed_.notify_all();
  }

  bool Finish(Sha256Digest* digest) override {
    Close();
    unsigned int length = 0;
    return ok_ && EVP_DigestFinal_ex(ctx_, digest->data(), &length) == 1 && length == digest->size();
  }

 private:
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
      if (ok_ && EVP_DigestUpdate(ctx_, piece.data(), piece.size()) != 1) ok_ = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        spare_.push_back(std::move(piece));
      }
      changed_.notify_all();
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

  EVP_MD_CTX* ctx_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<unsigned char>> queued_;
  std::vector<std::vector<unsigned char>> spare_;
  bool closed_ = false;
  bool ok_ = true;  // the worker's alone until it has ended
  std::thread worker_;  // last: it starts once everything above is built
};

}  // namespace

std::unique_ptr<ISha256> MakeSha256() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return nullptr;
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return nullptr;
  }
  try {
    return std::make_unique<OpenSslSha256>(ctx);
  } catch (...) {  // no thread to be had
    EVP_MD_CTX_free(ctx);
    return nullptr;
  }
}

}  // namespace netup

// The digest on a thread of its own, over the platform's plain hasher:
// Update copies the bytes into a short queue and returns, so a download goes
// on receiving while the digest is made (on loopback the body arrives about
// as fast as one core hashes it, and under Wine the two cost alike). The
// queue is bounded, so memory stays flat for any body.
//
// The same thread can write the bytes to the download's file just before it
// hashes them (WriteTo). The copy and the hand-overs alone cost the
// receiving thread about a third of a download's time on loopback (the
// lines it writes next were last read on the other core); with the file's
// writes moved over too, it only receives, and a verified download takes no
// longer than an unverified one. What is on the disk lags what was received
// by the queue at most, and by nothing once the body has stalled for a
// moment (kStallWait).
//
// The bytes are gathered into pieces of kPieceBytes before they are queued:
// a hand-over costs a lock and a wake on each side, and under Wine (8 KiB
// chunks, a lock that is a call to the wineserver) handing over every chunk
// by itself cost more than the hashing it let run beside the transfer.
#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/barrier.h"
#include "platform/diagnostics.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/sha256.h"

namespace netup {
namespace {

constexpr size_t kPieceBytes = 256 * 1024;
constexpr size_t kMaxQueued = 8;
constexpr std::chrono::milliseconds kStallWait{50};

// Bytes to hash, and to write first when `file` is set.
struct Piece {
  std::unique_ptr<char[]> bytes;  // kPieceBytes long, reused once hashed
  size_t size = 0;
  IFile* file = nullptr;
};

class BackgroundSha256 final : public ISha256 {
 public:
  explicit BackgroundSha256(std::unique_ptr<ISha256> hasher)
      : hasher_(std::move(hasher)), worker_([this] { Entry(); }) {}
  ~BackgroundSha256() override { Close(); }

  void Update(const void* data, size_t size) override {
    const auto* bytes = static_cast<const char*>(data);
    std::unique_lock<std::mutex> lock(mutex_);
    while (size > 0) {
      if (!gathering_) TakeBuffer();
      const size_t take = std::min(size, kPieceBytes - gathered_);
      std::memcpy(gathering_.get() + gathered_, bytes, take);
      gathered_ += take;
      bytes += take;
      size -= take;
      if (gathered_ == kPieceBytes && !QueueGathered(lock)) return;
    }
  }

  bool Finish(Sha256Digest* digest) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (gathered_ > 0) QueueGathered(lock);
    }
    Close();
    return !failed_ && writeError_ == 0 && hasher_->Finish(digest);
  }

  bool WriteTo(IFile* file) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (gathered_ > 0) QueueGathered(lock);  // gathered for the file before, or for none
    file_ = file;
    changed_.notify_all();  // the worker waits with a bound from now on
    return true;
  }

  bool StopWriting(uint32_t* error) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (gathered_ > 0) QueueGathered(lock);
    file_ = nullptr;
    changed_.wait(lock, [this] { return inFlight_ == 0 || failed_; });
    *error = writeError_;
    return !Stopped();
  }

  uint32_t WriteFailure() const override { return writeError_; }

 private:
  // Under the lock: a spare buffer to gather the next piece in, or a new one.
  void TakeBuffer() {
    if (spare_.empty()) {
      gathering_.reset(new char[kPieceBytes]);
    } else {
      gathering_ = std::move(spare_.back());
      spare_.pop_back();
    }
  }

  // Under the lock: queues what is gathered once there is room; false once
  // nothing more will be written or hashed.
  bool QueueGathered(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return queued_.size() < kMaxQueued || Stopped(); });
    const size_t size = gathered_;
    gathered_ = 0;
    if (Stopped()) return false;
    inFlight_ += size;
    queued_.push_back(Piece{std::move(gathering_), size, file_});
    changed_.notify_all();
    return true;
  }

  // Under the lock: the worker threw, or a write failed.
  bool Stopped() const { return failed_ || writeError_ != 0; }

  void Entry() noexcept {
    Barrier([this] { Work(); }, [this](const char* what) { Abandon(what); });
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (queued_.empty() && !closed_) WaitForAPiece(lock);
      if (queued_.empty()) {
        if (closed_) return;
        continue;
      }
      Piece piece = std::move(queued_.front());
      queued_.pop_front();
      lock.unlock();
      const uint32_t failure = writeError_ ? 0 : Use(piece);
      lock.lock();
      if (failure) writeError_ = failure;
      inFlight_ -= piece.size;
      spare_.push_back(std::move(piece.bytes));
      changed_.notify_all();  // room in the queue, or the writes done
    }
  }

  // While the file is written, a body that slows down or stalls must not
  // keep what it brought off the disk until a piece is full: a run killed
  // meanwhile would lose it, and the next would ask for it again. So what is
  // gathered is taken as a piece of its own once none came for kStallWait.
  void WaitForAPiece(std::unique_lock<std::mutex>& lock) {
    const auto ready = [this] { return !queued_.empty() || closed_; };
    if (!file_) {
      changed_.wait(lock, [&] { return ready() || file_; });
      return;
    }
    if (changed_.wait_for(lock, kStallWait, ready)) return;
    if (gathered_ > 0) QueueGathered(lock);
  }

  // Writes the piece if it is to be written, then hashes it; the code of a
  // failed write, 0 when it went.
  uint32_t Use(const Piece& piece) {
    if (piece.file) {
      uint32_t written = 0;
      const auto size = static_cast<uint32_t>(piece.size);
      if (!piece.file->Write(piece.bytes.get(), size, &written) || written != size) {
        const uint32_t code = piece.file->LastError().code;
        return code ? code : kErrDiskFull;  // a short write without a code: the disk is full
      }
    }
    hasher_->Update(piece.bytes.get(), piece.size);
    return 0;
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
  std::mutex mutex_;  // guards everything below but the worker
  std::condition_variable changed_;
  std::deque<Piece> queued_;
  size_t inFlight_ = 0;  // queued or being written and hashed
  std::vector<std::unique_ptr<char[]>> spare_;
  std::unique_ptr<char[]> gathering_;  // filled by the caller, taken by the worker after a stall
  size_t gathered_ = 0;
  IFile* file_ = nullptr;  // where the pieces queued now are written
  bool closed_ = false;
  bool failed_ = false;  // the worker stopped on an exception
  std::atomic<uint32_t> writeError_{0};  // set under the lock, read without it by WriteFailure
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

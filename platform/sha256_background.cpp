// The digest on a thread of its own, over the platform's plain hasher, so
// that a download goes on receiving while the digest is made (on loopback
// the body arrives about as fast as one core hashes it, and under Wine the
// two cost alike). Two ways in:
//
// A download's file is read back (ReadFrom): the receiving thread writes
// each chunk to the file as it comes and says where the file now ends; this
// thread reads the bytes back with positional reads, kReadBytes at a time,
// woken once per kWakeBytes written. Nothing received waits off the disk,
// and the receiving thread copies nothing for the digest: handing each
// chunk over in a copy cost it about a third of a download's time on
// loopback, the lines it wrote next having just been read on the other core,
// while the bytes read back are still in the page cache.
//
// Anything else (a file being checked, a part being hashed again) comes
// through Update, which copies the bytes into a short queue and returns.
// The queue is bounded, so memory stays flat for any length. The bytes are
// gathered into pieces of kPieceBytes before they are queued: a hand-over
// costs a lock and a wake on each side, and under Wine (a lock that is a
// call to the wineserver) handing over every 8 KiB by itself cost more than
// the hashing it let run beside the caller.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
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
constexpr uint32_t kReadBytes = 128 * 1024;
// A wake costs the waking thread a cross-core interrupt (in a virtual
// machine, an exit to the host: 9 % of the receiving thread at one per
// 128 KiB); the digest, faster than the body, lags by this at most.
constexpr uint64_t kWakeBytes = 1024 * 1024;

// Bytes to hash.
struct Piece {
  std::unique_ptr<char[]> bytes;  // kPieceBytes long, reused once hashed
  size_t size = 0;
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
    Close();  // the file's bytes too, if it is still being read
    return !failed_ && readError_ == 0 && hasher_->Finish(digest);
  }

  bool ReadFrom(IFile* file, uint64_t offset) override {
    char none;
    uint32_t got = 0;
    if (!file->ReadAt(offset, &none, 0, &got)) return false;  // a port that cannot read back
    std::unique_lock<std::mutex> lock(mutex_);
    if (!readBuffer_) readBuffer_.reset(new (std::nothrow) char[kReadBytes]);
    if (!readBuffer_) return false;
    if (gathered_ > 0 && !QueueGathered(lock)) return false;  // hashed before the file's bytes
    source_ = file;
    readAt_ = from_ = offset;
    written_.store(offset, std::memory_order_relaxed);
    nextWake_ = offset + kWakeBytes;
    return true;
  }

  // The receiving thread's, once a chunk: no lock unless a block of
  // kWakeBytes is complete.
  void Written(uint64_t end) override {
    written_.store(end, std::memory_order_release);
    if (end < nextWake_) return;
    nextWake_ = end - (end - from_) % kWakeBytes + kWakeBytes;
    { std::lock_guard<std::mutex> lock(mutex_); }  // the worker is waiting, or sees the new end
    changed_.notify_all();
  }

  bool StopReading(uint32_t* error) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (source_) {
      draining_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return readAt_ == written_.load() || Stopped(); });
      source_ = nullptr;
      draining_ = false;
    }
    *error = readError_;
    return !Stopped();
  }

  uint32_t ReadFailure() const override { return readError_; }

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
    queued_.push_back(Piece{std::move(gathering_), size});
    changed_.notify_all();
    return true;
  }

  // Under the lock: the worker threw, or a read of the file failed.
  bool Stopped() const { return failed_ || readError_ != 0; }

  // Under the lock: where the bytes of the file that are to be hashed now
  // end: whole blocks of kWakeBytes, every byte once the caller waits for
  // them or the digest closes.
  uint64_t ReadyEnd() const {
    const uint64_t end = written_.load(std::memory_order_acquire);
    if (draining_ || closed_) return end;
    return end - (end - from_) % kWakeBytes;
  }
  bool FileToRead() const { return source_ && !Stopped() && ReadyEnd() > readAt_; }

  void Entry() noexcept {
    Barrier([this] { Work(); }, [this](const char* what) { Abandon(what); });
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!queued_.empty()) {
        Piece piece = std::move(queued_.front());
        queued_.pop_front();
        lock.unlock();
        hasher_->Update(piece.bytes.get(), piece.size);
        lock.lock();
        spare_.push_back(std::move(piece.bytes));
        changed_.notify_all();  // room in the queue
      } else if (FileToRead()) {
        ReadBlock(lock);
      } else if (closed_) {
        return;
      } else {
        changed_.wait(lock, [this] { return !queued_.empty() || closed_ || FileToRead(); });
      }
    }
  }

  // Reads up to kReadBytes of what is ready in the file and hashes it, the
  // lock let go meanwhile; a read that fails or comes short stops the digest.
  void ReadBlock(std::unique_lock<std::mutex>& lock) {
    const uint64_t at = readAt_;
    const auto size = static_cast<uint32_t>(std::min<uint64_t>(kReadBytes, ReadyEnd() - at));
    IFile* file = source_;
    lock.unlock();
    uint32_t got = 0;
    uint32_t failure = 0;
    if (!file->ReadAt(at, readBuffer_.get(), size, &got)) {
      const uint32_t code = file->LastError().code;
      failure = code ? code : kErrGenFailure;
    }
    else if (got != size) failure = kErrHandleEof;  // shorter than what was written
    else hasher_->Update(readBuffer_.get(), size);
    lock.lock();
    if (failure) readError_ = failure;
    else readAt_ = at + size;
    changed_.notify_all();  // StopReading may wait for this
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
  std::mutex mutex_;  // guards everything below but the worker and what is marked
  std::condition_variable changed_;
  std::deque<Piece> queued_;
  std::vector<std::unique_ptr<char[]>> spare_;
  std::unique_ptr<char[]> gathering_;  // filled by the caller
  size_t gathered_ = 0;
  IFile* source_ = nullptr;             // the file read back, between ReadFrom and StopReading
  uint64_t from_ = 0;                   // where its reading began: blocks count from there
  uint64_t readAt_ = 0;                 // the next of its bytes to hash
  std::atomic<uint64_t> written_{0};    // where it ends now: stored by the caller without the lock
  uint64_t nextWake_ = 0;               // the caller's alone: the end that completes the next block
  bool draining_ = false;               // StopReading waits for every byte written
  std::unique_ptr<char[]> readBuffer_;  // kReadBytes, the worker's while it reads
  bool closed_ = false;
  bool failed_ = false;  // the worker stopped on an exception
  std::atomic<uint32_t> readError_{0};  // set under the lock, read without it by ReadFailure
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

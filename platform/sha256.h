// SHA-256 from the system's cryptography (CNG on Windows, libcrypto on
// Linux), fed piece by piece as a download arrives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace netup {

class IFile;

using Sha256Digest = std::array<uint8_t, 32>;

class ISha256 {
 public:
  virtual ~ISha256() = default;
  // Adds `size` bytes. The bytes may be taken in before they are hashed, so
  // the caller can go on receiving while the digest catches up.
  virtual void Update(const void* data, size_t size) = 0;
  // The digest of everything added; false when the system could not make it.
  // Called once.
  virtual bool Finish(Sha256Digest* digest) = 0;

  // Has the bytes added from now on written to `file`, in order, each piece
  // just before it is hashed and on the same thread, until StopWriting: the
  // writes leave the caller's thread with the digest. False when this
  // hasher cannot (it hashes on the caller's thread): the caller writes.
  virtual bool WriteTo(IFile* /*file*/) { return false; }
  // Waits until everything added has been written, then writes no more.
  // False when some of it never reached the file: a write failed (*error its
  // code, the file's LastError or kErrDiskFull for a short write) or the
  // digest stopped (*error 0). After either nothing more is written or
  // hashed, and the digest cannot be had.
  virtual bool StopWriting(uint32_t* error) {
    *error = 0;
    return true;
  }
  // The same code without waiting: 0 while no write has failed so far.
  virtual uint32_t WriteFailure() const { return 0; }
};

// A hasher that works on a thread of its own (platform/sha256_background.cpp);
// null when the system's provider is unavailable.
std::unique_ptr<ISha256> MakeSha256();

// `hasher` fed on a thread of its own; what it throws there makes a digest
// that cannot be had (Finish is false). Throws when no thread can be started.
std::unique_ptr<ISha256> MakeBackgroundSha256(std::unique_ptr<ISha256> hasher);

// The hashing port of the update run: where its digests come from, so that
// tests can make one fail.
class IHasher {
 public:
  virtual ~IHasher() = default;
  // A new digest in the making; null when none can be had.
  virtual std::unique_ptr<ISha256> NewSha256() = 0;
};

// MakeSha256 as a port: process-wide, never destroyed.
IHasher& SystemHasher();

// The system's provider itself, hashing on the caller's thread (CNG, libcrypto).
std::unique_ptr<ISha256> MakePlainSha256();

}  // namespace netup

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

  // Hashes the bytes of `file` from `offset` on as the caller writes them
  // there (Written), reading them back with IFile::ReadAt on the digest's
  // own thread: the caller writes each chunk as it comes and hands over
  // nothing but where the file now ends, and no received byte waits off
  // the disk for the digest. What was added before is hashed first; Update
  // is not called again until StopReading. False when this hasher cannot
  // (it hashes on the caller's thread, or the file cannot be read back):
  // the caller goes on with Update.
  virtual bool ReadFrom(IFile* /*file*/, uint64_t /*offset*/) { return false; }
  // The file holds every byte up to `end`, from its start.
  virtual void Written(uint64_t /*end*/) {}
  // Waits until every byte written has been hashed, then reads no more of
  // the file, which may close. False when some of it could not be read
  // (*error its code; kErrHandleEof where the file ended short of what was
  // written) or the digest stopped (*error 0): the digest cannot be had
  // then.
  virtual bool StopReading(uint32_t* error) {
    *error = 0;
    return true;
  }
  // The code of a failed read, without waiting: 0 while none has failed.
  virtual uint32_t ReadFailure() const { return 0; }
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

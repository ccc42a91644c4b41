// SHA-256 with CNG: one hash object per digest, from a provider opened once,
// on the caller's thread (MakeSha256 puts it on a thread of its own).
#include <windows.h>
#include <bcrypt.h>

#include "platform/sha256.h"

namespace netup {
namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

// Opened on first use and kept for the process (a provider is costly to open).
BCRYPT_ALG_HANDLE Provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) h = nullptr;
    return h;
  }();
  return provider;
}

class CngSha256 final : public ISha256 {
 public:
  explicit CngSha256(BCRYPT_HASH_HANDLE hash) : hash_(hash) {}
  ~CngSha256() override { BCryptDestroyHash(hash_); }

  void Update(const void* data, size_t size) override {
    auto* p = static_cast<PUCHAR>(const_cast<void*>(data));
    while (ok_ && size > 0) {
      const ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
      ok_ = Succeeded(BCryptHashData(hash_, p, piece, 0));
      p += piece;
      size -= piece;
    }
  }
  bool Finish(Sha256Digest* digest) override {
    return ok_ && Succeeded(BCryptFinishHash(hash_, digest->data(), static_cast<ULONG>(digest->size()), 0));
  }

 private:
  BCRYPT_HASH_HANDLE hash_;
  bool ok_ = true;
};

}  // namespace

std::unique_ptr<ISha256> MakePlainSha256() {
  BCRYPT_ALG_HANDLE provider = Provider();
  if (!provider) return nullptr;
  // The object's memory is CNG's own (pbHashObject null, Windows 7 and later).
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!Succeeded(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0))) return nullptr;
  return std::make_unique<CngSha256>(hash);
}

}  // namespace netup

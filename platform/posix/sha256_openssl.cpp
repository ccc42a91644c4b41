// SHA-256 with libcrypto, on the caller's thread (MakeSha256 puts it on a
// thread of its own).
#include <openssl/evp.h>

#include "platform/sha256.h"

namespace netup {
namespace {

class OpenSslSha256 final : public ISha256 {
 public:
  explicit OpenSslSha256(EVP_MD_CTX* ctx) : ctx_(ctx) {}
  ~OpenSslSha256() override { EVP_MD_CTX_free(ctx_); }

  void Update(const void* data, size_t size) override {
    if (ok_ && size > 0 && EVP_DigestUpdate(ctx_, data, size) != 1) ok_ = false;
  }
  bool Finish(Sha256Digest* digest) override {
    unsigned int length = 0;
    return ok_ && EVP_DigestFinal_ex(ctx_, digest->data(), &length) == 1 && length == digest->size();
  }

 private:
  EVP_MD_CTX* ctx_;
  bool ok_ = true;
};

}  // namespace

std::unique_ptr<ISha256> MakePlainSha256() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return nullptr;
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return nullptr;
  }
  return std::make_unique<OpenSslSha256>(ctx);
}

}  // namespace netup

// OpenHash over OpenSSL's libcrypto: one EVP digest context per hash, so the
// library chooses the CPU's SHA instructions where there are any.
#include "platform/hash_backend.h"

#include <openssl/evp.h>

#include <new>
#include <utility>

namespace vellum::platform {

namespace {

// Sole owner of its context, which the destructor frees; a copy would free it a second time, so
// copying is deleted.
class EvpHash final : public Hash {
 public:
  explicit EvpHash(EVP_MD_CTX* context) : context_(context) {}
  ~EvpHash() override { EVP_MD_CTX_free(context_); }
  EvpHash(const EvpHash&) = delete;
  EvpHash& operator=(const EvpHash&) = delete;

  // An empty piece leaves the digest unchanged and never reaches the library, so its pointer may
  // be null.
  Error Update(const void* bytes, size_t count) override {
    if (count == 0) return kOk;
    return EVP_DigestUpdate(context_, bytes, count) == 1 ? kOk : kInvalidParameter;
  }

  // Writes 20 bytes for SHA-1 or 32 for SHA-256, so the caller's buffer must hold that many; no
  // Update may follow.
  Error Finish(uint8_t* digest) override {
    unsigned int size = 0;
    return EVP_DigestFinal_ex(context_, digest, &size) == 1 ? kOk : kInvalidParameter;
  }

 private:
  EVP_MD_CTX* context_;
};

}  // namespace

Error OpenHash(HashAlgorithm algorithm, std::unique_ptr<Hash>* hash) {
  const EVP_MD* type = algorithm == HashAlgorithm::kSha1 ? EVP_sha1() : EVP_sha256();
  if (type == nullptr) return kCallNotImplemented;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return kNotEnoughMemory;
  if (EVP_DigestInit_ex(context, type, nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return kCallNotImplemented;
  }
  // Until the object exists nothing else owns the context, so each failure path frees it by hand
  // and leaves *hash untouched.
  std::unique_ptr<EvpHash> made(new (std::nothrow) EvpHash(context));
  if (!made) {
    EVP_MD_CTX_free(context);
    return kNotEnoughMemory;
  }
  *hash = std::move(made);
  return kOk;
}

}  // namespace vellum::platform

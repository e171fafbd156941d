// OpenHash: the SHA-1 and SHA-256 digests of a well-kept hashing library,
// behind a narrow interface of our own (the cipher room's DigestSet uses it).
// Each backend has its file: posix/posix_hash_backend.cc over OpenSSL's
// libcrypto, win32/win32_hash_backend.cc over the system's BCrypt (bcrypt.dll,
// loaded when a hash is first opened).
//
// Failures are return values (Windows system error codes): a provider that
// cannot be opened gives kCallNotImplemented, a hash that fails afterwards
// the backend's error. A Hash belongs to one thread at a time; OpenHash may
// be called from any thread.
#ifndef VELLUM_PLATFORM_HASH_BACKEND_H_
#define VELLUM_PLATFORM_HASH_BACKEND_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace vellum::platform {

enum class HashAlgorithm { kSha1, kSha256 };

inline constexpr size_t kSha1Size = 20;
inline constexpr size_t kSha256Size = 32;

// The number of digest bytes of `algorithm`.
constexpr size_t HashSize(HashAlgorithm algorithm) {
  return algorithm == HashAlgorithm::kSha1 ? kSha1Size : kSha256Size;
}

class Hash {
 public:
  virtual ~Hash() = default;

  // Hashes `count` more bytes: kOk, or the backend's error (the hash is
  // then spoilt and Finish fails).
  virtual Error Update(const void* bytes, size_t count) = 0;

  // Writes the HashSize(algorithm) digest bytes of everything hashed to
  // `digest`: kOk, or the backend's error. The hash is used up.
  virtual Error Finish(uint8_t* digest) = 0;
};

// Opens a hash of `algorithm`, nothing hashed yet: kOk and *hash, or
// kCallNotImplemented when the machine offers no such hash (*hash is then
// left empty), kNotEnoughMemory when its state cannot be made.
Error OpenHash(HashAlgorithm algorithm, std::unique_ptr<Hash>* hash);

// How DigestSet opens its hashes: OpenHash, or a test's double.
using HashOpener = Error (*)(HashAlgorithm algorithm, std::unique_ptr<Hash>* hash);

}  // namespace vellum::platform

#endif  // VELLUM_PLATFORM_HASH_BACKEND_H_

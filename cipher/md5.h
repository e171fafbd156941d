// Md5Context and DigestBuffer: the MD5 digest exactly as RFC 1321 defines it,
// as its 16 bytes or as digest text, the form in which the engine compares digests: the
// 16 digest bytes in order, each as two upper-case hexadecimal digits.
// IsDigestText tells a digest text from the failure texts of file_digest.h.
#ifndef VELLUM_CIPHER_MD5_H_
#define VELLUM_CIPHER_MD5_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellum {

inline constexpr size_t kDigestTextLength = 32;
inline constexpr size_t kMd5Size = 16;  // digest bytes

class Md5Context {
 public:
  // The initial state, nothing hashed.
  Md5Context();
  virtual ~Md5Context();

  // Hashes `count` more bytes.
  void Update(const void* bytes, size_t count);

  // Pads the input, writes the kMd5Size digest bytes of everything hashed
  // to `digest`, and starts the context again from its initial state.
  void Finish(uint8_t* digest);

  // Pads the input, returns the digest text of everything hashed, and starts
  // the context again from its initial state.
  std::string FinishHex();

 private:
  void Reset();

  uint8_t block_[64];      // bytes of the current incomplete block
  uint32_t bit_count_[2];  // bits hashed modulo 2^64, low word first
  uint32_t state_[4];      // chaining state A, B, C, D
};

// The digest text of `count` bytes.
std::string DigestBuffer(const void* bytes, size_t count);

// True when `text` is 32 hexadecimal digits (of either case).
bool IsDigestText(std::string_view text);

}  // namespace vellum

#endif  // VELLUM_CIPHER_MD5_H_

// The published digests of FIPS 180 and RFC 1321 test messages for MD5, SHA-1
// and SHA-256 (lower-case hexadecimal, as sha1sum writes them), shared by the
// core tests and the Windows tests, and Hex to write digest bytes the same way.
#ifndef VELLUM_TESTS_SUPPORT_DIGEST_VECTORS_H_
#define VELLUM_TESTS_SUPPORT_DIGEST_VECTORS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace vellum::test_support {

struct DigestVector {
  const char* name;
  const char* unit;    // the message is `unit` repeated `repeat` times
  size_t repeat;
  const char* md5;
  const char* sha1;
  const char* sha256;

  std::string Message() const {
    std::string message;
    for (size_t i = 0; i < repeat; ++i) message += unit;
    return message;
  }
};

inline constexpr DigestVector kDigestVectors[] = {
    {"empty", "", 1, "d41d8cd98f00b204e9800998ecf8427e",
     "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", 1, "900150983cd24fb0d6963f7d28e17f72",
     "a9993e364706816aba3e25717850c26c9cd0d89d",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "8215ef0796a20bcaaae116d3876c664a", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"896 bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
     "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     1, "03dd8807a93175fb062dfb55dc7d359c", "a49b2446a02c645bf419f995b67091253a04a259",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"a million a", "a", 1000000, "7707d6ae4e027c70eea2a935c2296f21",
     "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

// `count` bytes as lower-case hexadecimal digits.
inline std::string Hex(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

template <typename Array>
std::string Hex(const Array& digest) {
  return Hex(digest.data(), digest.size());
}

}  // namespace vellum::test_support

#endif  // VELLUM_TESTS_SUPPORT_DIGEST_VECTORS_H_

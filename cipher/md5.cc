#include "cipher/md5.h"

#include <cstring>

#include "platform/little_endian.h"

namespace vellum {

namespace {

#if defined(__GNUC__)
#define VELLUM_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define VELLUM_ALWAYS_INLINE inline
#endif

VELLUM_ALWAYS_INLINE uint32_t RotateLeft(uint32_t x, int s) {
  return x << s | x >> (32 - s);
}

// Ends the reassociation of a sum at this point: the compiler must have
// added up what is in `x` before it adds more. Without it, clang folds the
// step's terms into one sum in its own order and puts them all after f.
#if defined(__GNUC__)
#define VELLUM_MD5_SETTLE(x) __asm__("" : "+r"(x))
#else
#define VELLUM_MD5_SETTLE(x) (void)0
#endif

// The four steps. Each one is a = b + ((a + f(b, c, d) + x + t) <<< s), on a
// chain of 64 dependent steps per block, so every step adds the terms that
// do not need the newest word b first, off that chain: a + x + t, and
// whatever part of f depends only on c and d.

// F = (b & c) | (~b & d), written d ^ (b & (c ^ d)).
VELLUM_ALWAYS_INLINE void StepF(uint32_t& a, uint32_t b, uint32_t c,
                                uint32_t d, uint32_t x, uint32_t t, int s) {
  a += x + t;
  VELLUM_MD5_SETTLE(a);
  a += d ^ (b & (c ^ d));
  a = RotateLeft(a, s) + b;
}

// G = (b & d) | (c & ~d); the two terms never share a bit, so they are added
// separately and c & ~d joins before b is ready.
VELLUM_ALWAYS_INLINE void StepG(uint32_t& a, uint32_t b, uint32_t c,
                                uint32_t d, uint32_t x, uint32_t t, int s) {
  a += x + t;
  a += c & ~d;
  VELLUM_MD5_SETTLE(a);
  a += b & d;
  a = RotateLeft(a, s) + b;
}

// H = b ^ c ^ d.
VELLUM_ALWAYS_INLINE void StepH(uint32_t& a, uint32_t b, uint32_t c,
                                uint32_t d, uint32_t x, uint32_t t, int s) {
  a += x + t;
  VELLUM_MD5_SETTLE(a);
  a += b ^ (c ^ d);
  a = RotateLeft(a, s) + b;
}

// I = c ^ (b | ~d).
VELLUM_ALWAYS_INLINE void StepI(uint32_t& a, uint32_t b, uint32_t c,
                                uint32_t d, uint32_t x, uint32_t t, int s) {
  a += x + t;
  VELLUM_MD5_SETTLE(a);
  a += c ^ (b | ~d);
  a = RotateLeft(a, s) + b;
}

#undef VELLUM_MD5_SETTLE

// Hashes `blocks` whole 64-byte blocks into `state`.
void Transform(uint32_t* state, const uint8_t* in, size_t blocks) {
  uint32_t a = state[0];
  uint32_t b = state[1];
  uint32_t c = state[2];
  uint32_t d = state[3];
  for (; blocks > 0; --blocks, in += 64) {
    // The block's sixteen words, loaded once.
    const uint32_t x0 = LoadLittle32(in), x1 = LoadLittle32(in + 4),
                   x2 = LoadLittle32(in + 8), x3 = LoadLittle32(in + 12),
                   x4 = LoadLittle32(in + 16), x5 = LoadLittle32(in + 20),
                   x6 = LoadLittle32(in + 24), x7 = LoadLittle32(in + 28),
                   x8 = LoadLittle32(in + 32), x9 = LoadLittle32(in + 36),
                   x10 = LoadLittle32(in + 40), x11 = LoadLittle32(in + 44),
                   x12 = LoadLittle32(in + 48), x13 = LoadLittle32(in + 52),
                   x14 = LoadLittle32(in + 56), x15 = LoadLittle32(in + 60);
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    StepF(a, b, c, d, x0, 0xD76AA478, 7);
    StepF(d, a, b, c, x1, 0xE8C7B756, 12);
    StepF(c, d, a, b, x2, 0x242070DB, 17);
    StepF(b, c, d, a, x3, 0xC1BDCEEE, 22);
    StepF(a, b, c, d, x4, 0xF57C0FAF, 7);
    StepF(d, a, b, c, x5, 0x4787C62A, 12);
    StepF(c, d, a, b, x6, 0xA8304613, 17);
    StepF(b, c, d, a, x7, 0xFD469501, 22);
    StepF(a, b, c, d, x8, 0x698098D8, 7);
    StepF(d, a, b, c, x9, 0x8B44F7AF, 12);
    StepF(c, d, a, b, x10, 0xFFFF5BB1, 17);
    StepF(b, c, d, a, x11, 0x895CD7BE, 22);
    StepF(a, b, c, d, x12, 0x6B901122, 7);
    StepF(d, a, b, c, x13, 0xFD987193, 12);
    StepF(c, d, a, b, x14, 0xA679438E, 17);
    StepF(b, c, d, a, x15, 0x49B40821, 22);

    StepG(a, b, c, d, x1, 0xF61E2562, 5);
    StepG(d, a, b, c, x6, 0xC040B340, 9);
    StepG(c, d, a, b, x11, 0x265E5A51, 14);
    StepG(b, c, d, a, x0, 0xE9B6C7AA, 20);
    StepG(a, b, c, d, x5, 0xD62F105D, 5);
    StepG(d, a, b, c, x10, 0x02441453, 9);
    StepG(c, d, a, b, x15, 0xD8A1E681, 14);
    StepG(b, c, d, a, x4, 0xE7D3FBC8, 20);
    StepG(a, b, c, d, x9, 0x21E1CDE6, 5);
    StepG(d, a, b, c, x14, 0xC33707D6, 9);
    StepG(c, d, a, b, x3, 0xF4D50D87, 14);
    StepG(b, c, d, a, x8, 0x455A14ED, 20);
    StepG(a, b, c, d, x13, 0xA9E3E905, 5);
    StepG(d, a, b, c, x2, 0xFCEFA3F8, 9);
    StepG(c, d, a, b, x7, 0x676F02D9, 14);
    StepG(b, c, d, a, x12, 0x8D2A4C8A, 20);

    StepH(a, b, c, d, x5, 0xFFFA3942, 4);
    StepH(d, a, b, c, x8, 0x8771F681, 11);
    StepH(c, d, a, b, x11, 0x6D9D6122, 16);
    StepH(b, c, d, a, x14, 0xFDE5380C, 23);
    StepH(a, b, c, d, x1, 0xA4BEEA44, 4);
    StepH(d, a, b, c, x4, 0x4BDECFA9, 11);
    StepH(c, d, a, b, x7, 0xF6BB4B60, 16);
    StepH(b, c, d, a, x10, 0xBEBFBC70, 23);
    StepH(a, b, c, d, x13, 0x289B7EC6, 4);
    StepH(d, a, b, c, x0, 0xEAA127FA, 11);
    StepH(c, d, a, b, x3, 0xD4EF3085, 16);
    StepH(b, c, d, a, x6, 0x04881D05, 23);
    StepH(a, b, c, d, x9, 0xD9D4D039, 4);
    StepH(d, a, b, c, x12, 0xE6DB99E5, 11);
    StepH(c, d, a, b, x15, 0x1FA27CF8, 16);
    StepH(b, c, d, a, x2, 0xC4AC5665, 23);

    StepI(a, b, c, d, x0, 0xF4292244, 6);
    StepI(d, a, b, c, x7, 0x432AFF97, 10);
    StepI(c, d, a, b, x14, 0xAB9423A7, 15);
    StepI(b, c, d, a, x5, 0xFC93A039, 21);
    StepI(a, b, c, d, x12, 0x655B59C3, 6);
    StepI(d, a, b, c, x3, 0x8F0CCC92, 10);
    StepI(c, d, a, b, x10, 0xFFEFF47D, 15);
    StepI(b, c, d, a, x1, 0x85845DD1, 21);
    StepI(a, b, c, d, x8, 0x6FA87E4F, 6);
    StepI(d, a, b, c, x15, 0xFE2CE6E0, 10);
    StepI(c, d, a, b, x6, 0xA3014314, 15);
    StepI(b, c, d, a, x13, 0x4E0811A1, 21);
    StepI(a, b, c, d, x4, 0xF7537E82, 6);
    StepI(d, a, b, c, x11, 0xBD3AF235, 10);
    StepI(c, d, a, b, x2, 0x2AD7D2BB, 15);
    StepI(b, c, d, a, x9, 0xEB86D391, 21);

    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef VELLUM_ALWAYS_INLINE

}  // namespace

Md5Context::Md5Context() { Reset(); }

Md5Context::~Md5Context() = default;

void Md5Context::Reset() {
  std::memset(block_, 0, sizeof block_);
  bit_count_[0] = 0;
  bit_count_[1] = 0;
  state_[0] = 0x67452301;
  state_[1] = 0xEFCDAB89;
  state_[2] = 0x98BADCFE;
  state_[3] = 0x10325476;
}

void Md5Context::Update(const void* bytes, size_t count) {
  if (count == 0) return;
  const auto* in = static_cast<const uint8_t*>(bytes);
  const size_t used = (bit_count_[0] >> 3) & 63;
  const uint64_t bits =
      (uint64_t{bit_count_[1]} << 32 | bit_count_[0]) + uint64_t{count} * 8;
  bit_count_[0] = static_cast<uint32_t>(bits);
  bit_count_[1] = static_cast<uint32_t>(bits >> 32);

  if (used > 0) {
    const size_t room = 64 - used;
    if (count < room) {
      std::memcpy(block_ + used, in, count);
      return;
    }
    std::memcpy(block_ + used, in, room);
    Transform(state_, block_, 1);
    in += room;
    count -= room;
  }
  Transform(state_, in, count / 64);
  in += count & ~size_t{63};
  count &= 63;
  if (count > 0) std::memcpy(block_, in, count);
}

void Md5Context::Finish(uint8_t* digest) {
  uint8_t length[8];
  StoreLittle32(bit_count_[0], length);
  StoreLittle32(bit_count_[1], length + 4);

  // One 0x80 byte, zeros up to 56 modulo 64, then the bit count.
  static const uint8_t kPadding[64] = {0x80};
  const size_t used = (bit_count_[0] >> 3) & 63;
  Update(kPadding, used < 56 ? 56 - used : 120 - used);
  Update(length, sizeof length);

  for (int i = 0; i < 4; ++i) StoreLittle32(state_[i], digest + 4 * i);
  Reset();
}

std::string Md5Context::FinishHex() {
  uint8_t digest[kMd5Size];
  Finish(digest);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text(kDigestTextLength, '0');
  for (size_t i = 0; i < kMd5Size; ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 15];
  }
  return text;
}

std::string DigestBuffer(const void* bytes, size_t count) {
  Md5Context context;
  context.Update(bytes, count);
  return context.FinishHex();
}

bool IsDigestText(std::string_view text) {
  if (text.size() != kDigestTextLength) return false;
  for (char c : text) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ||
                       (c >= 'a' && c <= 'f');
    if (!digit) return false;
  }
  return true;
}

}  // namespace vellum

#include "cipher/blowfish.h"

#include <algorithm>
#include <cstring>

#include "platform/little_endian.h"

namespace vellum {

namespace {

using blowfish::Tables;

#if defined(__GNUC__)
#define VELLUM_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define VELLUM_ALWAYS_INLINE inline
#endif

// The sums wrap modulo 2^32, and the add, xor, add order matters because the two operations do not
// associate with each other.
VELLUM_ALWAYS_INLINE uint32_t Feistel(const Tables& t, uint32_t x) {
  return ((t.s[0][x >> 24] + t.s[1][(x >> 16) & 0xFF]) ^
          t.s[2][(x >> 8) & 0xFF]) +
         t.s[3][x & 0xFF];
}

// The sixteen rounds, unrolled, with each round's P-word folded into the
// previous round's update and the final swap done by the caller's stores.
#define VELLUM_BF_ROUND(a, b, n) a ^= Feistel(t, b) ^ t.p[n]

VELLUM_ALWAYS_INLINE void Encipher(const Tables& t, uint32_t* left,
                                   uint32_t* right) {
  uint32_t l = *left ^ t.p[0];
  uint32_t r = *right;
  VELLUM_BF_ROUND(r, l, 1);
  VELLUM_BF_ROUND(l, r, 2);
  VELLUM_BF_ROUND(r, l, 3);
  VELLUM_BF_ROUND(l, r, 4);
  VELLUM_BF_ROUND(r, l, 5);
  VELLUM_BF_ROUND(l, r, 6);
  VELLUM_BF_ROUND(r, l, 7);
  VELLUM_BF_ROUND(l, r, 8);
  VELLUM_BF_ROUND(r, l, 9);
  VELLUM_BF_ROUND(l, r, 10);
  VELLUM_BF_ROUND(r, l, 11);
  VELLUM_BF_ROUND(l, r, 12);
  VELLUM_BF_ROUND(r, l, 13);
  VELLUM_BF_ROUND(l, r, 14);
  VELLUM_BF_ROUND(r, l, 15);
  VELLUM_BF_ROUND(l, r, 16);
  *left = r ^ t.p[17];
  *right = l;
}

VELLUM_ALWAYS_INLINE void Decipher(const Tables& t, uint32_t* left,
                                   uint32_t* right) {
  uint32_t l = *left ^ t.p[17];
  uint32_t r = *right;
  VELLUM_BF_ROUND(r, l, 16);
  VELLUM_BF_ROUND(l, r, 15);
  VELLUM_BF_ROUND(r, l, 14);
  VELLUM_BF_ROUND(l, r, 13);
  VELLUM_BF_ROUND(r, l, 12);
  VELLUM_BF_ROUND(l, r, 11);
  VELLUM_BF_ROUND(r, l, 10);
  VELLUM_BF_ROUND(l, r, 9);
  VELLUM_BF_ROUND(r, l, 8);
  VELLUM_BF_ROUND(l, r, 7);
  VELLUM_BF_ROUND(r, l, 6);
  VELLUM_BF_ROUND(l, r, 5);
  VELLUM_BF_ROUND(r, l, 4);
  VELLUM_BF_ROUND(l, r, 3);
  VELLUM_BF_ROUND(r, l, 2);
  VELLUM_BF_ROUND(l, r, 1);
  *left = r ^ t.p[0];
  *right = l;
}

// Four independent blocks deciphered side by side: each round's lookups of
// one block wait on that block's previous round, so interleaving four keeps
// the processor busy while they do. The same rounds as Decipher, written out
// block by block (in scalar registers: a loop over the blocks would be made
// into vector code that gathers its lookups slowly).
#define VELLUM_BF_ROUNDS4(a, b, n)    \
  VELLUM_BF_ROUND(a##0, b##0, n);     \
  VELLUM_BF_ROUND(a##1, b##1, n);     \
  VELLUM_BF_ROUND(a##2, b##2, n);     \
  VELLUM_BF_ROUND(a##3, b##3, n)

VELLUM_ALWAYS_INLINE void Decipher4(const Tables& t, uint32_t* left, uint32_t* right) {
  uint32_t l0 = left[0] ^ t.p[17], l1 = left[1] ^ t.p[17];
  uint32_t l2 = left[2] ^ t.p[17], l3 = left[3] ^ t.p[17];
  uint32_t r0 = right[0], r1 = right[1], r2 = right[2], r3 = right[3];
  VELLUM_BF_ROUNDS4(r, l, 16);
  VELLUM_BF_ROUNDS4(l, r, 15);
  VELLUM_BF_ROUNDS4(r, l, 14);
  VELLUM_BF_ROUNDS4(l, r, 13);
  VELLUM_BF_ROUNDS4(r, l, 12);
  VELLUM_BF_ROUNDS4(l, r, 11);
  VELLUM_BF_ROUNDS4(r, l, 10);
  VELLUM_BF_ROUNDS4(l, r, 9);
  VELLUM_BF_ROUNDS4(r, l, 8);
  VELLUM_BF_ROUNDS4(l, r, 7);
  VELLUM_BF_ROUNDS4(r, l, 6);
  VELLUM_BF_ROUNDS4(l, r, 5);
  VELLUM_BF_ROUNDS4(r, l, 4);
  VELLUM_BF_ROUNDS4(l, r, 3);
  VELLUM_BF_ROUNDS4(r, l, 2);
  VELLUM_BF_ROUNDS4(l, r, 1);
  left[0] = r0 ^ t.p[0], left[1] = r1 ^ t.p[0], left[2] = r2 ^ t.p[0], left[3] = r3 ^ t.p[0];
  right[0] = l0, right[1] = l1, right[2] = l2, right[3] = l3;
}

#undef VELLUM_BF_ROUNDS4
#undef VELLUM_BF_ROUND

template <bool kEncipher>
VELLUM_ALWAYS_INLINE void TransformBlock(const Tables& t, const uint8_t* in,
                                         uint8_t* out) {
  uint32_t left = LoadLittle32(in);
  uint32_t right = LoadLittle32(in + 4);
  if constexpr (kEncipher) {
    Encipher(t, &left, &right);
  } else {
    Decipher(t, &left, &right);
  }
  StoreLittle32(left, out);
  StoreLittle32(right, out + 4);
}

// Blocks `first` to first + count - 1 (count 1 to 4) of `in` deciphered
// into `out`, side by side; a group of fewer than four costs the same time.
VELLUM_ALWAYS_INLINE void DecipherGroup(const Tables& t, const uint8_t* in, uint8_t* out,
                                        size_t first, size_t count) {
  uint32_t left[4] = {};
  uint32_t right[4] = {};
  for (size_t k = 0; k < count; ++k) {
    left[k] = LoadLittle32(in + 8 * (first + k));
    right[k] = LoadLittle32(in + 8 * (first + k) + 4);
  }
  Decipher4(t, left, right);
  for (size_t k = 0; k < count; ++k) {
    StoreLittle32(left[k], out + 8 * (first + k));
    StoreLittle32(right[k], out + 8 * (first + k) + 4);
  }
}

#undef VELLUM_ALWAYS_INLINE

}  // namespace

BlowfishCipher::BlowfishCipher() : tables_(std::make_unique<Tables>()) {}

BlowfishCipher::~BlowfishCipher() = default;

void BlowfishCipher::SetKey(const void* key, size_t length) {
  Tables& t = *tables_;
  t = blowfish::kInitialTables;

  const auto* bytes = static_cast<const uint8_t*>(key);
  if (length > 0) {
    size_t position = 0;
    // The key position carries on from one subkey to the next: key bytes 01 02 03 give the words
    // 0x01020301, 0x02030102, 0x03010203, and then repeat.
    for (uint32_t& subkey : t.p) {
      uint32_t word = 0;
      for (int i = 0; i < 4; ++i) {
        word = word << 8 | bytes[position];
        position = position + 1 == length ? 0 : position + 1;
      }
      subkey ^= word;
    }
  }

  // The halves are never reset between steps: each pair is the encipherment of the pair before,
  // under tables already partly replaced. The order, p first and then the boxes, is therefore part
  // of the result.
  uint32_t left = 0;
  uint32_t right = 0;
  for (int i = 0; i < blowfish::kRounds + 2; i += 2) {
    Encipher(t, &left, &right);
    t.p[i] = left;
    t.p[i + 1] = right;
  }
  for (auto& box : t.s) {
    for (int i = 0; i < 256; i += 2) {
      Encipher(t, &left, &right);
      box[i] = left;
      box[i + 1] = right;
    }
  }
}

void BlowfishCipher::EncipherBlock(uint32_t* left, uint32_t* right) const {
  Encipher(*tables_, left, right);
}

void BlowfishCipher::DecipherBlock(uint32_t* left, uint32_t* right) const {
  Decipher(*tables_, left, right);
}

size_t BlowfishCipher::EncipherBuffer(const void* input, void* output,
                                      size_t count) const {
  const Tables& t = *tables_;
  const auto* in = static_cast<const uint8_t*>(input);
  auto* out = static_cast<uint8_t*>(output);
  // For a count of 13, `whole` is 8 and `rest` is 5, and the call returns 16.
  const size_t whole = count & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) {
    TransformBlock<true>(t, in + i, out + i);
  }
  const size_t rest = count - whole;
  if (rest == 0) return whole;
  // The last block takes its bytes from the input and zeros after them; it is
  // assembled apart so that out of place no byte past `count` is read.
  uint8_t block[8] = {};
  std::memcpy(block, in + whole, rest);
  TransformBlock<true>(t, block, out + whole);
  return whole + 8;
}

void BlowfishCipher::DecipherBuffer(const void* input, void* output,
                                    size_t count) const {
  const Tables& t = *tables_;
  const auto* in = static_cast<const uint8_t*>(input);
  auto* out = static_cast<uint8_t*>(output);
  const size_t blocks = count / 8 + (count % 8 != 0 ? 1 : 0);
  if (blocks == 1) {
    TransformBlock<false>(t, in, out);
    return;
  }
  for (size_t i = 0; i < blocks; i += 4) {
    DecipherGroup(t, in, out, i, std::min<size_t>(4, blocks - i));
  }
}

}  // namespace vellum

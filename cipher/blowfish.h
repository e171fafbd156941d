// BlowfishCipher: the engine's one block cipher, the published Blowfish (64-bit
// blocks, 16 rounds, the published key schedule and initial tables), used in
// plain ECB mode with zero padding. The record framing of enciphered files is
// in cipher_records.h.
//
// Byte order: a block is eight bytes. Its left half is bytes 0-3 read
// little-endian, its right half bytes 4-7 read little-endian, and results are
// stored back the same way. Published test vectors write the halves
// big-endian, so a published vector holds here after reversing each 4-byte
// half of its plain and cipher text. Key bytes enter the schedule big-endian,
// exactly as the published schedule takes them.
#ifndef VELLUM_CIPHER_BLOWFISH_H_
#define VELLUM_CIPHER_BLOWFISH_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace vellum {

namespace blowfish {

inline constexpr int kRounds = 16;

// The round subkeys and the four substitution boxes, kept together so that the
// round function addresses them from one base.
struct Tables {
  uint32_t p[kRounds + 2];
  uint32_t s[4][256];
};

// The published initial tables: the hexadecimal digits of the fractional part
// of pi, P-array first, then S-box 0 to 3.
extern const Tables kInitialTables;

}  // namespace blowfish

class BlowfishCipher {
 public:
  // Allocates the tables. The instance must be keyed with SetKey before any
  // other call.
  BlowfishCipher();
  ~BlowfishCipher();
  BlowfishCipher(const BlowfishCipher&) = delete;
  BlowfishCipher& operator=(const BlowfishCipher&) = delete;

  // Key set-up from `length` key bytes, used cyclically: only the first 72
  // can have an effect, and there is no 56-byte limit. Starts again from the
  // initial tables, so an instance may be keyed again. A text key is passed
  // without its terminating zero. A length of 0 leaves the initial tables
  // unmixed before the schedule runs (the published algorithm needs at least
  // one key byte).
  void SetKey(const void* key, size_t length);
  void SetKey(std::string_view key) { SetKey(key.data(), key.size()); }

  // One block, in place on its two halves.
  void EncipherBlock(uint32_t* left, uint32_t* right) const;
  void DecipherBlock(uint32_t* left, uint32_t* right) const;

  // Enciphers `count` bytes of `input` followed by zero bytes up to the next
  // multiple of 8, block by block, into `output`, and returns that padded
  // length (0 for a count of 0, when nothing is written). `input` and `output`
  // are either the same buffer, which must then hold the padded length, or
  // disjoint; out of place only `count` bytes of `input` are read and
  // `output` must hold the padded length.
  size_t EncipherBuffer(const void* input, void* output, size_t count) const;

  // Deciphers ceil(count / 8) whole blocks from `input` into `output` (the
  // same buffer, or disjoint ones); both must hold that many blocks. No
  // padding is removed: the caller knows the plain length.
  void DecipherBuffer(const void* input, void* output, size_t count) const;

 private:
  std::unique_ptr<blowfish::Tables> tables_;
};

}  // namespace vellum

#endif  // VELLUM_CIPHER_BLOWFISH_H_

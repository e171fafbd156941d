// BlowfishCipher against the published vectors and the digits of pi, and the
// byte order, padding and key rules the engine's files depend on.
#include "cipher/blowfish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace vellum {
namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string ToHex(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (size_t i = 0; i < count; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

uint32_t BigEndianWord(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 |
         uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]};
}

// Reverses the byte order within each 4-byte half of each 8-byte block: the
// change between a published (big-endian) block and the engine's.
void SwapHalves(uint8_t* bytes, size_t count) {
  for (size_t i = 0; i + 4 <= count; i += 4) {
    std::swap(bytes[i], bytes[i + 3]);
    std::swap(bytes[i + 1], bytes[i + 2]);
  }
}

struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// The published variable-plaintext / variable-key vectors: 8-byte keys,
// blocks with big-endian halves.
const Vector kPublishedVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

TEST(BlowfishTest, PublishedVectorsOnBlocks) {
  for (const Vector& v : kPublishedVectors) {
    const std::vector<uint8_t> key = FromHex(v.key);
    const std::vector<uint8_t> plain = FromHex(v.plain);
    const std::vector<uint8_t> cipher = FromHex(v.cipher);
    BlowfishCipher bf;
    bf.SetKey(key.data(), key.size());

    uint32_t left = BigEndianWord(plain.data());
    uint32_t right = BigEndianWord(plain.data() + 4);
    bf.EncipherBlock(&left, &right);
    EXPECT_EQ(left, BigEndianWord(cipher.data())) << "key " << v.key;
    EXPECT_EQ(right, BigEndianWord(cipher.data() + 4)) << "key " << v.key;

    bf.DecipherBlock(&left, &right);
    EXPECT_EQ(left, BigEndianWord(plain.data())) << "key " << v.key;
    EXPECT_EQ(right, BigEndianWord(plain.data() + 4)) << "key " << v.key;
  }
}

// A buffer's halves are little-endian: a published block enciphers here after
// reversing each half, and the cipher text comes out with its halves reversed.
TEST(BlowfishTest, PublishedVectorsOnBuffersWithHalvesReversed) {
  for (const Vector& v : kPublishedVectors) {
    const std::vector<uint8_t> key = FromHex(v.key);
    std::vector<uint8_t> block = FromHex(v.plain);
    BlowfishCipher bf;
    bf.SetKey(key.data(), key.size());

    SwapHalves(block.data(), 8);
    ASSERT_EQ(bf.EncipherBuffer(block.data(), block.data(), 8), 8u);
    SwapHalves(block.data(), 8);
    EXPECT_EQ(ToHex(block.data(), 8), v.cipher) << "key " << v.key;

    SwapHalves(block.data(), 8);
    bf.DecipherBuffer(block.data(), block.data(), 8);
    SwapHalves(block.data(), 8);
    EXPECT_EQ(ToHex(block.data(), 8), v.plain) << "key " << v.key;
  }
}

// The published key-length vectors: the first 1 to 24 bytes of one key, one
// plain block.
TEST(BlowfishTest, PublishedKeyLengthVectors) {
  const std::vector<uint8_t> key =
      FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
  const char* const kCipher[] = {
      "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3",
      "BE1E639408640F05", "B39E44481BDB1E6E", "9457AA83B1928C0D",
      "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577",
      "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
      "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
      "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B",
      "AFD5AED1C1BC96A8", "10851C0E3858DA9F", "E6F51ED79B9DB21F",
      "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
  };
  for (size_t length = 1; length <= 24; ++length) {
    BlowfishCipher bf;
    bf.SetKey(key.data(), length);
    uint32_t left = 0xFEDCBA98;
    uint32_t right = 0x76543210;
    bf.EncipherBlock(&left, &right);
    uint8_t out[8];
    for (int i = 0; i < 4; ++i) {
      out[i] = static_cast<uint8_t>(left >> (24 - 8 * i));
      out[4 + i] = static_cast<uint8_t>(right >> (24 - 8 * i));
    }
    EXPECT_EQ(ToHex(out, 8), kCipher[length - 1]) << "key length " << length;
  }
}

// Long keys: every byte up to the 72nd counts (no 56-byte limit), none after.
// Key byte i is 37 i + 11 (mod 256); the cipher of the zero block, as the
// published algorithm gives it.
TEST(BlowfishTest, KeyBytesCountUpToTheSeventySecond) {
  std::vector<uint8_t> key(100);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 37 + 11);
  const struct {
    size_t length;
    uint32_t left, right;
  } kCases[] = {
      {56, 0x87C43EFB, 0xD5B4C7B6}, {57, 0x4A89CFCB, 0x1BB57933},
      {64, 0xEC5B1753, 0x7DC780ED}, {72, 0x578D44B7, 0x64BD5092},
      {73, 0x578D44B7, 0x64BD5092}, {100, 0x578D44B7, 0x64BD5092},
  };
  for (const auto& c : kCases) {
    BlowfishCipher bf;
    bf.SetKey(key.data(), c.length);
    uint32_t left = 0;
    uint32_t right = 0;
    bf.EncipherBlock(&left, &right);
    EXPECT_EQ(left, c.left) << "key length " << c.length;
    EXPECT_EQ(right, c.right) << "key length " << c.length;
  }
}

TEST(BlowfishTest, KeyLongerThan72BytesGivesTheTablesOfItsFirst72) {
  std::vector<uint8_t> key(200);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 101 + 3);
  BlowfishCipher first72;
  first72.SetKey(key.data(), 72);
  for (size_t length : {73, 80, 144, 200}) {
    BlowfishCipher longer;
    longer.SetKey(key.data(), length);
    // Every P-word and S-box entry shows in the cipher of enough blocks.
    std::vector<uint8_t> a(4096), b(4096);
    for (size_t i = 0; i < a.size(); ++i) a[i] = b[i] = static_cast<uint8_t>(i * 7);
    first72.EncipherBuffer(a.data(), a.data(), a.size());
    longer.EncipherBuffer(b.data(), b.data(), b.size());
    EXPECT_EQ(a, b) << "key length " << length;
  }
}

TEST(BlowfishTest, SetKeyAgainStartsFromTheInitialTables) {
  BlowfishCipher rekeyed;
  rekeyed.SetKey("first key");
  rekeyed.SetKey("second key");
  BlowfishCipher fresh;
  fresh.SetKey("second key");
  uint32_t l1 = 1, r1 = 2, l2 = 1, r2 = 2;
  rekeyed.EncipherBlock(&l1, &r1);
  fresh.EncipherBlock(&l2, &r2);
  EXPECT_EQ(l1, l2);
  EXPECT_EQ(r1, r2);
}

// The initial tables are the hexadecimal digits of the fractional part of pi:
// derived here again from Machin's formula, pi = 16 atan(1/5) - 4 atan(1/239),
// in fixed point with 32-bit limbs, most significant first, limb 0 the
// integer part. The terms of the series shrink, so each operation starts at
// the first limb that can be non-zero.
class FixedPoint {
 public:
  explicit FixedPoint(size_t limbs) : limbs_(limbs, 0), first_(limbs) {}

  uint32_t Limb(size_t i) const { return limbs_[i]; }

  // This = `x` / `divisor`.
  void SetQuotient(const FixedPoint& x, uint32_t divisor) {
    if (first_ < x.first_) {
      std::fill(limbs_.begin() + static_cast<std::ptrdiff_t>(first_),
                limbs_.begin() + static_cast<std::ptrdiff_t>(x.first_), 0);
    }
    uint64_t rest = 0;
    for (size_t i = x.first_; i < limbs_.size(); ++i) {
      const uint64_t current = rest << 32 | x.limbs_[i];
      limbs_[i] = static_cast<uint32_t>(current / divisor);
      rest = current % divisor;
    }
    first_ = x.first_;
    while (first_ < limbs_.size() && limbs_[first_] == 0) ++first_;
  }

  void MultiplyBy(uint32_t factor) {
    uint64_t carry = 0;
    for (size_t i = limbs_.size(); i-- > 0;) {
      const uint64_t current = uint64_t{limbs_[i]} * factor + carry;
      limbs_[i] = static_cast<uint32_t>(current);
      carry = current >> 32;
    }
    first_ = 0;
  }

  // This += `other`, or -= when `subtract`; the result stays non-negative.
  void Add(const FixedPoint& other, bool subtract) {
    uint32_t carry = 0;
    for (size_t i = limbs_.size(); i-- > 0;) {
      if (i < other.first_ && carry == 0) break;
      const uint64_t operand = uint64_t{other.limbs_[i]} + carry;
      if (subtract) {
        carry = limbs_[i] < operand ? 1 : 0;
        limbs_[i] = static_cast<uint32_t>(limbs_[i] - operand);
      } else {
        const uint64_t sum = limbs_[i] + operand;
        limbs_[i] = static_cast<uint32_t>(sum);
        carry = static_cast<uint32_t>(sum >> 32);
      }
    }
    first_ = 0;
  }

  // atan(1/x) = sum over k of (-1)^k / ((2k + 1) x^(2k + 1)).
  static FixedPoint ArcTanOfInverse(uint32_t x, size_t limbs) {
    FixedPoint one(limbs);
    one.limbs_[0] = 1;
    one.first_ = 0;
    FixedPoint power(limbs);  // x^-(2k + 1)
    power.SetQuotient(one, x);
    FixedPoint sum = power;
    FixedPoint term(limbs);
    for (uint32_t k = 1;; ++k) {
      power.SetQuotient(power, x * x);
      if (power.first_ == limbs) break;
      term.SetQuotient(power, 2 * k + 1);
      sum.Add(term, k % 2 == 1);
    }
    return sum;
  }

 private:
  std::vector<uint32_t> limbs_;
  size_t first_;  // every limb before it is zero
};

TEST(BlowfishTest, InitialTablesAreTheHexDigitsOfPi) {
  const blowfish::Tables& t = blowfish::kInitialTables;
  // The published first and last words of the P-array and of each S-box.
  EXPECT_EQ(t.p[0], 0x243F6A88u);
  EXPECT_EQ(t.p[17], 0x8979FB1Bu);
  EXPECT_EQ(t.s[0][0], 0xD1310BA6u);
  EXPECT_EQ(t.s[0][255], 0x6E85076Au);
  EXPECT_EQ(t.s[1][0], 0x4B7A70E9u);
  EXPECT_EQ(t.s[1][255], 0xDB83ADF7u);
  EXPECT_EQ(t.s[2][0], 0xE93D5A68u);
  EXPECT_EQ(t.s[2][255], 0x406000E0u);
  EXPECT_EQ(t.s[3][0], 0x3A39CE37u);
  EXPECT_EQ(t.s[3][255], 0x3AC372E6u);

  constexpr size_t kWords = 18 + 4 * 256;
  constexpr size_t kLimbs = 1 + kWords + 2;  // the integer part, two guard limbs
  FixedPoint pi = FixedPoint::ArcTanOfInverse(5, kLimbs);
  pi.MultiplyBy(4);
  pi.Add(FixedPoint::ArcTanOfInverse(239, kLimbs), /*subtract=*/true);
  pi.MultiplyBy(4);
  ASSERT_EQ(pi.Limb(0), 3u);

  std::vector<uint32_t> table(std::begin(t.p), std::end(t.p));
  for (const auto& box : t.s) table.insert(table.end(), std::begin(box), std::end(box));
  ASSERT_EQ(table.size(), kWords);
  for (size_t i = 0; i < kWords; ++i) {
    EXPECT_EQ(table[i], pi.Limb(1 + i)) << "word " << i << " (P-array first)";
  }
}

// EncipherBuffer pads with zeros up to a whole block and writes exactly the
// padded length; in place and out of place give the same bytes.
TEST(BlowfishTest, EncipherBufferPadsWithZerosToWholeBlocks) {
  BlowfishCipher bf;
  bf.SetKey("buffer key");
  const struct {
    size_t count, padded;
  } kCases[] = {{0, 0}, {1, 8}, {5, 8}, {7, 8}, {8, 8}, {9, 16}, {13, 16}, {16, 16}, {4095, 4096}};
  for (const auto& c : kCases) {
    // Out of place from an input of exactly `count` bytes: nothing past it is
    // read (the sanitizer builds would see it).
    std::vector<uint8_t> input(c.count);
    for (size_t i = 0; i < c.count; ++i) input[i] = static_cast<uint8_t>(i + 1);
    std::vector<uint8_t> out(c.padded + 8, 0xAA);
    EXPECT_EQ(bf.EncipherBuffer(input.data(), out.data(), c.count), c.padded)
        << "count " << c.count;
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + c.padded, out.end()),
              std::vector<uint8_t>(8, 0xAA))
        << "count " << c.count << ": bytes past the padded length";

    // The same as enciphering the input with its zeros written out.
    std::vector<uint8_t> zero_padded(c.padded, 0);
    std::copy(input.begin(), input.end(), zero_padded.begin());
    std::vector<uint8_t> expected(c.padded);
    bf.EncipherBuffer(zero_padded.data(), expected.data(), c.padded);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.padded), expected)
        << "count " << c.count;

    // In place, with garbage after the input in the padding bytes.
    std::vector<uint8_t> in_place(c.padded + 8, 0x55);
    std::copy(input.begin(), input.end(), in_place.begin());
    EXPECT_EQ(bf.EncipherBuffer(in_place.data(), in_place.data(), c.count), c.padded);
    EXPECT_EQ(std::vector<uint8_t>(in_place.begin(), in_place.begin() + c.padded), expected)
        << "count " << c.count << " in place";

    // Deciphering gives the input followed by zeros.
    bf.DecipherBuffer(expected.data(), expected.data(), c.padded);
    EXPECT_EQ(expected, zero_padded) << "count " << c.count;
  }
}

TEST(BlowfishTest, DecipherBufferWorksOnWholeBlocks) {
  BlowfishCipher bf;
  bf.SetKey("buffer key");
  const std::string text = "thirteen char";  // 13 bytes, padded to 16
  std::vector<uint8_t> cipher(16);
  ASSERT_EQ(bf.EncipherBuffer(text.data(), cipher.data(), text.size()), 16u);

  std::vector<uint8_t> plain(16, 0xAA);
  bf.DecipherBuffer(cipher.data(), plain.data(), 13);  // deciphers 16 bytes
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + 13), text);
  EXPECT_EQ(std::vector<uint8_t>(plain.begin() + 13, plain.end()),
            std::vector<uint8_t>(3, 0));

  std::vector<uint8_t> untouched(8, 0xAA);
  bf.DecipherBuffer(cipher.data(), untouched.data(), 0);
  EXPECT_EQ(untouched, std::vector<uint8_t>(8, 0xAA));
}

// Electronic code book: equal blocks give equal cipher blocks, wherever they
// stand.
TEST(BlowfishTest, BlocksAreEncipheredIndependently) {
  BlowfishCipher bf;
  bf.SetKey("ecb");
  const std::string data = "SAMEBLOCabcdefghSAMEBLOC";
  std::vector<uint8_t> out(data.size());
  bf.EncipherBuffer(data.data(), out.data(), data.size());
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8),
            std::vector<uint8_t>(out.begin() + 16, out.end()));
  EXPECT_NE(std::vector<uint8_t>(out.begin(), out.begin() + 8),
            std::vector<uint8_t>(out.begin() + 8, out.begin() + 16));
}

}  // namespace
}  // namespace vellum

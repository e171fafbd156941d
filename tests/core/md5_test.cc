// Md5Context, DigestBuffer and IsDigestText against published digests.
#include "cipher/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cipher/file_digest.h"

namespace vellum {
namespace {

// The input is a std::string so that its length travels with it to DigestBuffer.
struct DigestCase {
  std::string input;
  const char* digest;
};

// The test suite of RFC 1321, appendix A.5, in upper case.
const DigestCase kRfc1321Suite[] = {
    {"", "D41D8CD98F00B204E9800998ECF8427E"},
    {"a", "0CC175B9C0F1B6A831C399E269772661"},
    {"abc", "900150983CD24FB0D6963F7D28E17F72"},
    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
    {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "D174AB98D277D9F5A5611C2C9F419D9F"},
    {"1234567890123456789012345678901234567890"
     "1234567890123456789012345678901234567890",
     "57EDF4A22BE3C955AC49DA2E2107B67A"},
};

// Byte i of the pattern is (131 i + 7) mod 256.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  // The cast keeps the low eight bits, which is the mod 256: bytes 0, 1 and 2 are 7, 138 and 13.
  // As 131 is odd, values repeat only after 256 bytes, so neighbouring 64-byte blocks differ and
  // mixing them up changes the digest.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
  return bytes;
}

// Lengths around the padding boundaries: the length field fits after the
// 0x80 byte up to 55 bytes into a block, and needs a further block from 56.
const struct {
  // With 55 bytes, 55 + 1 + 8 = 64 fills one block exactly; with 56 the sum is 65 and a second
  // block is needed. 119 and 120 repeat this one block later.
  size_t size;
  const char* digest;
} kBoundaryCases[] = {
    {55, "852E13533F66E414BBBBB3348DE4F81F"},
    {56, "98E8CB3457434649644B5FE9F4E5E4FA"},
    {57, "D04618E1F7181650056A79ED93EAEF2A"},
    {63, "C9803DDCA3B148D91D5F214BE64197D4"},
    {64, "BC00C8534AF1E5AEF0EDE584D8AD5BC3"},
    {65, "4E114D3E0BAF5ACE365E0552A3273291"},
    {119, "E0C0CB3CBC027BA4D5A6C983754F2DC1"},
    {120, "3D7A96A57E721A4E2C2CBE55937E10E2"},
    {128, "154B8C17CFB174384EDD9557E3E64E2B"},
    {1000, "0B8AE90DED6089334E353EB2669AB5E6"},
};

TEST(Md5Test, DigestBufferGivesTheRfc1321SuiteInUpperCase) {
  for (const DigestCase& c : kRfc1321Suite) {
    EXPECT_EQ(DigestBuffer(c.input.data(), c.input.size()), c.digest)
        << "input \"" << c.input << "\"";
  }
}

TEST(Md5Test, DigestBufferOfNothingIsTheEmptyDigest) {
  // A null pointer is accepted when the size is 0 and gives the same digest as an empty string.
  EXPECT_EQ(DigestBuffer(nullptr, 0), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(Md5Test, PaddingBoundaries) {
  for (const auto& c : kBoundaryCases) {
    const std::string bytes = Pattern(c.size);
    EXPECT_EQ(DigestBuffer(bytes.data(), bytes.size()), c.digest)
        << c.size << " bytes";
  }
}

// However the input is cut into Update calls, the digest is the same.
TEST(Md5Test, UpdatesInPiecesGiveTheDigestOfTheWhole) {
  // Sizes below, at and above the 64-byte block: small pieces fill a block over several calls, 64
  // matches it exactly, and 65 and 200 cross a block boundary within one call.
  const size_t kPieces[] = {1, 3, 55, 63, 64, 65, 200};
  for (const auto& c : kBoundaryCases) {
    const std::string bytes = Pattern(c.size);
    for (size_t piece : kPieces) {
      Md5Context context;
      for (size_t done = 0; done < bytes.size(); done += piece) {
        // The last piece is cut to what remains: 65 bytes in pieces of 64 go in as 64 and then 1.
        context.Update(bytes.data() + done,
                       std::min(piece, bytes.size() - done));
      }
      EXPECT_EQ(context.FinishHex(), c.digest)
          << c.size << " bytes in pieces of " << piece;
    }
  }
}

TEST(Md5Test, MillionLetters) {
  const std::string letters(1000000, 'a');
  Md5Context context;
  // Fifteen full pieces make 983040 bytes, and a sixteenth brings the remaining 16960. The
  // explicit size_t in std::min is needed because 65536 is an int and the two argument types would
  // not match.
  for (size_t done = 0; done < letters.size(); done += 65536) {
    context.Update(letters.data() + done,
                   std::min<size_t>(65536, letters.size() - done));
  }
  EXPECT_EQ(context.FinishHex(), "7707D6AE4E027C70EEA2A935C2296F21");
}

TEST(Md5Test, FinishHexStartsTheContextAgain) {
  Md5Context context;
  context.Update("message digest", 14);
  EXPECT_EQ(context.FinishHex(), "F96B697D7CB7938D525A2F31AAF161D0");
  context.Update("abc", 3);
  EXPECT_EQ(context.FinishHex(), "900150983CD24FB0D6963F7D28E17F72");
  // Finishing again without an Update gives the empty digest, so neither bytes nor a length are
  // left over from "abc".
  EXPECT_EQ(context.FinishHex(), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(Md5Test, IsDigestTextAcceptsOnly32HexDigits) {
  // Lower and mixed case pass although FinishHex writes upper case. The kDigest constants must be
  // refused, so that a caller can tell them from a real digest.
  const struct {
    std::string text;
    bool digest;
  } kCases[] = {
      {"D41D8CD98F00B204E9800998ECF8427E", true},
      {"d41d8cd98f00b204e9800998ecf8427e", true},
      {"0123456789abcdefABCDEF0123456789", true},
      {"D41D8CD98F00B204E9800998ECF8427", false},    // 31 digits
      {"D41D8CD98F00B204E9800998ECF8427E0", false},  // 33 digits
      {"D41D8CD98F00B204E9800998ECF8427G", false},
      {"D41D8CD98F00B204 9800998ECF8427E", false},
      {"", false},
      {std::string(kDigestOpenFailed), false},
      {std::string(kDigestAccessNotAllowed), false},
      {std::string(kDigestOpenCaught), false},
      {std::string(kDigestReadCaught), false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsDigestText(c.text), c.digest) << "\"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace vellum

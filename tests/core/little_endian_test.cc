// The little-endian numbers every file format uses (platform/little_endian.h)
// and the cipher record's header (cipher/cipher_record_frame.h): bytes and
// numbers both ways, high bits included, and what the frame's reader takes.
#include "platform/little_endian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "cipher/blowfish.h"
#include "cipher/cipher_record_frame.h"

namespace vellum {
namespace {

// One row type serves all three widths: `value` is 64 bits wide, and the narrower tests cast it
// down before storing.
struct Case {
  const char* name;
  // Rows with a zero byte give the length explicitly, because a string built from a bare literal
  // would stop at the first zero.
  std::string bytes;  // lowest first
  uint64_t value;
};

TEST(LittleEndian, NumbersAndTheirBytesAgreeBothWays) {
  const Case cases16[] = {
      {"zero", std::string(2, '\0'), 0},
      {"low byte", std::string("\x01\x00", 2), 0x0001},
      {"high byte", std::string("\x00\x01", 2), 0x0100},
      {"high bit", std::string("\xfe\xff", 2), 0xfffe},
  };
  for (const Case& c : cases16) {
    // The bytes arrive as char, which may be signed. In the row fe ff, a low byte widened with its
    // sign would spoil the sum.
    EXPECT_EQ(LoadLittle16(c.bytes.data()), c.value) << c.name;
    // Filled with 0x55 so that zero bytes must really be written; a store that skipped them would
    // leave 0x55 behind.
    std::string stored(2, '\x55');
    StoreLittle16(static_cast<uint16_t>(c.value), stored.data());
    EXPECT_EQ(stored, c.bytes) << c.name;
    // Starts with a character of its own, to show that appending keeps what is there and adds
    // exactly the number's bytes.
    std::string appended = "x";
    AppendLittle16(static_cast<uint16_t>(c.value), &appended);
    EXPECT_EQ(appended, "x" + c.bytes) << c.name;
  }
  const Case cases32[] = {
      {"zero", std::string(4, '\0'), 0},
      {"each byte its place", "\x01\x02\x03\x04", 0x04030201},
      {"high bit", std::string("\x00\x00\x00\x80", 4), 0x80000000u},
      {"all ones", "\xff\xff\xff\xff", 0xffffffffu},
  };
  for (const Case& c : cases32) {
    // The comparison is made in 64 bits, so 0x80000000 read as a signed number would widen to
    // 0xffffffff80000000 and fail.
    EXPECT_EQ(LoadLittle32(c.bytes.data()), c.value) << c.name;
    std::string stored(4, '\x55');
    StoreLittle32(static_cast<uint32_t>(c.value), stored.data());
    EXPECT_EQ(stored, c.bytes) << c.name;
    std::string appended = "x";
    AppendLittle32(static_cast<uint32_t>(c.value), &appended);
    EXPECT_EQ(appended, "x" + c.bytes) << c.name;
  }
  const Case cases64[] = {
      {"zero", std::string(8, '\0'), 0},
      {"each byte its place", "\x01\x02\x03\x04\x05\x06\x07\x08", 0x0807060504030201ull},
      {"high bit", std::string("\x00\x00\x00\x00\x00\x00\x00\x80", 8), 0x8000000000000000ull},
      {"above 32 bits", std::string("\xff\xff\xff\xff\x01\x00\x00\x00", 8), 0x1ffffffffull},
  };
  for (const Case& c : cases64) {
    // In the row 0x1ffffffff the fifth byte counts: a shift done in 32 bits would lose it.
    EXPECT_EQ(LoadLittle64(c.bytes.data()), c.value) << c.name;
    std::string stored(8, '\x55');
    StoreLittle64(c.value, stored.data());
    EXPECT_EQ(stored, c.bytes) << c.name;
    std::string appended = "x";
    AppendLittle64(c.value, &appended);
    EXPECT_EQ(appended, "x" + c.bytes) << c.name;
  }
}

TEST(CipherRecordFrame, TheHeaderHoldsBothLengthsLittleEndian) {
  uint8_t header[kCipherRecordHeaderSize];
  // The padded length comes first, then the plain one. They differ only in their lowest byte, 08
  // and 01, which is enough to show them swapped.
  StoreCipherRecordHeader({0x01020308u, 0x01020301u}, header);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header), sizeof header),
            "\x08\x03\x02\x01\x01\x03\x02\x01");
  const CipherRecordLengths lengths = LoadCipherRecordHeader(header);
  EXPECT_EQ(lengths.padded, 0x01020308u);
  EXPECT_EQ(lengths.plain, 0x01020301u);
}

// Sound means that the padded length is a multiple of 8 and the plain length is no greater. The
// padding need not be the least possible: {16, 3} passes although 3 bytes fit in one block.
TEST(CipherRecordFrame, OnlyWholeBlocksHoldingThePlainBytesAreSound) {
  struct Sound {
    const char* name;
    CipherRecordLengths lengths;
    bool sound;
  };
  for (const Sound& c : {Sound{"empty", {0, 0}, true}, Sound{"one block, full", {8, 8}, true},
                         Sound{"one block, padded", {8, 3}, true},
                         Sound{"plain shorter than the rounding needs", {16, 3}, true},
                         Sound{"part of a block", {12, 12}, false},
                         Sound{"plain beyond the cipher bytes", {8, 9}, false}}) {
    EXPECT_EQ(CipherRecordLengthsAreSound(c.lengths), c.sound) << c.name;
  }
  // Rounds up to whole 8-byte blocks; 0 stays 0, so an empty record has no body.
  EXPECT_EQ(CipherRecordPadded(0), 0u);
  EXPECT_EQ(CipherRecordPadded(1), 8u);
  EXPECT_EQ(CipherRecordPadded(8), 8u);
  EXPECT_EQ(CipherRecordPadded(9), 16u);
}

TEST(CipherRecordFrame, AFramedRecordDeciphersToItsPlainBytes) {
  BlowfishCipher cipher;
  cipher.SetKey("frame key");
  const std::string plain = "eleven byte";
  // Room for the header and two blocks. The 11 plain bytes round up to 16, and the five after them
  // start as zero.
  uint8_t record[kCipherRecordHeaderSize + 16] = {};
  // The plain bytes go where the body belongs, behind the space for the header, because framing
  // enciphers them in place.
  std::copy(plain.begin(), plain.end(), record + kCipherRecordHeaderSize);
  ASSERT_EQ(FrameCipherRecord(cipher, record, plain.size()), kCipherRecordHeaderSize + 16);
  const CipherRecordLengths lengths = LoadCipherRecordHeader(record);
  EXPECT_EQ(lengths.padded, 16u);
  EXPECT_EQ(lengths.plain, plain.size());
  uint8_t* body = record + kCipherRecordHeaderSize;
  EXPECT_NE(std::string(reinterpret_cast<const char*>(body), plain.size()), plain);
  // Deciphers the padded length, as the cipher works on whole blocks. The five zeros come back
  // too, and only `lengths.plain` tells where the content ends.
  cipher.DecipherBuffer(body, body, lengths.padded);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body), lengths.padded),
            plain + std::string(5, '\0'));
}

}  // namespace
}  // namespace vellum

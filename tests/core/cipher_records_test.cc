// CipherRecords: the record framing of enciphered files, as written and as
// read back, and what damaged or hostile files do to a reader.
#include "cipher/cipher_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/testing/fault_platform.h"
#include "platform/testing/forwarding_platform.h"
#include "platform/testing/memory_platform.h"

namespace vellum {
namespace {

using platform::testing::FaultKind;
using platform::testing::FaultPlatform;
using platform::testing::ForwardingPlatform;
using platform::testing::MemoryPlatform;

// Runs CipherRecords over in-memory files and compares the results with records framed by hand, so
// writer and reader are each held to the bytes and not just to each other. A record is two
// little-endian 32-bit words, the padded length and then the plain length, followed by the cipher
// bytes. Lengths, Enciphered and Record build that form; Word and SplitRecords take it apart
// again. The fixture keys one BlowfishCipher, which the helpers and the CipherRecords under test
// share. Stream reads need OpenRecords first, and the end of the data shows as a false return with
// length 0.
constexpr char kKey[] = "record key";

// A platform whose files hand out at most three bytes per read, as a slow
// device may: records must still be read whole.
class TricklePlatform final : public ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  // Opens through the wrapped platform and puts a TrickleFile round the result. The wrapper is
  // made on success only; on an error *file is left as the caller passed it and the error goes
  // through unchanged.
  platform::Error OpenForReading(
      const std::string& path,
      std::unique_ptr<platform::ReadableFile>* file) override {
    std::unique_ptr<platform::ReadableFile> inner;
    const platform::Error error = target().OpenForReading(path, &inner);
    if (error == platform::kOk) *file = std::make_unique<TrickleFile>(std::move(inner));
    return error;
  }

 private:
  class TrickleFile final : public platform::ReadableFile {
   public:
    explicit TrickleFile(std::unique_ptr<ReadableFile> inner) : inner_(std::move(inner)) {}
    platform::Error Read(void* buffer, size_t count, size_t* got) override {
      // The cap applies to each call, so a reader has to loop on *got: the eight length bytes of a
      // record arrive as 3, 3 and 2 at best.
      return inner_->Read(buffer, std::min<size_t>(count, 3), got);
    }

   private:
    std::unique_ptr<ReadableFile> inner_;
  };
};

// Builds the eight bytes in front of a record, low byte first whatever the host's byte order.
// Lengths(16, 13) gives 10 00 00 00 0D 00 00 00. The values are not checked, which is what lets
// the damage cases state impossible lengths.
std::string Lengths(uint32_t padded, uint32_t plain) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<char>(padded >> (8 * i));
    bytes[4 + i] = static_cast<char>(plain >> (8 * i));
  }
  return bytes;
}

uint32_t Word(const std::string& bytes, size_t offset) {
  uint32_t word = 0;
  // Goes from the highest byte down, so each step shifts the earlier bytes up by eight. The cast
  // to uint8_t matters where char is signed: a byte such as F8 would otherwise widen to FFFFFFF8
  // and overwrite the bits above it. The caller must have four bytes at `offset`.
  for (int i = 3; i >= 0; --i) word = word << 8 | static_cast<uint8_t>(bytes[offset + i]);
  return word;
}

// Byte i of the pattern is (i * 7 + seed) mod 256.
std::string Pattern(size_t size, int seed = 1) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + seed);
  return bytes;
}

struct Framing {
  uint32_t padded;
  uint32_t plain;
  // Lets EXPECT_EQ compare whole vectors of framings.
  bool operator==(const Framing&) const = default;
};

// Used by GoogleTest to print a framing in a failure message, as "(16, 13)" rather than as raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Framing& f) {
  return out << "(" << f.padded << ", " << f.plain << ")";
}

// GoogleTest makes a new fixture for every test, so neither files nor refused writes carry over
// from one test to the next. The key is set in the constructor, before a helper or a CipherRecords
// can use the cipher.
class CipherRecordsTest : public ::testing::Test {
 protected:
  CipherRecordsTest() { cipher_.SetKey(kKey); }

  // The cipher text of `plain` zero padded, as the record framing holds it.
  std::string Enciphered(const std::string& plain) const {
    // Zero padding adds at most seven bytes, so eight spare bytes are always enough.
    // EncipherBuffer returns the padded size and the string is cut to it: 13 plain bytes get a
    // 21-byte buffer and leave 16 bytes of cipher text.
    std::string out(plain.size() + 8, '\0');
    out.resize(cipher_.EncipherBuffer(plain.data(), out.data(), plain.size()));
    return out;
  }

  // A whole record of `plain`, framed by hand.
  std::string Record(const std::string& plain) const {
    const std::string cipher = Enciphered(plain);
    // The padded length comes from the cipher text itself, so the two cannot disagree in a record
    // built here.
    return Lengths(static_cast<uint32_t>(cipher.size()),
                   static_cast<uint32_t>(plain.size())) +
           cipher;
  }

  // Splits a file into its records, checking that each one's cipher bytes
  // are the zero-padded plain bytes of `source` at that point, enciphered.
  std::vector<Framing> SplitRecords(const std::string& file,
                                    const std::string& source) const {
    std::vector<Framing> records;
    size_t offset = 0;
    size_t plain_offset = 0;
    // Stops when fewer than eight bytes are left, since no pair of lengths fits in them. Such
    // leftovers are then reported by the comparison of `offset` with the file size.
    while (offset + 8 <= file.size()) {
      const Framing f{Word(file, offset), Word(file, offset + 4)};
      records.push_back(f);
      EXPECT_LE(offset + 8 + f.padded, file.size()) << "record " << records.size();
      // EXPECT_LE records the failure and carries on, so the loop has to be left explicitly. Going
      // on would compare a shortened piece of cipher text and move `offset` past the end of the
      // file.
      if (offset + 8 + f.padded > file.size()) break;
      EXPECT_EQ(file.substr(offset + 8, f.padded),
                Enciphered(source.substr(plain_offset, f.plain)))
          << "cipher bytes of record " << records.size();
      // The two offsets advance by different amounts: the file by the framing and the padded
      // length, the source by the plain length. For a source of 4100 bytes the second record
      // starts at file offset 4104 and at source offset 4096.
      offset += 8 + f.padded;
      plain_offset += f.plain;
    }
    EXPECT_EQ(offset, file.size()) << "bytes after the last record";
    return records;
  }

  MemoryPlatform memory_;
  BlowfishCipher cipher_;
};

// EncipherFile writes 4096-byte records and a short last one only when the
// size is not a multiple of 4096; DecipherFile gives back the exact bytes.
// Both are run over whole reads and over reads of three bytes at a time.
TEST_F(CipherRecordsTest, EncipherFileFramesChunksOf4096) {
  const Framing kWhole{4096, 4096};
  // The sizes sit on both sides of the 8-byte block and the 4096-byte chunk. 4095 still pads to a
  // full 4096, 4100 leaves 4 bytes that pad to 8, and 10000 leaves 1808, which is 226 whole blocks
  // and needs no padding.
  const struct {
    size_t size;
    std::vector<Framing> records;
  } kCases[] = {
      {0, {}},
      {1, {{8, 1}}},
      {8, {{8, 8}}},
      {13, {{16, 13}}},
      {4095, {{4096, 4095}}},
      {4096, {kWhole}},
      {4097, {kWhole, {8, 1}}},
      {4100, {kWhole, {8, 4}}},
      {8192, {kWhole, kWhole}},
      {10000, {kWhole, kWhole, {1808, 1808}}},
  };
  TricklePlatform trickle(memory_);
  for (bool trickling : {false, true}) {
    // The cast gives both branches the common base type, so the reference binds to one of the two
    // existing platforms. Files put through memory_ are seen by both, because the trickling
    // platform forwards to it.
    platform::Platform& platform =
        trickling ? static_cast<platform::Platform&>(trickle) : memory_;
    CipherRecords records(platform, cipher_);
    for (const auto& c : kCases) {
      const std::string source = Pattern(c.size);
      memory_.PutFile("source", source);
      memory_.PutFile("sealed", "old content, replaced");
      memory_.PutFile("restored", "old content, replaced");

      ASSERT_TRUE(records.EncipherFile("source", "sealed")) << c.size << " bytes";
      const std::string sealed = memory_.GetFile("sealed").value();
      EXPECT_EQ(SplitRecords(sealed, source), c.records)
          << c.size << " bytes, trickling " << trickling;

      ASSERT_TRUE(records.DecipherFile("sealed", "restored")) << c.size << " bytes";
      EXPECT_EQ(memory_.GetFile("restored").value(), source)
          << c.size << " bytes, trickling " << trickling;
    }
  }
}

// A source that cannot be opened must be noticed before the destination is created, or a failed
// call would leave an empty "out" behind. The second half has a readable source, so there the
// refused destination alone makes both calls fail.
TEST_F(CipherRecordsTest, FileOperationsFailWhenAFileCannotBeOpened) {
  CipherRecords records(memory_, cipher_);
  EXPECT_FALSE(records.EncipherFile("missing", "out"));
  EXPECT_FALSE(records.DecipherFile("missing", "out"));
  EXPECT_FALSE(memory_.Exists("out")) << "destination made for a missing source";

  memory_.PutFile("source", Pattern(100));
  memory_.RefuseWrite("out", platform::kAccessDenied);
  EXPECT_FALSE(records.EncipherFile("source", "out"));
  EXPECT_FALSE(records.DecipherFile("source", "out"));
}

TEST_F(CipherRecordsTest, WriteRecordFramesOneRecord) {
  CipherRecords records(memory_, cipher_);
  for (size_t length : {0, 1, 13, 16, 4096, 5000}) {
    const std::string plain = Pattern(length, 3);
    ASSERT_TRUE(records.WriteRecord("list", plain.data(), plain.size(), false));
    const std::string file = memory_.GetFile("list").value();
    // Rounds up to whole blocks: 13 gives 20 / 8 * 8 = 16, 16 stays 16, and 0 stays 0, so an empty
    // record is its eight length bytes alone. The 5000-byte case stays one record, unlike the
    // chunks EncipherFile writes.
    const uint32_t padded = static_cast<uint32_t>((length + 7) / 8 * 8);
    EXPECT_EQ(file, Lengths(padded, static_cast<uint32_t>(length)) + Enciphered(plain))
        << length << " bytes";
  }
}

// The last argument chooses between appending (true) and replacing (false). The final step checks
// that replacing drops all the earlier records, not just the first.
TEST_F(CipherRecordsTest, WriteRecordReplacesOrAppends) {
  CipherRecords records(memory_, cipher_);
  memory_.PutFile("list", "whatever was there");
  ASSERT_TRUE(records.WriteRecord("list", "one", 3, false));
  EXPECT_EQ(memory_.GetFile("list").value(), Record("one"));
  ASSERT_TRUE(records.WriteRecord("list", "second", 6, true));
  EXPECT_EQ(memory_.GetFile("list").value(), Record("one") + Record("second"));
  ASSERT_TRUE(records.WriteRecord("list", "third", 5, false));
  EXPECT_EQ(memory_.GetFile("list").value(), Record("third"));
}

TEST_F(CipherRecordsTest, WriteRecordFailsWhenTheFileCannotBeOpened) {
  CipherRecords records(memory_, cipher_);
  memory_.RefuseWrite("list", platform::kAccessDenied);
  EXPECT_FALSE(records.WriteRecord("list", "one", 3, false));
  EXPECT_FALSE(records.WriteRecord("list", "one", 3, true));
}

TEST_F(CipherRecordsTest, WriteRecordRefusesALengthNoRecordCanFrame) {
  CipherRecords records(memory_, cipher_);
  // The plain bytes are never read: the length is refused first.
  EXPECT_FALSE(records.WriteRecord("list", "x", CipherRecords::kMaxRecordLength + 1, false));
  // The refusal has to come before the file is opened, so that a rejected record neither creates
  // nor empties a file.
  EXPECT_FALSE(memory_.Exists("list"));
}

TEST_F(CipherRecordsTest, ReadRecordGivesBackWhatWriteRecordWrote) {
  const std::vector<std::string> kPlain = {Pattern(13), "x", Pattern(4096, 5),
                                           Pattern(5000, 9), Pattern(8, 2)};
  TricklePlatform trickle(memory_);
  for (bool trickling : {false, true}) {
    platform::Platform& platform =
        trickling ? static_cast<platform::Platform&>(trickle) : memory_;
    CipherRecords records(platform, cipher_);
    for (size_t i = 0; i < kPlain.size(); ++i) {
      // The first record replaces the file and the others are appended, so the second round does
      // not read records left by the first.
      ASSERT_TRUE(records.WriteRecord("list", kPlain[i].data(), kPlain[i].size(), i > 0));
    }
    records.OpenRecords("list");
    std::vector<uint8_t> buffer(8192);
    for (const std::string& expected : kPlain) {
      uint32_t length = 0;
      ASSERT_TRUE(records.ReadRecord(buffer.data(), buffer.size(), &length))
          << expected.size() << " bytes, trickling " << trickling;
      EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + length), expected)
          << expected.size() << " bytes, trickling " << trickling;
      // The padding deciphers to zeros.
      const size_t padded = (length + 7) / 8 * 8;
      // A 13-byte record occupies 16 bytes of the buffer, so the three bytes after the plain text
      // are expected to be zero. Callers must therefore size their buffer by the padded length.
      EXPECT_EQ(std::count(buffer.begin() + length, buffer.begin() + padded, 0),
                static_cast<std::ptrdiff_t>(padded - length));
    }
    // Starts from a value no record here has, so the check below proves that the end of the data
    // sets the length to 0 and does not leave it alone.
    uint32_t length = 99;
    EXPECT_FALSE(records.ReadRecord(buffer.data(), buffer.size(), &length));
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(records.CloseRecords());
  }
}

// An empty record returns true with length 0, while the end of the data returns false with length
// 0; the return value alone tells them apart. A null pointer is accepted for the plain bytes
// because the length is 0.
TEST_F(CipherRecordsTest, ReadRecordOfAnEmptyRecordGivesLengthZero) {
  CipherRecords records(memory_, cipher_);
  ASSERT_TRUE(records.WriteRecord("list", nullptr, 0, false));
  ASSERT_TRUE(records.WriteRecord("list", "after", 5, true));
  records.OpenRecords("list");
  uint8_t buffer[16];
  uint32_t length = 99;
  EXPECT_TRUE(records.ReadRecord(buffer, sizeof buffer, &length));
  EXPECT_EQ(length, 0u);  // a reader looping while the length is above 0 stops here
}

TEST_F(CipherRecordsTest, ReadRecordOfAMissingOrEmptyFileEndsAtOnce) {
  memory_.PutFile("empty", "");
  for (const char* path : {"missing", "empty"}) {
    CipherRecords records(memory_, cipher_);
    records.OpenRecords(path);
    uint8_t buffer[64];
    uint32_t length = 99;
    EXPECT_FALSE(records.ReadRecord(buffer, sizeof buffer, &length)) << path;
    EXPECT_EQ(length, 0u) << path;
    // The stream counts as opened even when the path did not exist, so CloseRecords still returns
    // true.
    EXPECT_TRUE(records.CloseRecords()) << path;
  }
}

TEST_F(CipherRecordsTest, CloseRecordsTellsWhetherAStreamWasOpened) {
  CipherRecords records(memory_, cipher_);
  EXPECT_FALSE(records.CloseRecords());
  uint8_t buffer[8];
  uint32_t length = 99;
  EXPECT_FALSE(records.ReadRecord(buffer, sizeof buffer, &length));
  EXPECT_EQ(length, 0u);

  memory_.PutFile("list", Record("abc"));
  records.OpenRecords("list");
  EXPECT_TRUE(records.CloseRecords());
  EXPECT_FALSE(records.CloseRecords());
  EXPECT_FALSE(records.ReadRecord(buffer, sizeof buffer, &length)) << "read after close";
}

// A record too large for the caller's buffer is not read into it; it ends
// the data, and so does every later call.
TEST_F(CipherRecordsTest, ReadRecordNeverOverrunsTheBuffer) {
  // The 13 plain bytes pad to 16. A 15-byte buffer could hold the plain text but is still refused,
  // because the padded length is what must fit.
  memory_.PutFile("list", Record("0123456789abc") + Record("next"));
  CipherRecords records(memory_, cipher_);
  records.OpenRecords("list");
  std::vector<uint8_t> small(15, 0xAA);  // the record needs 16
  uint32_t length = 99;
  EXPECT_FALSE(records.ReadRecord(small.data(), small.size(), &length));
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(small, std::vector<uint8_t>(15, 0xAA)) << "bytes read into the buffer";
  std::vector<uint8_t> large(64);
  EXPECT_FALSE(records.ReadRecord(large.data(), large.size(), &length))
      << "the data goes on after its end";

  // Opening again without a close starts over at the first record and clears the ended state.
  records.OpenRecords("list");
  std::vector<uint8_t> exact(16);
  ASSERT_TRUE(records.ReadRecord(exact.data(), exact.size(), &length));
  EXPECT_EQ(std::string(exact.begin(), exact.begin() + length), "0123456789abc");
}

// Damaged records after a sound one: the sound record reads, and each kind of
// damage ends the data there, without reaching past the file or the buffer.
// A sound record follows the damage, except where the damage is the file
// ending inside a record.
struct Damage {
  const char* what;
  std::string bytes;
  // True where following bytes would undo the damage: lengths cut to six bytes would simply take
  // their last two from the next record.
  bool file_ends = false;
};

// Each entry breaks a different check on the lengths. FFFFFFF8 is a multiple of 8, so it passes
// the block check, and adding the 8 framing bytes to it in 32 bits would wrap to 0.
std::vector<Damage> DamagedTails() {
  return {
      {"lengths cut short", Lengths(16, 13).substr(0, 6), true},
      {"padded length only", Lengths(16, 13).substr(0, 4), true},
      {"cipher bytes cut short", Lengths(16, 16) + Pattern(10), true},
      {"lengths near 2^32, file cut", Lengths(0xFFFFFFF8u, 0xFFFFFFF8u) + Pattern(64), true},
      {"padded length not a multiple of 8", Lengths(12, 12) + Pattern(12)},
      {"plain length above the padded length", Lengths(8, 9) + Pattern(8)},
      {"lengths near 2^32", Lengths(0xFFFFFFF8u, 0xFFFFFFF8u) + Pattern(64)},
      {"all bits set", Lengths(0xFFFFFFFFu, 0xFFFFFFFFu) + Pattern(64)},
      {"plain length near 2^32", Lengths(8, 0xFFFFFFF0u) + Pattern(8)},
  };
}

TEST_F(CipherRecordsTest, ReadRecordTakesDamageAsTheEndOfTheData) {
  for (const Damage& damage : DamagedTails()) {
    memory_.PutFile("list", Record("sound record") + damage.bytes +
                                (damage.file_ends ? "" : Record("never read")));
    CipherRecords records(memory_, cipher_);
    records.OpenRecords("list");
    std::vector<uint8_t> buffer(4096);
    uint32_t length = 0;
    ASSERT_TRUE(records.ReadRecord(buffer.data(), buffer.size(), &length)) << damage.what;
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + length), "sound record");
    EXPECT_FALSE(records.ReadRecord(buffer.data(), buffer.size(), &length)) << damage.what;
    EXPECT_EQ(length, 0u) << damage.what;
    // A repeated call must not resume at the sound record that follows some of the damage.
    EXPECT_FALSE(records.ReadRecord(buffer.data(), buffer.size(), &length)) << damage.what;
  }
}

TEST_F(CipherRecordsTest, DecipherFileStopsAtDamageOrAnOversizedRecord) {
  std::vector<Damage> tails = DamagedTails();
  // A padded length of 0 ends the file for DecipherFile, whereas ReadRecord hands it over as an
  // empty record. That is why these entries are added here and not in DamagedTails.
  tails.push_back({"padded length 0", Lengths(0, 0) + Pattern(40)});
  tails.push_back({"padded length 0, plain length 5", Lengths(0, 5) + Pattern(40)});
  // Sound, but larger than any record EncipherFile writes.
  tails.push_back({"record of 4104 bytes", Record(Pattern(4100))});
  tails.push_back({"padded length 4104, file cut", Lengths(4104, 4104) + Pattern(100), true});
  CipherRecords records(memory_, cipher_);
  for (const Damage& damage : tails) {
    const std::string first = Pattern(4096, 11);
    memory_.PutFile("sealed", Record(first) + damage.bytes +
                                  (damage.file_ends ? "" : Record("never read")));
    // Damage is not reported as a failure: the call returns true and the output holds what was
    // deciphered up to that point.
    ASSERT_TRUE(records.DecipherFile("sealed", "restored")) << damage.what;
    EXPECT_EQ(memory_.GetFile("restored").value(), first) << damage.what;
  }
}

TEST_F(CipherRecordsTest, DecipherFileGoesOnAfterAFailedWrite) {
  const std::string source = Pattern(10000);
  memory_.PutFile("source", source);
  // Sealed through the plain memory platform, so the injected fault can only meet the writes of
  // DecipherFile.
  ASSERT_TRUE(CipherRecords(memory_, cipher_).EncipherFile("source", "sealed"));

  FaultPlatform faults(memory_);
  faults.FailAt(FaultKind::kWrite, 1, platform::kDiskFull);
  EXPECT_TRUE(CipherRecords(faults, cipher_).DecipherFile("sealed", "restored"));
  // The failed write loses the first 4096-byte record and leaves no gap, so 5904 of the 10000
  // bytes remain.
  EXPECT_EQ(memory_.GetFile("restored").value(), source.substr(4096))
      << "the records after the failed write";
}

}  // namespace
}  // namespace vellum

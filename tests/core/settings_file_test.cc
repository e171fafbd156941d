// SettingsFile: the six enciphered records of "AutoConfig.dat", read back
// here with the record reader and the settings key.
#include "autoaction/settings_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cipher/blowfish.h"
#include "cipher/cipher_records.h"
#include "platform/testing/memory_platform.h"
#include "vellum/build_keys.h"

namespace vellum {
namespace {

using platform::testing::MemoryPlatform;

// The path is joined with the platform's own separator. Its "data" part must already exist as a
// folder in the memory platform, so each test that expects a save to succeed calls MakeFolder
// first.
const std::string kPath = std::string("data") + platform::PathSeparator() + "AutoConfig.dat";

uint32_t Word(const std::string& bytes, size_t offset) {
  uint32_t word = 0;
  // Builds the word from the highest byte down, so the first byte in the text ends up lowest: 0C
  // 01 00 00 gives 0x10C, or 268. The cast to uint8_t keeps a byte of 0x80 or more from being
  // sign-extended over the other bits. The caller must know that offset + 3 lies inside the text.
  for (int i = 3; i >= 0; --i) word = word << 8 | static_cast<uint8_t>(bytes[offset + i]);
  return word;
}

// The plain bytes of every record of `path`, deciphered with `key`.
std::vector<std::string> ReadRecords(MemoryPlatform& memory, const std::string& path,
                                     const char* key) {
  BlowfishCipher cipher;
  cipher.SetKey(key);
  CipherRecords records(memory, cipher);
  records.OpenRecords(path);
  std::vector<std::string> plains;
  std::vector<uint8_t> buffer(4096);
  uint32_t length = 0;
  // The loop ends at the first false result and does not tell the end of the file from a failed
  // read, which is why the tests check the record count before they index into the result.
  while (records.ReadRecord(buffer.data(), buffer.size(), &length)) {
    plains.emplace_back(reinterpret_cast<const char*>(buffer.data()), length);
  }
  records.CloseRecords();
  return plains;
}

AutoActionSettings Settings(int32_t auto_start, int32_t action, int32_t reload,
                            std::vector<std::string> texts) {
  AutoActionSettings settings;
  settings.auto_start = auto_start;
  settings.automatic_action = action;
  settings.reload_detections = reload;
  // The texts are taken by position without a check, so a caller has to pass five of them, empty
  // ones included.
  settings.quarantine_name_prefix = texts[0];
  settings.startup_data_folder = texts[1];
  settings.quarantine_folder = texts[2];
  settings.fourth_text = texts[3];
  settings.stored_key_text = texts[4];
  return settings;
}

TEST(SettingsFile, SixRecordsInTheDocumentedLayout) {
  const struct {
    const char* label;
    int32_t numbers[3];
    std::vector<std::string> texts;
  } cases[] = {
      {"report, four texts", {0, 1, 0},
       {"qrt_", "C:\\Start", "C:\\Quarantine", "fourth", keys::kStoredKeyText}},
      {"negative and large numbers", {-7, 2, 1}, {"a", "bc", "def", "ghij", "k"}},
      {"empty texts", {0, 0, 0}, {"", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    // A fresh platform per case keeps one case's file out of the next.
    MemoryPlatform memory;
    memory.MakeFolder("data");
    ASSERT_EQ(SettingsFile(memory).Save(
                  kPath, Settings(c.numbers[0], c.numbers[1], c.numbers[2], c.texts)),
              platform::kOk)
        << c.label;
    const std::vector<std::string> records = ReadRecords(memory, kPath, keys::kSettingsKey);
    ASSERT_EQ(records.size(), 6u) << c.label;
    ASSERT_EQ(records[0].size(), 12u) << c.label;
    for (int i = 0; i < 3; ++i) {
      // Word returns the raw bits and the cast brings the sign back: -7 is stored as FFFFFFF9.
      EXPECT_EQ(static_cast<int32_t>(Word(records[0], 4 * i)), c.numbers[i])
          << c.label << ": number " << i;
    }
    for (size_t i = 0; i < 5; ++i) {
      const std::string& record = records[i + 1];
      // A text record is a four-byte length followed by the text, so an empty text still makes a
      // record of four bytes.
      ASSERT_EQ(record.size(), 4 + c.texts[i].size()) << c.label << ": text " << i;
      EXPECT_EQ(Word(record, 0), c.texts[i].size()) << c.label << ": text " << i;
      EXPECT_EQ(record.substr(4), c.texts[i]) << c.label << ": text " << i;
    }
  }
}

TEST(SettingsFile, TheRecordsAreEnciphered) {
  MemoryPlatform memory;
  memory.MakeFolder("data");
  ASSERT_EQ(SettingsFile(memory).Save(
                kPath, Settings(0, 1, 0, {"prefix text", "startup text", "folder text", "f", "k"})),
            platform::kOk);
  const std::string file = *memory.GetFile(kPath);
  // The one-letter texts "f" and "k" are left out of the search, because a single letter can turn
  // up in enciphered bytes by chance.
  for (const char* text : {"prefix text", "startup text", "folder text"}) {
    EXPECT_EQ(file.find(text), std::string::npos) << text;
  }
  // Another key deciphers the same framing to other bytes.
  const std::vector<std::string> records = ReadRecords(memory, kPath, keys::kListKey);
  // Six records come out even under the wrong key, so the record boundaries do not depend on the
  // key.
  ASSERT_EQ(records.size(), 6u);
  EXPECT_NE(records[1].substr(4), "prefix text");
}

TEST(SettingsFile, ATextIsStoredWithAtMost508Bytes) {
  MemoryPlatform memory;
  memory.MakeFolder("data");
  // 600 bytes is over the limit, so the record must come out as 4 + 508 = 512 bytes, with the
  // shortened length in its first word.
  const std::string long_text(600, 'x');
  const AutoActionSettings settings = Settings(0, 1, 0, {long_text, "", "", "", ""});
  ASSERT_EQ(SettingsFile(memory).Save(kPath, settings), platform::kOk);
  const std::vector<std::string> records = ReadRecords(memory, kPath, keys::kSettingsKey);
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[1].size(), SettingsFile::kMaxRecordLength);
  EXPECT_EQ(Word(records[1], 0), SettingsFile::kMaxTextLength);
  EXPECT_EQ(records[1].substr(4), std::string(508, 'x'));
  // The shortening applies to what is written; the caller's own settings keep the full text.
  EXPECT_EQ(settings.quarantine_name_prefix.size(), 600u);
}

TEST(SettingsFile, ASaveReplacesTheWholeFile) {
  MemoryPlatform memory;
  memory.MakeFolder("data");
  // The first save has the longer prefix, so bytes left over from it would show up after the
  // second.
  ASSERT_EQ(SettingsFile(memory).Save(kPath, Settings(1, 1, 1, {"long prefix", "", "", "", ""})),
            platform::kOk);
  ASSERT_EQ(SettingsFile(memory).Save(kPath, Settings(0, 2, 0, {"p", "", "", "", ""})),
            platform::kOk);
  const std::vector<std::string> records = ReadRecords(memory, kPath, keys::kSettingsKey);
  ASSERT_EQ(records.size(), 6u);
  // Offset 4 is the second number of the first record, the automatic action, which went from 1 to
  // 2.
  EXPECT_EQ(Word(records[0], 4), 2u);
  EXPECT_EQ(records[1].substr(4), "p");
}

TEST(SettingsFile, AMissingFolderIsReportedAndNothingIsWritten) {
  // No MakeFolder here: the missing folder is the case under test.
  MemoryPlatform memory;
  EXPECT_EQ(SettingsFile(memory).Save(kPath, Settings(0, 1, 0, {"", "", "", "", ""})),
            platform::kPathNotFound);
  EXPECT_TRUE(memory.Files().empty());
}

}  // namespace
}  // namespace vellum

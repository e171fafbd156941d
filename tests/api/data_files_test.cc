// The engine's own data files as a host sees them through the library: the
// trust file, the settings file and the detection list files, in the
// engine's data folder. (What needs loaded definitions, such as trusting a
// threat by its name, is tested on the core classes.)
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/api/api_fixture.h"
#include "vellum/vellum.h"

namespace vellum::test {
namespace {

namespace fs = std::filesystem;

// Nullopt means the file could not be opened, while an empty file gives "". A comparison with ""
// therefore also proves that the file exists.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The stream closes on return, so an engine call made next finds the
// bytes in the file.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A BSTR as 8-bit text (the tests use ASCII only); the BSTR is freed.
std::string Take(unsigned short* text) {
  std::string result;
  // The length is the BSTR's own, not the distance to a terminator, so a zero inside the text
  // would show up in the result instead of cutting it.
  const unsigned int length = SysStringLen(text);
  for (unsigned int i = 0; i < length; ++i) result += static_cast<char>(text[i]);
  SysFreeString(text);
  return result;
}

// What GetAutoAction hands back, with the texts copied out of their BSTRs so that a test has
// nothing to free.
struct AutoAction {
  vellum_long numbers[3];
  std::string texts[5];
};

// Checks with EXPECT rather than ASSERT because a fatal assertion cannot be used in a function
// that returns a value. After a failed check the result still comes back, with zeros and empty
// texts where nothing was filled in.
AutoAction ReadAutoAction() {
  AutoAction got{};
  // Starting from null lets the loop below tell a text the engine never set from an empty one,
  // which must still be a BSTR.
  unsigned short* texts[5] = {};
  EXPECT_EQ(GetAutoAction(&got.numbers[0], &got.numbers[1], &got.numbers[2], &texts[0],
                          &texts[1], &texts[2], &texts[3], &texts[4]),
            VELLUM_OK);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NE(texts[i], nullptr) << "text " << i;
    if (texts[i] != nullptr) got.texts[i] = Take(texts[i]);
  }
  return got;
}

// The size of a settings file holding these texts: one record of 12 plain
// bytes, then one of 4 + n per text, each padded to whole 8-byte blocks
// after its 8 bytes of lengths.
uint64_t SettingsFileSize(const std::vector<std::string>& texts) {
  // The division rounds up to whole blocks: 12 plain bytes take 16, so the record is 8 + 16 = 24.
  // An empty text has 4 plain bytes, takes 8 and gives 16.
  auto record = [](uint64_t plain) { return 8 + (plain + 7) / 8 * 8; };
  uint64_t size = record(12);
  for (const std::string& text : texts) size += record(4 + text.size());
  return size;
}

class DataFilesTest : public EngineTest {
 protected:
  std::string InFolder(const std::string& name) const { return folder_ + "/" + name; }
};

TEST_F(DataFilesTest, SetAutoActionRoundTripsWithTheBuiltInFifthText) {
  Create();
  char prefix[] = "qrt_", startup[] = "/start", quarantine[] = "/quarantine",
       fourth[] = "fourth", fifth[] = "the host's own fifth text";
  ASSERT_EQ(SetAutoAction(0, 1, 0, prefix, startup, quarantine, fourth, fifth), VELLUM_OK);
  const AutoAction got = ReadAutoAction();
  EXPECT_EQ(got.numbers[0], 0);
  EXPECT_EQ(got.numbers[1], 1);
  EXPECT_EQ(got.numbers[2], 0);
  EXPECT_EQ(got.texts[0], "qrt_");
  EXPECT_EQ(got.texts[1], "/start");
  EXPECT_EQ(got.texts[2], "/quarantine");
  EXPECT_EQ(got.texts[3], "fourth");
  // The fifth text is the engine's own: 41 letters and digits, whatever the
  // host passed, the same every time.
  const std::string built_in = got.texts[4];
  EXPECT_EQ(built_in.size(), 41u);
  for (char c : built_in) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << built_in;
  char other_fifth[] = "another";
  // Changes the three numbers and the fifth text only, so a built-in text that depended on one of
  // them would differ below.
  ASSERT_EQ(SetAutoAction(2, 0, 1, prefix, startup, quarantine, fourth, other_fifth), VELLUM_OK);
  const AutoAction again = ReadAutoAction();
  EXPECT_EQ(again.numbers[0], 2);
  EXPECT_EQ(again.numbers[1], 0);
  EXPECT_EQ(again.numbers[2], 1);
  EXPECT_EQ(again.texts[4], built_in);
}

// A null text must come back as an empty BSTR, not as null: ReadAutoAction fails on a null one.
TEST_F(DataFilesTest, SetAutoActionStoresNullTextsAsEmpty) {
  Create();
  ASSERT_EQ(SetAutoAction(1, 2, 1, nullptr, nullptr, nullptr, nullptr, nullptr), VELLUM_OK);
  const AutoAction got = ReadAutoAction();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got.texts[i], "") << "text " << i;
  EXPECT_EQ(got.texts[4].size(), 41u);
}

TEST_F(DataFilesTest, SetAutoActionWritesTheSettingsFileIntoTheDataFolder) {
  Create();
  char a[] = "prefix", b[] = "", c[] = "/q", d[] = "four", e[] = "ignored";
  ASSERT_EQ(SetAutoAction(0, 1, 0, a, b, c, d, e), VELLUM_OK);
  const std::string path = InFolder("AutoConfig.dat");
  ASSERT_TRUE(fs::exists(path));
  const std::string built_in = ReadAutoAction().texts[4];
  // With the built-in text at 41 characters this is 24 + 24 + 16 + 16 + 16 + 56 = 152 bytes.
  EXPECT_EQ(fs::file_size(path), SettingsFileSize({"prefix", "", "/q", "four", built_in}));
  // A second call replaces the file; the texts do not show in it.
  char longer[] = "a much longer quarantine name prefix";
  ASSERT_EQ(SetAutoAction(0, 1, 0, longer, b, c, d, e), VELLUM_OK);
  // The first text grows from 6 to 36 characters, its record from 24 to 48 bytes, and the file
  // from 152 to 176.
  EXPECT_EQ(fs::file_size(path), SettingsFileSize({longer, "", "/q", "four", built_in}));
  EXPECT_EQ(ReadFile(path)->find("much longer"), std::string::npos);
  // No file may stay behind under the temporary name once the call has returned.
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(DataFilesTest, SetAutoActionAnswers0WhenTheFileCannotBeWritten) {
  Create();
  // Without its data folder the engine has nowhere to write the settings, yet the call must still
  // succeed.
  fs::remove_all(folder_);
  char text[] = "x";
  EXPECT_EQ(SetAutoAction(0, 2, 0, text, text, text, text, text), VELLUM_OK);
  EXPECT_EQ(ReadAutoAction().numbers[1], 2);  // kept in memory
  // The failed write must not bring the folder back either.
  EXPECT_FALSE(fs::exists(folder_));
  fs::create_directory(folder_);  // for the fixture's clean-up
}

TEST_F(DataFilesTest, TrustWithoutDefinitions) {
  Create();
  const std::string trust_file = InFolder("TRUSTED.DAT");
  // The buffer and the length hold marks that are shared by all four cases, so a call that writes
  // to either is noticed at once.
  char buffer[64] = "untouched";
  vellum_long length = 77;
  const struct {
    const char* label;
    vellum_long (*call)(char* buffer, vellum_long* length);
    vellum_long expected;
  } cases[] = {
      {"AddTrust", [](char*, vellum_long*) { return AddTrust("Alpha"); }, VELLUM_TRUST_UNKNOWN},
      {"RemoveTrust", [](char*, vellum_long*) { return RemoveTrust("Alpha"); },
       VELLUM_TRUST_UNKNOWN},
      {"GetTrustedFirst", [](char* b, vellum_long* l) { return GetTrustedFirst(l, b); },
       VELLUM_QUERY_NONE},
      {"GetTrustedNext", [](char* b, vellum_long* l) { return GetTrustedNext(l, b); },
       VELLUM_QUERY_NONE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(buffer, &length), c.expected) << c.label;
    EXPECT_FALSE(fs::exists(trust_file)) << c.label << ": no trust file";
    EXPECT_STREQ(buffer, "untouched") << c.label;
    EXPECT_EQ(length, 77) << c.label;
  }
  EXPECT_EQ(GetError(), 0);  // no reload happened
}

TEST_F(DataFilesTest, RemoveAllTrustsLeavesAnEmptyTrustFile) {
  Create();
  const std::string trust_file = InFolder("TRUSTED.DAT");
  // Two trusted ids, 4 and 9, as little-endian 32-bit numbers. The size is passed because the text
  // holds zero bytes and would otherwise end after the first byte.
  WriteFile(trust_file, std::string("\x04\x00\x00\x00\x09\x00\x00\x00", 8));
  EXPECT_EQ(RemoveAllTrusts(), VELLUM_TRUST_OK);
  EXPECT_EQ(ReadFile(trust_file), "");
  EXPECT_EQ(RemoveTrust("Alpha"), VELLUM_TRUST_UNKNOWN);
  // Clearing a list that is already empty succeeds too, and leaves the empty file in place.
  EXPECT_EQ(RemoveAllTrusts(), VELLUM_TRUST_OK);
  EXPECT_EQ(ReadFile(trust_file), "");
  char buffer[64];
  vellum_long length = 0;
  EXPECT_EQ(GetTrustedFirst(&length, buffer), VELLUM_QUERY_NONE);
}

TEST_F(DataFilesTest, SavingTheEmptyDetectionListGivesAnEmptyFile) {
  // The folder has no definitions file, so this load fails, but a failed load also ends in the
  // ready state, which is what the test needs.
  CreateAndLoad();
  const std::string path = InFolder("saved.dat");
  // Old bytes are put there first, so that an empty file afterwards shows the save replaced them
  // rather than did nothing.
  WriteFile(path, "old content");
  EXPECT_EQ(SaveSpywareList(path.c_str()), 1);
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_EQ(LoadSpywareList(path.c_str()), 1);
  EXPECT_EQ(GetSpywareDetected(), 0);
  EXPECT_EQ(GetSpywareFirst(), VELLUM_QUERY_NONE);
}

TEST_F(DataFilesTest, ListFilesThatCannotBeWrittenOrRead) {
  CreateAndLoad();
  const std::string missing_folder = InFolder("no/such/folder");
  const std::string garbage = InFolder("garbage.dat");
  // Eight bytes followed by only the five of "short", 13 in all; the size is given because of the
  // zero bytes.
  WriteFile(garbage, std::string("\x10\x00\x00\x00\x0c\x00\x00\x00short", 13));
  const struct {
    const char* label;
    vellum_long (*call)(const char*);
    std::string path;
  } cases[] = {
      {"save into a missing folder", SaveSpywareList, missing_folder + "/list.dat"},
      {"load a missing file", LoadSpywareList, InFolder("missing.dat")},
      {"load from a missing folder", LoadSpywareList, missing_folder + "/list.dat"},
      {"load a file cut short", LoadSpywareList, garbage},
      {"load a folder", LoadSpywareList, folder_},
  };
  for (const auto& c : cases) {
    // The answer is 1 even when the file cannot be used, so a host cannot learn of the failure
    // from it. The checks below look at the folder and the list instead.
    EXPECT_EQ(c.call(c.path.c_str()), 1) << c.label;
    // "no" is the topmost missing folder, so its absence shows that no part of the path was
    // created.
    EXPECT_FALSE(fs::exists(InFolder("no"))) << c.label << ": nothing written";
    EXPECT_EQ(GetSpywareDetected(), 0) << c.label;
  }
  EXPECT_EQ(IsIdle(), VELLUM_IDLE);
}

TEST_F(DataFilesTest, ListFilesInAnyState) {
  Create();  // state 1: no definitions loaded
  const std::string path = InFolder("state1.dat");
  EXPECT_EQ(SaveSpywareList(path.c_str()), 1);
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_EQ(LoadSpywareList(path.c_str()), 1);
}

TEST_F(DataFilesTest, DisposalSavesTheDetectionsWhenReloadIs1) {
  // Only exactly 1 asks for the save; 2 and -1 count as no, like 0.
  const struct {
    vellum_long reload;
    bool saved;
  } cases[] = {{0, false}, {1, true}, {2, false}, {-1, false}};
  for (const auto& c : cases) {
    Create();
    const std::string path = InFolder("spyware.dat");
    // Each case uses the same folder. Without this, the file saved by the case with 1 would still
    // be there for the case with 2 and make it fail.
    fs::remove(path);
    ASSERT_EQ(SetAutoAction(0, 0, c.reload, nullptr, nullptr, nullptr, nullptr, nullptr),
              VELLUM_OK);
    ASSERT_EQ(DisposeScanEngine(), VELLUM_OK) << "reload " << c.reload;
    EXPECT_EQ(fs::exists(path), c.saved) << "reload " << c.reload;
    if (c.saved) {
      // An empty list still produces a file, of zero bytes.
      EXPECT_EQ(fs::file_size(path), 0u) << "no detections";
    }
  }
}

TEST_F(DataFilesTest, GetSpywareAutoStatusWithoutACurrentDetection) {
  Create();
  // The query answers OK without a current detection but leaves the status alone, so the 77 must
  // survive both calls. A host has to set its variable beforehand to notice this.
  vellum_long status = 77;
  EXPECT_EQ(GetSpywareAutoStatus(&status), VELLUM_QUERY_OK) << "state 1";
  EXPECT_EQ(status, 77) << "state 1";
  // CreateAndLoad creates an engine of its own, so the first one is disposed of here.
  DisposeScanEngine();
  CreateAndLoad();
  EXPECT_EQ(GetSpywareAutoStatus(&status), VELLUM_QUERY_OK) << "ready, no detection";
  EXPECT_EQ(status, 77) << "ready, no detection";
}

}  // namespace
}  // namespace vellum::test

// A definitions load as a host sees it: definitions files copied into the
// data folder from tests/data/loader, LoadDat, then what the engine reports
// (GetError, IsIdle, the status events, the version and date through
// SCommand, the trusted threats by name) and what it leaves in the folder.
//
// The files: "Vod.DAT" at version 2005.01.0123 (date 03/2005; threats 12
// Foo, 13 Bar, 14 Baz), the deltas "2005.01.0124" (adds threat 15 Qux) and
// "2005.01.0125" (removes threat 14), and "rewritten.0125", the "Vod.DAT"
// that a load of the three leaves. The core test DefinitionsLoaderFixtures
// makes them and checks that they stay what the writer makes.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/api/api_fixture.h"

#ifndef VELLUM_TEST_DATA
#error "VELLUM_TEST_DATA names the tests/data folder"
#endif

namespace vellum::test {
namespace {

using Names = std::vector<std::string>;

constexpr char kFile[] = "Vod.DAT";
constexpr char kDelta124[] = "2005.01.0124";
constexpr char kDelta125[] = "2005.01.0125";

std::string Fixture(const std::string& name) {
  const std::string path = std::string(VELLUM_TEST_DATA) + "/loader/" + name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

std::string TrustFile(std::initializer_list<int32_t> ids) {
  std::string bytes;
  for (int32_t id : ids) {
    for (int shift = 0; shift < 32; shift += 8)
      bytes += static_cast<char>((id >> shift) & 0xFF);
  }
  return bytes;
}

class DefinitionsLoad : public EngineTest {
 protected:
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << name;
  }
  void Copy(const std::string& fixture, const std::string& as) const {
    Put(as, Fixture(fixture));
  }
  void Copy(const std::string& fixture) const { Copy(fixture, fixture); }
  std::optional<std::string> Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    if (!in.good()) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)),
                       std::istreambuf_iterator<char>());
  }
  // The files in the data folder, sorted (the emulated registry's folder
  // left out).
  Names Files() const {
    Names names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Creates the engine over `folder`, registers the status log and runs one
  // load to its end.
  void LoadIn(const std::string& folder, vellum_long mode) {
    ASSERT_EQ(CreateScanEngine(folder.c_str(), 0, 3, 0), VELLUM_OK);
    RegisterStatusEvent(&StatusLog::Record);
    ASSERT_EQ(LoadDat(mode, 0), VELLUM_OK);
    ASSERT_TRUE(WaitIdle());
  }
  void Load(vellum_long mode = 0) { LoadIn(folder_, mode); }
  // The status events of the load, once the engine is gone (its disposal
  // waits for the loader, so every event has been raised).
  std::vector<vellum_long> StatusesAfterDisposal() {
    EXPECT_EQ(DisposeScanEngine(), VELLUM_OK);
    return StatusLog::Get().Codes();
  }
  static std::string Text(const char* command) {
    vellum_long length = -1;
    char buffer[14];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(SCommand(command, &length, buffer), VELLUM_OK) << command;
    EXPECT_EQ(length, static_cast<vellum_long>(strnlen(buffer, sizeof buffer)))
        << command;
    return std::string(buffer, strnlen(buffer, sizeof buffer));
  }
  // The trusted threats' names, by GetTrustedFirst and GetTrustedNext.
  static Names Trusted() {
    Names names;
    char buffer[256];
    vellum_long length = 0;
    for (vellum_long found = GetTrustedFirst(&length, buffer); found == VELLUM_QUERY_OK;
         found = GetTrustedNext(&length, buffer)) {
      names.emplace_back(buffer, static_cast<size_t>(length));
    }
    return names;
  }
};

TEST_F(DefinitionsLoad, AFullFileGivesItsVersionAndDate) {
  Copy(kFile);
  Load();
  EXPECT_EQ(IsIdle(), VELLUM_IDLE);
  EXPECT_EQ(GetError(), 0);
  EXPECT_EQ(Text("DEFVERSION"), "2005.01.0123");
  EXPECT_EQ(Text("DEFDATE"), "03/2005");
  EXPECT_EQ(Files(), Names{kFile});
  EXPECT_EQ(Get(kFile), Fixture(kFile));  // nothing applied, nothing rewritten
  EXPECT_EQ(StatusesAfterDisposal(),
            (std::vector<vellum_long>{VELLUM_STATUS_LOAD_STARTED, VELLUM_STATUS_ENDED}));
}

TEST_F(DefinitionsLoad, TheDeltaChainLeavesOnlyTheNewFile) {
  Copy(kFile);
  Copy(kDelta124);
  Copy(kDelta125);
  // 14 is removed by 0125, 15 added by 0124.
  Put("TRUSTED.DAT", TrustFile({14, 15}));
  Load();
  EXPECT_EQ(GetError(), 0);
  EXPECT_EQ(Text("DEFVERSION"), "2005.01.0125");
  EXPECT_EQ(Text("DEFDATE"), "05/2005");
  EXPECT_EQ(Trusted(), (Names{"Unknown", "Qux"}));
  // The deltas are deleted, no backup or temporary file is left, and the
  // new file is the merged definitions at 0125.
  EXPECT_EQ(Files(), (Names{"TRUSTED.DAT", kFile}));
  EXPECT_EQ(Get(kFile), Fixture("rewritten.0125"));
  EXPECT_EQ(StatusesAfterDisposal(),
            (std::vector<vellum_long>{VELLUM_STATUS_LOAD_STARTED, VELLUM_STATUS_ENDED}));
}

TEST_F(DefinitionsLoad, AGapInTheChainAppliesNothing) {
  Copy(kFile);
  Copy(kDelta125);
  Load();
  EXPECT_EQ(GetError(), 0);
  EXPECT_EQ(Text("DEFVERSION"), "2005.01.0123");
  EXPECT_EQ(Files(), (Names{kDelta125, kFile}));
  EXPECT_EQ(Get(kFile), Fixture(kFile));
  EXPECT_EQ(Get(kDelta125), Fixture(kDelta125));
}

TEST_F(DefinitionsLoad, HeaderOnlyLoadReadsTheVersionAndAppliesNothing) {
  Copy(kFile);
  Copy(kDelta124);
  Put("TRUSTED.DAT", TrustFile({13}));
  Load(99);
  EXPECT_EQ(GetError(), 0);
  EXPECT_EQ(Text("DEFVERSION"), "2005.01.0123");
  EXPECT_EQ(Text("DEFDATE"), "03/2005");
  EXPECT_EQ(Trusted(), Names{});  // the trust list is not loaded
  EXPECT_EQ(Files(), (Names{kDelta124, "TRUSTED.DAT", kFile}));
  EXPECT_EQ(Get(kFile), Fixture(kFile));
  // A header-only load raises no "ended" status.
  EXPECT_EQ(StatusesAfterDisposal(),
            std::vector<vellum_long>{VELLUM_STATUS_LOAD_STARTED});
}

TEST_F(DefinitionsLoad, TrustedThreatsAreNamedFromTheLoadedDefinitions) {
  Copy(kFile);
  Put("TRUSTED.DAT", TrustFile({13, 99}));
  Load();
  EXPECT_EQ(Trusted(), (Names{"Bar", "Unknown"}));
  EXPECT_EQ(GetError(), 0);
}

TEST_F(DefinitionsLoad, ALeftOverBackupIsPutBackBeforeTheLoad) {
  Copy(kFile, "Vod.DAT.BKP");
  Load();
  EXPECT_EQ(GetError(), 0);
  EXPECT_EQ(Text("DEFVERSION"), "2005.01.0123");
  EXPECT_EQ(Files(), Names{kFile});
  EXPECT_EQ(Get(kFile), Fixture(kFile));
}

TEST_F(DefinitionsLoad, AFailedLoadReportsTheErrorWordAndEndsIdle) {
  const std::string whole = Fixture(kFile);
  const struct {
    const char* what;
    std::optional<std::string> file;  // "Vod.DAT", if any
    std::string folder;
  } cases[] = {
      {"no Vod.DAT", std::nullopt, folder_},
      {"Vod.DAT cut short", whole.substr(0, whole.size() / 2), folder_},
      {"Vod.DAT empty", "", folder_},
      {"no data folder", whole, folder_ + "/missing"},
  };
  for (const auto& c : cases) {
    StatusLog::Get().Clear();
    std::filesystem::remove(Path(kFile));
    if (c.file) Put(kFile, *c.file);
    Copy(kDelta124);
    Put("TRUSTED.DAT", TrustFile({13}));
    const Names files = Files();
    LoadIn(c.folder, 0);
    EXPECT_EQ(IsIdle(), VELLUM_IDLE) << c.what;  // state 3 all the same
    EXPECT_EQ(GetError(), VELLUM_LOAD_ERROR_READ) << c.what;
    // No version is taken from a file that was not loaded.
    EXPECT_EQ(Text("DEFVERSION"), "") << c.what;
    EXPECT_EQ(Trusted(), Names{}) << c.what;
    EXPECT_EQ(Files(), files) << c.what;
    EXPECT_EQ(StatusesAfterDisposal(),
              std::vector<vellum_long>{VELLUM_STATUS_LOAD_STARTED})
        << c.what;
  }
}

// Where the last record of a definitions file starts (its final end
// marker): the framing's lengths are plain, 1 byte for the three header
// records and 2 bytes after them.
size_t LastRecordStart(const std::string& bytes) {
  size_t at = 0;
  size_t last = 0;
  for (int record = 0; at < bytes.size(); ++record) {
    last = at;
    const size_t length = record < 3
                              ? 1 + static_cast<unsigned char>(bytes[at])
                              : 2 + (static_cast<unsigned char>(bytes[at]) |
                                     static_cast<unsigned char>(bytes[at + 1]) << 8);
    at += length;
  }
  EXPECT_EQ(at, bytes.size());
  return last;
}

// The fixture's "Vod.DAT" ends with its Threats section; its Inclusions
// section, long before, has the rule of threat 12 for "evil.exe" of 100 or
// 200 bytes in a folder "system32".
TEST_F(DefinitionsLoad, ACutVodDatIsNotLoadedAndItsRulesAreNotUsed) {
  const std::string whole = Fixture(kFile);
  std::filesystem::create_directory(Path("system32"));
  const std::string target = Path("system32/evil.exe");
  Put("system32/evil.exe", std::string(200, 'x'));
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"without its final end marker", whole.substr(0, LastRecordStart(whole))},
      {"one byte short", whole.substr(0, whole.size() - 1)},
      {"with a stray byte after it", whole + '\x08'},
  };
  for (const auto& c : cases) {
    StatusLog::Get().Clear();
    Put(kFile, c.bytes);
    Copy(kDelta124);
    LoadIn(folder_, 0);
    EXPECT_EQ(GetError(), VELLUM_LOAD_ERROR_READ) << c.what;
    EXPECT_EQ(Text("DEFVERSION"), "") << c.what;
    EXPECT_EQ(Text("DEFDATE"), "") << c.what;
    EXPECT_EQ(FileCheck(0, target.c_str(), 0), VELLUM_CHECK_NOT_FOUND) << c.what;
    // Nothing applied, rewritten or deleted.
    EXPECT_EQ(Get(kFile), c.bytes) << c.what;
    EXPECT_EQ(Get(kDelta124), Fixture(kDelta124)) << c.what;
    EXPECT_EQ(StatusesAfterDisposal(),
              std::vector<vellum_long>{VELLUM_STATUS_LOAD_STARTED})
        << c.what;
  }
  // The whole file loads, and its rule finds the file.
  StatusLog::Get().Clear();
  Put(kFile, whole);
  std::filesystem::remove(Path(kDelta124));
  LoadIn(folder_, 0);
  EXPECT_EQ(GetError(), 0);
  EXPECT_EQ(Text("DEFVERSION"), "2005.01.0123");
  EXPECT_EQ(FileCheck(0, target.c_str(), 0), VELLUM_CHECK_FOUND);
}

TEST_F(DefinitionsLoad, ACutDeltaStaysUntilItIsWhole) {
  const std::string delta = Fixture(kDelta124);
  const std::string cut = delta.substr(0, LastRecordStart(delta));
  Copy(kFile);
  Put(kDelta124, cut);
  Copy(kDelta125);
  Load();
  EXPECT_EQ(GetError(), 0);
  EXPECT_EQ(Text("DEFVERSION"), "2005.01.0123");
  EXPECT_EQ(Text("DEFDATE"), "03/2005");
  // Neither the cut delta nor the one after it is applied or deleted.
  EXPECT_EQ(Files(), (Names{kDelta124, kDelta125, kFile}));
  EXPECT_EQ(Get(kFile), Fixture(kFile));
  EXPECT_EQ(Get(kDelta124), cut);

  // Whole again, it is applied by the next load, with the one after it.
  Put(kDelta124, delta);
  ASSERT_EQ(UnloadDat(), VELLUM_OK);
  ASSERT_EQ(LoadDat(0, 0), VELLUM_OK);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(GetError(), 0);
  EXPECT_EQ(Text("DEFVERSION"), "2005.01.0125");
  EXPECT_EQ(Files(), Names{kFile});
  EXPECT_EQ(Get(kFile), Fixture("rewritten.0125"));
}

}  // namespace
}  // namespace vellum::test

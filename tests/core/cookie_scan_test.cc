// The cookie scan over the in-memory platform: which files are looked at,
// the match after the first character, one detection per matching entry,
// trust, and the item delay after every entry compared.
#include "scan/cookie_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "engine/scan_engine.h"
#include "platform/testing/memory_platform.h"
#include "remedy/file_action_hooks.h"
#include "remedy/file_actions.h"
#include "remedy/remedy_codes.h"
#include "scan/scan_launcher.h"
#include "support/ready_engine.h"

namespace vellum {
namespace {

using platform::testing::MemoryPlatform;

// Guards g_events while the callbacks write to it. The tests read the vector without the lock, and
// only after Scan() has seen the engine return to kStateReady.
std::mutex g_mutex;
// The callbacks are registered as plain function pointers and cannot reach the fixture, so events
// are kept here. The vector outlives each test, which is why SetUp clears it.
std::vector<std::string> g_events;

// Cuts each UTF-16 unit to one char, which is exact for ASCII text such as the names used here.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}
void OnScanning(char16_t* item) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_events.push_back("scan " + Narrow(item));
}
void OnDiscovery(int32_t* code, char16_t* item) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_events.push_back("found " + std::to_string(*code) + " " + Narrow(item));
}

// The extension counts in all-lower or all-upper case but not mixed, and only at the end of the
// name. The plain name "txt" passes, so no dot is needed before it.
TEST(CookieScan, FileNamesAndMatches) {
  const struct {
    const char* name;
    bool passes;
  } names[] = {{"user@ads.txt", true}, {"user@ads.TXT", true}, {"user@ads.Txt", false},
               {"txt", true},          {"a.txt.bak", false},   {"user@ads", false}};
  for (const auto& c : names) EXPECT_EQ(IsCookieFileName(c.name), c.passes) << c.name;
  const struct {
    const char* text;
    const char* rule;
    bool matches;
  } matches[] = {{"USER@ADS.TXT", "ADS", true},
                 {"ADS@USER.TXT", "ADS", false},  // only at the very start
                 {"ADS@ADS.TXT", "ADS", true},    // again after the start
                 {"USER@X.TXT", "ADS", false}};
  for (const auto& c : matches) {
    EXPECT_EQ(CookieRuleMatches(c.text, c.rule), c.matches) << c.text << " / " << c.rule;
  }
}

class CookieScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    // The item delays are added up by the platform, and the tests read the sum back through
    // SleptMilliseconds().
    platform_.SetVirtualSleep(true);
    engine_.OpenDataFolder("data", "key");
    engine_.Tables().ResetTables(DefinitionTableSets::kMainSet);
    TableHandlers handlers(engine_.Tables(), engine_.Header());
    // The ids 5 and 6 come back as the threat ids of the detections, so a test can tell which
    // entry matched.
    handlers.OnIdText(kSectionCookies, kOperationFull, 5, "ads");
    handlers.OnIdText(kSectionCookies, kOperationFull, 6, "track");
    auto folders = std::make_unique<ItemList>();
    folders->AppendText(folder_);
    engine_.CookieFoldersSlot() = std::move(folders);
    engine_.RegisterScanningEvent(&OnScanning);
    engine_.RegisterDiscoveryEvent(&OnDiscovery);
    engine_.SetState(kStateReady);
  }

  // Starts the worker and polls until the engine is ready again, for at most 20 seconds. A failed
  // ASSERT leaves only this helper, not the test that called it.
  void Scan() {
    ASSERT_EQ(LaunchScan(engine_, nullptr, [this] { CookieScanWorker(engine_); }),
              kScanStarted);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (engine_.State() != kStateReady && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(engine_.State(), kStateReady);
  }

  std::string Path(const char* name) const {
    return folder_ + platform::PathSeparator() + name;
  }

  MemoryPlatform platform_;
  // Declared after platform_, because it is built on that object and must be destroyed before it.
  // The last argument is the item delay of 7 ms that the sleep checks multiply.
  ScanEngine engine_{platform_, 3, 7};
  const std::string folder_ = "cookies";
};

TEST_F(CookieScanTest, OnlyQualifyingFilesAreCheckedAndEachMatchIsADetection) {
  platform_.PutFile(Path("user@ads-track.txt"), "cookie");  // both entries
  platform_.PutFile(Path("ads@user.txt"), "cookie");        // only at the start
  platform_.PutFile(Path("user@ads.Txt"), "cookie");        // mixed-case extension
  platform_.PutFile(Path("user@ads2.txt"), "");             // empty
  platform_.MakeFolder(Path("folder@ads.txt"));             // a folder
  Scan();
  const std::string both = Path("user@ads-track.txt");
  // A file gives one scan event however many entries it is compared with, and one found event for
  // each entry that matches. Both lists are sorted before the comparison, so the order in which
  // files are visited does not matter.
  std::vector<std::string> expected = {"scan " + Path("ads@user.txt"), "scan " + both,
                                       "found 7 " + both, "found 7 " + both};
  std::vector<std::string> seen = g_events;
  std::sort(seen.begin(), seen.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(engine_.Detections().Count(), 2);
  std::vector<int32_t> ids;
  for (const ItemRecord& detection : engine_.Detections()) {
    EXPECT_EQ(detection.Name(), "user@ads-track.txt");  // as listed
    EXPECT_EQ(detection.Location(), folder_ + platform::PathSeparator());
    EXPECT_EQ(detection.ObjectKind(), 7);
    // The content "cookie" is 6 bytes long.
    EXPECT_TRUE(detection.Sizes().Contains(6));
    ids.push_back(*detection.ThreatIds().begin());
  }
  // Compared unsorted, so the two detections must also come in the order of the entries, 5 before
  // 6.
  EXPECT_EQ(ids, (std::vector<int32_t>{5, 6}));
  // The item delay (7 ms) after every entry compared: 2 files × 2 entries.
  EXPECT_EQ(platform_.SleptMilliseconds(), 4u * 7u);
}

TEST_F(CookieScanTest, ATrustedEntryGivesNoDetectionButTheDelayIsStillSlept) {
  auto trust = std::make_unique<ItemList>();
  ItemRecord trusted;
  // The trusted record carries the id and the text of the first table entry, "ads".
  trusted.SetType(1);
  trusted.SetId(5);
  trusted.SetName("ads");
  trust->Add(trusted);
  engine_.TrustListSlot() = std::move(trust);
  platform_.PutFile(Path("user@ads.txt"), "cookie");
  Scan();
  EXPECT_EQ(g_events, (std::vector<std::string>{"scan " + Path("user@ads.txt")}));
  EXPECT_EQ(engine_.Detections().Count(), 0);
  // Both entries are compared with the one file, and the trusted match sleeps like the other: 2 ×
  // 7 = 14 ms.
  EXPECT_EQ(platform_.SleptMilliseconds(), 2u * 7u);
}

TEST_F(CookieScanTest, NoCookieFoldersEndsTheScanNormally) {
  engine_.CookieFoldersSlot().reset();
  platform_.PutFile(Path("user@ads.txt"), "cookie");
  Scan();
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(engine_.Detections().Count(), 0);
}

// A cookie file with a lower-case name (as browsers and Wine prefixes write
// them) is removed or quarantined by the automatic action and by the cookie
// actions: the detection names the file that is there, not its upper case.
TEST_F(CookieScanTest, TheCookieActionsActOnTheListedFile) {
  InstallFileActionHooks(engine_);
  test_support::KeyQuarantineCipher(engine_, "quarantine key");
  engine_.Settings().quarantine_folder = "q";
  engine_.Settings().quarantine_name_prefix = "C";
  platform_.MakeFolder("q");
  // The files sealed into the quarantine folder (automatic names follow the
  // tick count, which the item delay moves on).
  const auto sealed_files = [this] {
    std::vector<std::string> sealed;
    for (const std::string& file : platform_.Files()) {
      if (file.rfind(std::string("q") + platform::PathSeparator(), 0) == 0) sealed.push_back(file);
    }
    return sealed;
  };
  // A null act means that the scan itself must have dealt with the file. The two cookie actions
  // run with automatic_action 0, so the file is still there when they are called.
  const struct {
    const char* what;
    int32_t automatic_action;
    int32_t (*act)(ScanEngine&);  // after the scan, on the current detection
    bool sealed;
  } cases[] = {
      {"automatic removal", 2, nullptr, false},
      {"automatic quarantine", 1, nullptr, true},
      {"RemoveCookie", 0, [](ScanEngine& e) { return RemoveCurrentCookie(e); }, false},
      {"QuarantineCookie",
       0,
       [](ScanEngine& e) {
         const std::string to = std::string("q") + platform::PathSeparator() + "C99.qrt";
         return QuarantineCurrentCookie(e, to.c_str());
       },
       true},
  };
  // The cases share one engine and one platform. Old detections and sealed files are removed
  // first, or the counts of 1 below would include those of the case before.
  for (const auto& c : cases) {
    engine_.Detections().Clear();
    for (const std::string& file : sealed_files()) platform_.DeleteFile(file);
    // The name contains "ads" from index 2 and no "track", so exactly one entry matches.
    platform_.PutFile(Path("u@adserver.txt"), "cookie");
    engine_.Settings().automatic_action = c.automatic_action;
    Scan();
    ASSERT_EQ(engine_.Detections().Count(), 1) << c.what;
    const ItemRecord& detection = *engine_.Detections().begin();
    EXPECT_EQ(detection.Name(), "u@adserver.txt") << c.what;
    if (c.act != nullptr) {
      // The cookie actions work on the current detection, so the list is set to its first record
      // before the call.
      ASSERT_TRUE(engine_.Detections().First());
      EXPECT_EQ(c.act(engine_), kActionOk) << c.what;
    }
    EXPECT_FALSE(platform_.Exists(Path("u@adserver.txt"))) << c.what;
    // The cookie file is gone in every case; the number of sealed files is what tells a quarantine
    // from a removal.
    EXPECT_EQ(sealed_files().size(), c.sealed ? 1u : 0u) << c.what;
  }
}

}  // namespace
}  // namespace vellum

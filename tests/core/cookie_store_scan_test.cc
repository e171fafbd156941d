// The cookie scan over the browsers' cookie stores, with the in-memory
// platform's stores: which hosts a cookie-table entry names, one detection
// per matching row naming the store and the row, the stores that cannot be
// read counted as unread with their reason, and rows that no action moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "engine/scan_engine.h"
#include "platform/testing/memory_platform.h"
#include "records/cookie_row_text.h"
#include "records/item_list.h"
#include "remedy/file_action_hooks.h"
#include "remedy/file_actions.h"
#include "remedy/remedy_codes.h"
#include "scan/cookie_scan.h"
#include "scan/scan_launcher.h"
#include "scan/scan_starts.h"
#include "support/ready_engine.h"

namespace vellum {
namespace {

using platform::CookieRow;
using platform::CookieStore;
using platform::CookieStoreKind;
using platform::testing::MemoryPlatform;

// A rule with a dot must be the whole host or follow a dot in it: "mytracker.example" ends with
// the rule, but a "y" stands before it. A rule without a dot must equal one whole label other than
// the last, so "tracker" matches in ".ads.tracker.co.uk" but not in "example.tracker". An empty
// host or an empty rule matches nothing.
TEST(CookieHostMatches, ADomainMatchesItsSubdomainsAndASiteNameAWholeLabel) {
  const struct {
    const char* host;
    const char* rule;
    bool matches;
  } cases[] = {
      {"tracker.example", "TRACKER.EXAMPLE", true},
      {".tracker.example", "TRACKER.EXAMPLE", true},  // a domain cookie
      {"ads.Tracker.Example", "TRACKER.EXAMPLE", true},
      {".a.b.tracker.example", "TRACKER.EXAMPLE", true},
      {"mytracker.example", "TRACKER.EXAMPLE", false},
      {"tracker.example.org", "TRACKER.EXAMPLE", false},
      {"example", "TRACKER.EXAMPLE", false},
      {"tracker.example", "TRACKER", true},  // a site name as cookie files carry it
      {".ads.tracker.co.uk", "TRACKER", true},
      {"mytracker.example", "TRACKER", false},
      {"trackers.example", "TRACKER", false},
      {"tracker", "TRACKER", false},  // the last label alone is no site
      {"example.tracker", "TRACKER", false},
      {"", "TRACKER", false},
      {"tracker.example", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CookieHostMatches(c.host, c.rule), c.matches) << c.host << " / " << c.rule;
  }
}

TEST(CookieRowText, SplitsAtTheFirstThreeBars) {
  // A bar in the profile or the host is written as "?", because it would be taken for a separator
  // when the text is split. The cookie name comes last and keeps its bar. The round trip therefore
  // gives back "a?b" and not "a|b".
  const CookieRowParts parts{"firefox", "a|b", "x|y.example", "id|2"};
  const std::string text = CookieRowText(parts);
  EXPECT_EQ(text, "firefox|a?b|x?y.example|id|2");
  CookieRowParts read;
  ASSERT_TRUE(SplitCookieRowText(text, &read));
  EXPECT_EQ(read, (CookieRowParts{"firefox", "a?b", "x?y.example", "id|2"}));
  // Two bars give only three parts, which is refused.
  EXPECT_FALSE(SplitCookieRowText("firefox|p|host", &read));
}

class CookieStoreScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_.SetVirtualSleep(true);
    engine_.OpenDataFolder("data", "key");
    engine_.Tables().ResetTables(DefinitionTableSets::kMainSet);
    TableHandlers handlers(engine_.Tables(), engine_.Header());
    // The two entries cover both kinds of rule: "tracker.example" has a dot and is matched as a
    // domain, "adnet" has none and is matched as a whole label.
    handlers.OnIdText(kSectionCookies, kOperationFull, 5, "tracker.example");
    handlers.OnIdText(kSectionCookies, kOperationFull, 6, "adnet");
    engine_.SetState(kStateReady);
  }

  // Goes through StartCookieScan, without a cookie folder list, so what is found here comes from
  // the platform's stores. It then polls for the ready state for at most 20 seconds.
  void Scan() {
    ASSERT_EQ(StartCookieScan(engine_), kScanStarted);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (engine_.State() != kStateReady && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(engine_.State(), kStateReady);
  }

  // What the host would read of each detection: location, name, data text,
  // threat id.
  std::vector<std::string> Found() {
    std::vector<std::string> found;
    for (const ItemRecord& detection : engine_.Detections()) {
      // The plus sign marks where the store's path was split into location and name. An unset text
      // shows as nothing, while the threat id is read without a check, so each detection must have
      // at least one.
      found.push_back(std::string(detection.Location().value_or("")) + "+" +
                      std::string(detection.Name().value_or("")) + " " +
                      std::string(detection.DataText().value_or("")) + " #" +
                      std::to_string(*detection.ThreatIds().begin()) + " kind " +
                      std::to_string(detection.ObjectKind()));
    }
    return found;
  }

  std::vector<std::string> Unread() {
    std::vector<std::string> texts;
    // Path(i) answers null past the last entry, and that ends the loop.
    for (size_t i = 0; const std::string* text = engine_.Unread().Path(i); ++i) {
      texts.push_back(*text);
    }
    return texts;
  }

  // The profile name goes into both the profile field and the path, so a test can name the same
  // store again by calling this with the same profile.
  static CookieStore Firefox(const char* profile) {
    return {"firefox", profile, CookieStoreKind::kFirefox,
            std::string("/home/u/.mozilla/firefox/") + profile + "/cookies.sqlite", ""};
  }

  MemoryPlatform platform_;
  ScanEngine engine_{platform_, 3, 7};
};

TEST_F(CookieStoreScanTest, EachMatchingRowOfEachStoreIsOneDetection) {
  platform_.AddCookieStore(Firefox("a.default"),
                           {{".tracker.example", "uid", 0},
                            {"news.example", "session", 0},
                            {"ads.tracker.example", "seen", 0}});
  // "cdn.adnet.net" has the whole label "adnet". In "notadnet.net" the label is longer than the
  // rule, so that row is left out.
  platform_.AddCookieStore(
      {"chromium", "Profile 1", CookieStoreKind::kChromium,
       "/home/u/.config/chromium/Profile 1/Network/Cookies", ""},
      {{"cdn.adnet.net", "x", 0}, {"notadnet.net", "y", 0}});
  Scan();
  // The order is checked too: stores as they were added, and rows as they stand in their store.
  EXPECT_EQ(Found(), (std::vector<std::string>{
                         "/home/u/.mozilla/firefox/a.default/+cookies.sqlite "
                         "firefox|a.default|.tracker.example|uid #5 kind 7",
                         "/home/u/.mozilla/firefox/a.default/+cookies.sqlite "
                         "firefox|a.default|ads.tracker.example|seen #5 kind 7",
                         "/home/u/.config/chromium/Profile 1/Network/+Cookies "
                         "chromium|Profile 1|cdn.adnet.net|x #6 kind 7"}));
  EXPECT_TRUE(Unread().empty());
  // The item delay (7 ms) after every entry compared with a store: 2 × 2.
  EXPECT_EQ(platform_.SleptMilliseconds(), 4u * 7u);
}

TEST_F(CookieStoreScanTest, AStoreThatCannotBeReadIsCountedWithItsReasonAndTheOthersAreRead) {
  platform_.AddCookieStore(Firefox("broken"), {{"tracker.example", "uid", 0}});
  // This store is listed normally and fails when it is read. The hostile one below already carries
  // its refusal when it is listed, so both ways to an unread entry are covered.
  platform_.RefuseCookieStore(Firefox("broken").path, platform::kInvalidData,
                              "is not an SQLite database");
  platform_.AddCookieStore(Firefox("good"), {{"tracker.example", "uid", 0}});
  CookieStore hostile = Firefox("../../etc");
  hostile.path = "/home/u/.mozilla/firefox/profiles.ini";
  hostile.refused = "its profile path leaves the browser's folder or the home folder";
  platform_.AddCookieStore(hostile, {});
  Scan();
  // An entry is the path, a colon and the reason. For the store refused at listing, the profile
  // name is added in brackets after the path.
  EXPECT_EQ(Unread(), (std::vector<std::string>{
                          "/home/u/.mozilla/firefox/broken/cookies.sqlite: is not an SQLite database",
                          "/home/u/.mozilla/firefox/profiles.ini (profile ../../etc): its profile "
                          "path leaves the browser's folder or the home folder"}));
  // The failed store comes before the good one, so this also shows that the scan goes on after a
  // failure.
  ASSERT_EQ(engine_.Detections().Count(), 1);
  EXPECT_EQ(engine_.Detections().begin()->DataText(), "firefox|good|tracker.example|uid");
}

// A row's store is never moved or deleted whole: neither the automatic
// action nor the file actions act on a row (QuarantineCookie seals the rows
// alone: cookie_row_quarantine_test.cc).
TEST_F(CookieStoreScanTest, NoActionMovesOrDeletesTheStoreOfARow) {
  InstallFileActionHooks(engine_);
  test_support::KeyQuarantineCipher(engine_, "quarantine key");
  engine_.Settings().quarantine_folder = "q";
  platform_.MakeFolder("q");
  platform_.MakeFolder("/home/u/.mozilla/firefox/a.default");
  const std::string store = Firefox("a.default").path;
  // The file behind the store is put in place separately from its rows, so that Exists() can show
  // whether an action touched it.
  platform_.PutFile(store, "SQLite format 3");
  platform_.AddCookieStore(Firefox("a.default"), {{"tracker.example", "uid", 0}});
  // The first two cases test the automatic action during the scan, the other two a file action
  // called afterwards on the current detection.
  const struct {
    const char* what;
    int32_t automatic_action;
    int32_t (*act)(ScanEngine&);
  } cases[] = {
      {"automatic removal", 2, nullptr},
      {"automatic quarantine", 1, nullptr},
      {"RemoveFile", 0, [](ScanEngine& e) { return RemoveCurrentFile(e); }},
      {"QuarantineFile", 0, [](ScanEngine& e) { return QuarantineCurrentFile(e, "q/F1.qrt"); }},
  };
  for (const auto& c : cases) {
    engine_.Detections().Clear();
    engine_.Settings().automatic_action = c.automatic_action;
    Scan();
    ASSERT_EQ(engine_.Detections().Count(), 1) << c.what;
    // No automatic action may leave its mark on a row's detection, even with removal or quarantine
    // switched on.
    EXPECT_EQ(engine_.Detections().begin()->AutoStatus(), 0) << c.what;
    if (c.act != nullptr) {
      ASSERT_TRUE(engine_.Detections().First());
      EXPECT_EQ(c.act(engine_), kActionCookieRow) << c.what;
    }
    EXPECT_TRUE(platform_.Exists(store)) << c.what;
    for (const std::string& file : platform_.Files()) {
      // A file below "q/" would give position 0; npos means that the name does not start there.
      // The quarantine folder must stay empty.
      EXPECT_NE(file.rfind("q/", 0), 0u) << c.what << ": " << file;
    }
  }
}

// RemoveCookie of a row's detection deletes that host's and name's rows
// from the store the detection names, and only those; the store's refusal
// (its browser running, a lock, a schema not known) is the answer and the
// rows stay.
TEST_F(CookieStoreScanTest, RemoveCookieDeletesTheRowsOfTheDetectionOrAnswersTheRefusal) {
  // The first and last rows are equal, and both must go. The second shares only the host and the
  // third only the cookie name, so those two must stay.
  const std::vector<CookieRow> rows = {{"tracker.example", "uid", 0},
                                       {"tracker.example", "other", 0},
                                       {"news.example", "uid", 0},
                                       {"tracker.example", "uid", 0}};
  const std::vector<CookieRow> rest = {{"tracker.example", "other", 0}, {"news.example", "uid", 0}};
  const std::string store = Firefox("a.default").path;
  // A case sets either the running browser or a refusal by the store. The expected code for a
  // refusal is the number of the platform error: 32 for a sharing violation, 13 for invalid data.
  const struct {
    const char* what;
    bool running;
    platform::Error refusal;
    int32_t code;
    std::vector<CookieRow> after;
  } cases[] = {
      {"removed", false, platform::kOk, kActionOk, rest},
      {"browser running", true, platform::kOk, kActionBrowserRunning, rows},
      {"locked", false, platform::kSharingViolation, 32, rows},
      {"unknown schema", false, platform::kInvalidData, 13, rows},
  };
  for (const auto& c : cases) {
    // Each case gets its own platform and engine, which hide the fixture's, because a removal
    // changes the rows the next case expects. The item delay is 0 here.
    MemoryPlatform platform;
    ScanEngine engine{platform, 3, 0};
    engine.OpenDataFolder("data", "key");
    engine.Tables().ResetTables(DefinitionTableSets::kMainSet);
    TableHandlers(engine.Tables(), engine.Header())
        .OnIdText(kSectionCookies, kOperationFull, 5, "tracker.example");
    engine.SetState(kStateReady);
    platform.AddCookieStore(Firefox("a.default"), rows);
    // The second store holds the same rows, so a removal that went by host and name alone would
    // show up in it.
    platform.AddCookieStore({"chromium", "Default", CookieStoreKind::kChromium,
                             "/home/u/.config/chromium/Default/Network/Cookies", ""},
                            rows);
    ASSERT_EQ(StartCookieScan(engine), kScanStarted);
    for (int i = 0; i < 20000 && engine.State() != kStateReady; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(engine.State(), kStateReady) << c.what;
    // The obstacles are set only after the scan. A store refused earlier would be counted as
    // unread and would give no detection to act on.
    platform.SetBrowserRunning(store, c.running);
    if (c.refusal != platform::kOk) platform.RefuseCookieStore(store, c.refusal, "refused");
    ASSERT_TRUE(engine.Detections().First()) << c.what;
    // Makes sure that the action below is aimed at the first store, whose rows are compared
    // afterwards.
    ASSERT_EQ(engine.Detections().Current()->DataText(), "firefox|a.default|tracker.example|uid");
    EXPECT_EQ(RemoveCurrentCookie(engine), c.code) << c.what;
    // Lifts the refusal again, since the store could not be read back otherwise.
    platform.RefuseCookieStore(store, platform::kOk, "");
    std::vector<CookieRow> left;
    std::string reason;
    const CookieStore firefox = Firefox("a.default");
    ASSERT_EQ(platform.ReadCookieStore(firefox, &left, &reason), platform::kOk) << c.what;
    EXPECT_EQ(left, c.after) << c.what;
    const CookieStore chromium = {"chromium", "Default", CookieStoreKind::kChromium,
                                      "/home/u/.config/chromium/Default/Network/Cookies", ""};
    ASSERT_EQ(platform.ReadCookieStore(chromium, &left, &reason), platform::kOk);
    EXPECT_EQ(left, rows) << c.what << ": the other store is untouched";
  }
}

// A trusted threat's rows are no detection; the rows of another threat of
// the same store still are.
TEST_F(CookieStoreScanTest, ATrustedThreatsRowsAreNoDetection) {
  auto trust = std::make_unique<ItemList>();
  ItemRecord trusted;
  trusted.SetType(1);
  trusted.SetId(5);
  // The name differs from the table text "tracker.example"; the id 5 is what the trusted record
  // and the entry share.
  trusted.SetName("tracker");
  trust->Add(trusted);
  engine_.TrustListSlot() = std::move(trust);
  platform_.AddCookieStore(Firefox("a.default"),
                           {{".tracker.example", "uid", 0}, {"cdn.adnet.net", "x", 0}});
  Scan();
  EXPECT_EQ(Found(), (std::vector<std::string>{
                         "/home/u/.mozilla/firefox/a.default/+cookies.sqlite "
                         "firefox|a.default|cdn.adnet.net|x #6 kind 7"}));
}

TEST_F(CookieStoreScanTest, ACookieScanEmptiesTheUnreadListWhenItStarts) {
  // The path stands for what an earlier scan left. No store is added, so anything in the list
  // after the scan could only be this path.
  engine_.Unread().Add("/left/over/by/a/directory/scan");
  Scan();
  EXPECT_TRUE(Unread().empty());
  EXPECT_EQ(engine_.Detections().Count(), 0);
}

}  // namespace
}  // namespace vellum

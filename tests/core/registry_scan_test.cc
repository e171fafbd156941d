// The registry scan and RegistryCheck over the in-memory registry: the four
// sections with their detections (kinds, names, locations, data texts,
// threats), the scanning and discovery events, the item delay, trust, the
// skipped entries, the automatic quarantine, and the table lookups of the
// check.
#include "scan/registry_scan.h"

#include <gtest/gtest.h>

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
#include "remedy/quarantine_context.h"
#include "remedy/registry_actions.h"
#include "scan/registry_check.h"
#include "scan/scan_launcher.h"
#include "scan/scan_starts.h"
#include "support/ready_engine.h"

namespace vellum {
namespace {

using platform::kCurrentUser;
using platform::kLocalMachine;
using platform::testing::MemoryPlatform;

// Drives the registry scan and the single-key check through an engine whose registry and delays
// exist in memory. The fixture fills the definition tables; a test then plants keys and values,
// launches the scan, waits for the engine to be ready again and compares the detections. The event
// callbacks are plain functions without a context argument, so they report through a file-level
// list guarded by a mutex. The check runs in the calling thread and answers from the tables.
std::mutex g_mutex;
std::vector<std::string> g_events;

// Keeps the low byte of each UTF-16 unit, which is exact for the ASCII names used here. The text
// has to end in a zero unit.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}
// Called while a scan runs, so the list is changed under the mutex. The item is copied into the
// string before the call returns.
void OnScanning(char16_t* item) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_events.push_back("scan " + Narrow(item));
}
void OnDiscovery(int32_t* code, char16_t* item) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_events.push_back("found " + std::to_string(*code) + " " + Narrow(item));
}

// The trailing backslash matters: start-up detections repeat the path with it, so their names read
// "...\Run\|badrun".
constexpr char kRun[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\";
constexpr char kRunOnce[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce\\";
constexpr char kUninstall[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr char kClsid[] = "{11111111-2222-3333-4444-555555555555}";

class RegistryScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list is shared by the tests of this process, and a new fixture object does not empty it.
    g_events.clear();
    InstallFileActionHooks(engine_);
    // Delays are added up instead of waited for, and SleptMilliseconds() returns the sum.
    platform_.SetVirtualSleep(true);
    engine_.OpenDataFolder("data", "key");
    // The handlers and AddEntry() write into the main table set, so it is set up before them.
    engine_.Tables().ResetTables(DefinitionTableSets::kMainSet);
    TableHandlers handlers(engine_.Tables(), engine_.Header());
    handlers.OnRegistry(kOperationFull, 11, kLocalMachine, "SOFTWARE\\X", "");
    handlers.OnRegistry(kOperationFull, 12, kCurrentUser, "Software\\Vendor", "Tracker");
    // Skipped: a root with no hexadecimal digit, a root that is no
    // predefined key, an empty key path.
    handlers.OnRegistry(kOperationFull, 13, kLocalMachine, "SOFTWARE\\X", "");
    handlers.OnIdText(kSectionClsid, kOperationFull, 21, kClsid);
    // The class identifier is tried under both of these prefixes, so one identifier gives two
    // scanning events.
    handlers.OnRootText(kOperationFull, kLocalMachine, "SOFTWARE\\Classes\\CLSID\\");
    handlers.OnRootText(kOperationFull, kCurrentUser, "Software\\Classes\\CLSID\\");
    handlers.OnIdText(kSectionAddRemove, kOperationFull, 31, "BadBar");
    handlers.OnIdText(kSectionStartup, kOperationFull, 41, "badrun");
    // These go into the table directly, past the handlers. Their threat 99 is in no expected
    // result, so an entry that was not skipped would show up at once.
    AddEntry("GG|SOFTWARE\\X|");
    AddEntry("1234|SOFTWARE\\X|");
    AddEntry("80000002||");
    test_support::KeyQuarantineCipher(engine_, "quarantine key");
    engine_.RegisterScanningEvent(&OnScanning);
    engine_.RegisterDiscoveryEvent(&OnDiscovery);
    // Set last: Scan() takes the return to this state as the end of the work, and CheckRegistry()
    // answers 1 in the folder-set state.
    engine_.SetState(kStateReady);
  }

  // The text has the form "root|key|value" with the root in hexadecimal, so in "80000002||" both
  // key and value are empty.
  void AddEntry(const char* key_text) {
    ItemRecord entry;
    entry.SetType(2);
    entry.SetKeyText(key_text);
    entry.AddThreatId(99);
    engine_.Tables().Main()->RegistryTable().Add(entry);
  }

  // The handle is closed again, so the helper leaves nothing open on a key that the quarantine may
  // later remove.
  void Key(platform::RegKey root, const std::string& path) {
    platform::RegKey key = 0;
    ASSERT_EQ(platform_.CreateKey(root, path, platform::kKeyAllAccess, &key, nullptr), 0u);
    platform_.CloseKey(key);
  }
  void Value(platform::RegKey root, const std::string& path, const std::string& name,
             const std::string& text) {
    platform::RegKey key = 0;
    ASSERT_EQ(platform_.CreateKey(root, path, platform::kKeyAllAccess, &key, nullptr), 0u);
    // The size counts the terminating zero, so the stored text can be read back as a C string.
    ASSERT_EQ(platform_.SetValue(key, name, platform::kRegSz, text.c_str(),
                                 static_cast<uint32_t>(text.size() + 1)),
              0u);
    platform_.CloseKey(key);
  }
  // Takes a failed open of whatever kind as absent, not just "not found".
  bool Exists(platform::RegKey root, const std::string& path) {
    platform::RegKey key = 0;
    if (platform_.OpenKey(root, path, platform::kKeyRead, &key) != 0) return false;
    platform_.CloseKey(key);
    return true;
  }

  // A failed ASSERT ends this helper and not the calling test, which goes on to its own checks.
  void Scan() {
    ASSERT_EQ(LaunchScan(engine_, nullptr, [this] { RegistryScanWorker(engine_); }),
              kScanStarted);
    // A worker that hangs fails the test after 20 seconds instead of blocking it. The polling
    // sleep is a real one and does not enter the platform's virtual sum.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (engine_.State() != kStateReady && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(engine_.State(), kStateReady);
  }

  // The defaulted comparison covers all five fields, so comparing two vectors checks the order of
  // the detections too.
  struct Seen {
    int32_t kind;
    std::string name, location, data;
    std::vector<int32_t> threats;
    bool operator==(const Seen&) const = default;
  };
  // A "?" stands for a text that is absent, which keeps it apart from an empty one. Call this
  // after the scan has ended.
  std::vector<Seen> Detections() {
    std::vector<Seen> seen;
    for (const ItemRecord& d : engine_.Detections()) {
      seen.push_back({d.ObjectKind(), std::string(d.Name().value_or("?")),
                      std::string(d.Location().value_or("?")),
                      std::string(d.DataText().value_or("?")),
                      std::vector<int32_t>(d.ThreatIds().begin(), d.ThreatIds().end())});
      EXPECT_EQ(d.Type(), 0);
    }
    return seen;
  }

  // Declared before the engine that is built on it: members are built in this order and destroyed
  // in reverse.
  MemoryPlatform platform_;
  ScanEngine engine_{platform_, 3, 7};
};

TEST_F(RegistryScanTest, EachSectionFindsItsTracesInOrderWithTheirTexts) {
  Key(kLocalMachine, "SOFTWARE\\X");
  Value(kCurrentUser, "Software\\Vendor", "Tracker", "x");
  // Made for the current user alone, so the local-machine pair is scanned without a find.
  Key(kCurrentUser, std::string("Software\\Classes\\CLSID\\") + kClsid);
  Key(kLocalMachine, std::string(kUninstall) + "BadBar");
  Value(kLocalMachine, kRun, "badrun", "c:\\bad.exe");
  Value(kCurrentUser, kRunOnce, "badrun", "c:\\bad.exe");
  Value(kCurrentUser, kRun, "BadRun", "c:\\bad.exe");  // case differs: not found
  Scan();

  const std::string hkcu_class = std::string("Software\\Classes\\CLSID\\") + kClsid;
  const std::string hklm_class = std::string("SOFTWARE\\Classes\\CLSID\\") + kClsid;
  const std::string uninstall = std::string(kUninstall) + "BadBar";
  // Each row holds kind, name, root, data text and threats. A value trace is named "key|value" and
  // has the value first in its data, as in "Tracker|80000001|Software\Vendor"; a key trace has no
  // value part.
  const std::vector<Seen> expected = {
      {8, "Software\\Vendor|Tracker", "80000001", "Tracker|80000001|Software\\Vendor", {12}},
      {4, "SOFTWARE\\X", "80000002", "80000002|SOFTWARE\\X", {11, 13}},
      {5, hkcu_class, "80000001", "80000001|" + hkcu_class, {21}},
      {6, uninstall, "80000002", "80000002|" + uninstall, {31}},
      {3, std::string(kRun) + "|badrun", "80000002",
       std::string("badrun|80000002|") + kRun, {41}},
      {3, std::string(kRunOnce) + "|badrun", "80000001",
       std::string("badrun|80000001|") + kRunOnce, {41}},
  };
  EXPECT_EQ(Detections(), expected);
  // The registry table in its order (by key text).
  const std::vector<std::string> events = {
      "scan Tracker|Software\\Vendor|Tracker",
      "found 8 Tracker|80000001|Software\\Vendor",
      "scan |SOFTWARE\\X",
      "found 4 80000002|SOFTWARE\\X",
      // the skipped entries raise nothing
      "scan |" + hklm_class,
      "scan |" + hkcu_class,
      "found 5 80000001|" + hkcu_class,
      "scan |" + uninstall,
      "found 6 80000002|" + uninstall,
      std::string("found 3 badrun|80000002|") + kRun,
      std::string("found 3 badrun|80000001|") + kRunOnce,
  };
  // A scanning item is the value, a bar and the name a detection would carry:
  // "Tracker|Software\Vendor|Tracker" for a value, "|SOFTWARE\X" for a key. The start-up section
  // raises discovery events alone, so its two finds have no "scan" line before them.
  EXPECT_EQ(g_events, events);
  // 7 ms after each of the 5 registry entries, once for the class
  // identifier (not per pair), once for the uninstall entry.
  EXPECT_EQ(platform_.SleptMilliseconds(), 7u * 7u);
}

TEST_F(RegistryScanTest, AKeyThatDoesNotExistAValueInAnotherCaseOrATrustedTraceGivesNothing) {
  Key(kLocalMachine, "SOFTWARE\\Y");  // a sibling, not the key named
  Value(kCurrentUser, "Software\\Vendor", "tracker", "x");
  // This key exists and matches threat 31, so the trust entry below is what keeps it out of the
  // detections.
  Key(kLocalMachine, std::string(kUninstall) + "BadBar");
  auto trust = std::make_unique<ItemList>();
  ItemRecord trusted;
  trusted.SetType(1);
  trusted.SetId(31);
  trusted.SetName("BadBar");
  trust->Add(trusted);
  engine_.TrustListSlot() = std::move(trust);
  Scan();
  EXPECT_TRUE(Detections().empty());
}

TEST_F(RegistryScanTest, TheAutomaticQuarantineTakesTheTraceOutAndItsFileRestoresIt) {
  engine_.Settings().automatic_action = kActionQuarantine;
  engine_.Settings().quarantine_folder = "quar";
  engine_.Settings().quarantine_name_prefix = "Q";
  platform_.MakeFolder("quar");
  // The subkey makes the trace a tree, so taking it out and restoring it must cover what lies
  // below the key.
  Key(kLocalMachine, "SOFTWARE\\X\\Sub");
  Value(kLocalMachine, kRun, "badrun", "c:\\bad.exe");
  Scan();
  ASSERT_EQ(engine_.Detections().Count(), 2);
  EXPECT_FALSE(Exists(kLocalMachine, "SOFTWARE\\X"));
  platform::RegKey run = 0;
  // The Run key itself must survive, as the trace is the value in it.
  ASSERT_EQ(platform_.OpenKey(kLocalMachine, kRun, platform::kKeyRead, &run), 0u);
  uint32_t type = 0, size = 0;
  EXPECT_EQ(platform_.QueryValue(run, "badrun", &type, nullptr, &size), platform::kFileNotFound);
  platform_.CloseKey(run);
  // A detection without a quarantine path adds an empty string, which then fails the prefix test
  // below.
  std::vector<std::string> paths;
  for (const ItemRecord& d : engine_.Detections()) {
    EXPECT_EQ(d.AutoStatus(), kActionQuarantine);
    paths.emplace_back(d.QuarantinePath().value_or(""));
  }
  for (const std::string& path : paths) {
    // rfind with position 0 can match at the start alone, so this is a "begins with" test for
    // "quar", the separator and "Q".
    EXPECT_EQ(path.rfind(std::string("quar") + platform::PathSeparator() + "Q", 0), 0u) << path;
    ASSERT_TRUE(platform_.Exists(path)) << path;
    EXPECT_EQ(RestoreRegistryItem(QuarantineContextOf(engine_, false), path.c_str()), 0)
        << path;
    // A successful restore uses up its file.
    EXPECT_FALSE(platform_.Exists(path)) << path;
  }
  EXPECT_TRUE(Exists(kLocalMachine, "SOFTWARE\\X\\Sub"));
  ASSERT_EQ(platform_.OpenKey(kLocalMachine, kRun, platform::kKeyRead, &run), 0u);
  char data[64] = {};
  // The size is capacity on the way in and length on the way out, so it is set again after the
  // earlier query.
  size = sizeof data;
  EXPECT_EQ(platform_.QueryValue(run, "badrun", &type, data, &size), 0u);
  EXPECT_EQ(std::string(data), "c:\\bad.exe");
  platform_.CloseKey(run);
}

TEST_F(RegistryScanTest, ACancelEndsTheScanAtTheNextPollWithStatusTwo) {
  Key(kLocalMachine, "SOFTWARE\\X");
  Value(kLocalMachine, kRun, "badrun", "c:\\bad.exe");
  ASSERT_EQ(LaunchScan(engine_, nullptr,
                       [this] {
                         // Raised inside the launched work, ahead of the worker, so the first poll
                         // sees it however the threads are timed.
                         engine_.Cancel();
                         RegistryScanWorker(engine_);
                       }),
            kScanStarted);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (engine_.State() != kStateReady && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(engine_.State(), kStateReady);
  // The first poll ends it: no entry looked at, not even the start-up keys.
  EXPECT_TRUE(g_events.empty());
  EXPECT_TRUE(Detections().empty());
}

TEST_F(RegistryScanTest, RegistryCheckAnswersFromTheTables) {
  // No test key is planted here, so the finds come from the tables and not from the registry.
  // Result 0 means found and 1 not found.
  const struct {
    const char* root;
    const char* key;
    const char* value;
    int32_t result;
    int32_t kind;
    const char* name;
    const char* data;
  } cases[] = {
      // An entry "R|K|" found with an empty value name: kind 4, its text.
      {"80000002", "SOFTWARE\\X", "", 0, 4, "SOFTWARE\\X", "80000002|SOFTWARE\\X|"},
      {"80000001", "Software\\Vendor", "Tracker", 0, 8, "Software\\Vendor",
       "Tracker|80000001|Software\\Vendor"},
      {"80000001", "Software\\Vendor", "tracker", 1, 0, nullptr, nullptr},
      // A class-identifier key: K without the prefix's trailing "\".
      {"80000002", "SOFTWARE\\Classes\\CLSID", kClsid, 0, 5,
       "SOFTWARE\\Classes\\CLSID\\{11111111-2222-3333-4444-555555555555}",
       "80000002|SOFTWARE\\Classes\\CLSID\\{11111111-2222-3333-4444-555555555555}"},
      {"80000002", "SOFTWARE\\Classes\\CLSID\\", kClsid, 1, 0, nullptr, nullptr},
      {"80000002", "SOFTWARE\\Y", "", 1, 0, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Detections pile up in the engine, so without this the count of 1 would fail at the second
    // find.
    engine_.Detections().Clear();
    g_events.clear();
    EXPECT_EQ(CheckRegistry(engine_, c.root, c.key, c.value), c.result) << c.key << c.value;
    EXPECT_TRUE(g_events.empty()) << "no event";
    // Rows that find nothing hold null for name and data, so they leave the loop before those are
    // compared.
    if (c.result != 0) {
      EXPECT_EQ(engine_.Detections().Count(), 0) << c.key;
      continue;
    }
    ASSERT_EQ(engine_.Detections().Count(), 1) << c.key;
    const ItemRecord& d = *engine_.Detections().begin();
    EXPECT_EQ(d.ObjectKind(), c.kind) << c.key;
    EXPECT_EQ(d.Name(), c.name) << c.key;
    EXPECT_EQ(d.Location(), c.root) << c.key;
    EXPECT_EQ(d.DataText(), c.data) << c.key;
  }
}

TEST_F(RegistryScanTest, RegistryCheckFindsNothingWithoutTablesDuringALoadOrForNull) {
  // The other two arguments match an entry the check does find, so the null alone accounts for the
  // 1.
  EXPECT_EQ(CheckRegistry(engine_, nullptr, "SOFTWARE\\X", ""), 1);
  EXPECT_EQ(CheckRegistry(engine_, "80000002", nullptr, ""), 1);
  EXPECT_EQ(CheckRegistry(engine_, "80000002", "SOFTWARE\\X", nullptr), 1);
  engine_.SetLoadRunning(true);
  engine_.SetState(kStateBusy);
  EXPECT_EQ(CheckRegistry(engine_, "80000002", "SOFTWARE\\X", ""), 1);
  // With the load flag cleared, the next refusal comes from the engine's state alone.
  engine_.SetLoadRunning(false);
  engine_.SetState(kStateFolderSet);
  EXPECT_EQ(CheckRegistry(engine_, "80000002", "SOFTWARE\\X", ""), 1);
  EXPECT_EQ(engine_.Detections().Count(), 0);
}

// What the registry's store could not read becomes the scan's unread
// entries, in place of the last directory scan's; the scan still runs.
TEST_F(RegistryScanTest, ThePartsTheStoreCouldNotReadAreTheScansUnreadEntries) {
  Key(kLocalMachine, "SOFTWARE\\X");
  {
    // The block releases the lock before the scan starts, so a worker that needs it is not held
    // up.
    std::lock_guard<std::recursive_mutex> guard(engine_.Lock());
    engine_.Unread().Add("/home/user/folder-of-the-last-scan");
  }
  // Two paths are named but 1500 counted: the count may exceed the list, so Path(2) is null
  // although Count() is 1500.
  platform_.SetUnreadRegistryParts({"/prefix/user.reg:8", "/prefix/system.reg"}, 1500);
  ASSERT_EQ(StartRegistryScan(engine_), kScanStarted);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (engine_.State() != kStateReady && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(engine_.State(), kStateReady);
  std::lock_guard<std::recursive_mutex> guard(engine_.Lock());
  EXPECT_EQ(engine_.Unread().Count(), 1500u);
  ASSERT_NE(engine_.Unread().Path(1), nullptr);
  EXPECT_EQ(*engine_.Unread().Path(0), "/prefix/user.reg:8");
  EXPECT_EQ(*engine_.Unread().Path(1), "/prefix/system.reg");
  EXPECT_EQ(engine_.Unread().Path(2), nullptr);
  EXPECT_EQ(Detections().size(), 1u) << "the scan goes on";
}

}  // namespace
}  // namespace vellum

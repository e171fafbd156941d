// Scans and host threads at once: racing launches, a file check during a
// definitions load, the digest helpers of a directory scan (the same events
// and detections with 1 thread as with many), a host's FileCheck during a
// scan, control from a host thread, and disposal while a scan runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cipher/md5.h"
#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "engine/scan_engine.h"
#include "platform/testing/forwarding_platform.h"
#include "platform/testing/memory_platform.h"
#include "scan/file_check.h"
#include "scan/scan_launcher.h"
#include "scan/scan_starts.h"
#include "support/joined_path.h"
#include "support/ready_engine.h"

namespace vellum {
namespace {

using platform::testing::MemoryPlatform;

using test_support::P;

// Each unit is cast to one byte, so the result is faithful for ASCII text alone, which is what the
// paths of these tests hold. The text must end in a zero unit.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

// What the callbacks saw, from whichever thread raised them.
std::mutex g_mutex;
// A global, because the engine's callbacks are plain functions with no place for a test's own
// state. Reached under g_mutex through Record and TakeEvents.
std::vector<std::string> g_events;
// Events land in the order in which the callbacks take the mutex, and the tests compare that order
// as well as the content.
void Record(std::string event) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_events.push_back(std::move(event));
}
// The return value is built by moving from g_events before the guard is released, so the list is
// emptied and handed over in one locked step. A second call with nothing recorded in between gives
// an empty list.
std::vector<std::string> TakeEvents() {
  std::lock_guard<std::mutex> guard(g_mutex);
  return std::move(g_events);
}
// No lock covers this hook: it has to be set before a scan starts and cleared once the scan is
// over, because the thread that raises the event reads it.
std::function<void()> g_on_scanning;
// The hook runs after Record has released g_mutex. A hook that blocks the scan therefore does not
// keep other threads from recording.
void OnScanning(char16_t* item) {
  Record("scan " + Narrow(item));
  if (g_on_scanning) g_on_scanning();
}
// The code comes first in the text, so a test can sort detections by prefix: "found 0 " counts as
// a digest match and "found 1 " as a rule match further down.
void OnDiscovery(int32_t* code, char16_t* item) {
  Record("found " + std::to_string(*code) + " " + Narrow(item));
}
void OnStatus(int32_t* code) { Record("status " + std::to_string(*code)); }

// Polls against the real clock, about once a millisecond, and gives up after 60 seconds, so a scan
// that hangs fails its test instead of stalling the run. The condition is evaluated on the calling
// thread and must be safe to read while the scan works.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Gives an engine with its definitions in place and the recording callbacks set. The callers
// declare the platform first, so the engine is destroyed before the platform it works on.
std::unique_ptr<ScanEngine> ReadyEngine(platform::Platform& platform) {
  auto engine = std::make_unique<ScanEngine>(platform, 3, 0);
  test_support::MakeReady(*engine, "data");
  engine->RegisterScanningEvent(&OnScanning);
  engine->RegisterDiscoveryEvent(&OnDiscovery);
  engine->RegisterStatusEvent(&OnStatus);
  // Drops what an earlier test may have left in the shared list, so that the next TakeEvents holds
  // this engine's events.
  TakeEvents();
  return engine;
}

// Flattens a detection into one line, so that two runs compare by string and a mismatch prints
// readably. An absent text gives - and an empty one '', which keeps the two apart; sizes 3 and 5
// give "3;5;".
std::string Fields(const ItemRecord& r) {
  auto text = [](std::optional<std::string_view> t) {
    return t ? "'" + std::string(*t) + "'" : std::string("-");
  };
  std::string sizes;
  for (uint32_t size : r.Sizes()) sizes += std::to_string(size) + ";";
  return std::to_string(r.Id()) + " kind " + std::to_string(r.ObjectKind()) + " " +
         text(r.Location()) + " " + text(r.Name()) + " data " + text(r.DataText()) + " key " +
         text(r.KeyText()) + " sizes " + sizes + " threats " + r.ThreatIdText() + " digest " +
         std::to_string(r.DigestState()) + " time " + std::to_string(r.DiscoveryTime()) +
         " auto " + std::to_string(r.AutoStatus()) + " q " + text(r.QuarantinePath());
}

// Four host threads each launch a scan of their own folder. One launch must win, and the events
// and the stored folder must be the winner's alone; twenty rounds vary the timing.
TEST(ScanConcurrency, OfRacingLaunchesExactlyOneStarts) {
  for (int round = 0; round < 20; ++round) {
    MemoryPlatform platform;
    platform.SetVirtualSleep(true);
    for (int i = 0; i < 4; ++i) {
      platform.PutFile(P({"folder" + std::to_string(i), "file" + std::to_string(i)}), "x");
    }
    auto engine = ReadyEngine(platform);
    std::atomic<int> started{0};
    std::atomic<int> winner{-1};
    std::atomic<int> returned{0};
    std::atomic<bool> go{false};
    // The scan that starts runs until every launch has returned, so that no
    // launch can come after its end.
    g_on_scanning = [&] { WaitUntil([&] { return returned.load() == 4; }); };
    // The lambdas take the counters by reference but i by value, since the loop variable changes
    // while earlier threads are still starting.
    std::vector<std::thread> hosts;
    for (int i = 0; i < 4; ++i) {
      hosts.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        const std::string folder = "folder" + std::to_string(i);
        const int32_t result = StartDirectoryScan(*engine, folder.c_str(), 1);
        // A launch that loses the race answers 4.
        EXPECT_TRUE(result == kScanStarted || result == 4) << "round " << round << ": " << result;
        if (result == kScanStarted) {
          ++started;
          winner = i;
        }
        // Counted last, after started and winner are set. The blocked scan goes on when this
        // reaches 4, which requires the winning launch to return while its scan is still running.
        ++returned;
      });
    }
    // Releases the spinning threads together once all four exist; launching as they are created
    // would let the first finish before the last begins.
    go = true;
    // After the joins, started and winner can no longer change.
    for (auto& host : hosts) host.join();
    ASSERT_TRUE(WaitUntil([&] { return engine->State() == kStateReady; })) << "round " << round;
    ASSERT_EQ(started.load(), 1) << "round " << round;
    const std::string folder = "folder" + std::to_string(winner.load());
    EXPECT_EQ(engine->ScanFolder(), folder) << "round " << round << ": the losers stored nothing";
    // The folder holds one file, so the full list is one scan event and the final status. A launch
    // that was refused yet still did some work would show up as an extra event.
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{
                                "scan " + P({folder, "file" + std::to_string(winner.load())}),
                                "status 2"}))
        << "round " << round;
    // The hook refers to this round's counters, so it is cleared before they go out of scope.
    g_on_scanning = nullptr;
  }
}

// Holds the first read of the definitions file until the test lets it go.
class GatedPlatform final : public platform::testing::ForwardingPlatform {
 public:
  explicit GatedPlatform(Platform& target) : ForwardingPlatform(target) {}
  platform::Error OpenForReading(const std::string& path,
                                 std::unique_ptr<platform::ReadableFile>* file) override {
    // Matches the end of the path whatever folder precedes it. The length test comes first because
    // size() - 7 would wrap around on a shorter path.
    if (path.size() >= 7 && path.compare(path.size() - 7, 7, "Vod.DAT") == 0) {
      std::unique_lock<std::mutex> lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      // Waiting gives up mutex_, which lets WaitEntered and Open take it while the loading thread
      // is held here.
      changed_.wait(lock, [this] { return open_; });
    }
    // The lock's scope has ended, so the wrapped platform is called without the gate's mutex.
    return ForwardingPlatform::OpenForReading(path, file);
  }
  // The predicate covers a load that reached the gate before this call. There is no time limit: it
  // returns only when a matching file is opened.
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  // open_ stays set, so later opens of the same file pass straight through.
  void Open() {
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  // One condition variable serves two waits, for entered_ and for open_, hence notify_all and a
  // predicate at each wait.
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

// Holds a definitions load at its file open, so that the busy state lasts as long as the test
// needs and does not depend on timing.
TEST(ScanConcurrency, AFileCheckDuringADefinitionsLoadIsRefused) {
  MemoryPlatform memory;
  GatedPlatform gated(memory);
  ScanEngine engine(gated, 3, 0);
  engine.OpenDataFolder("data", "key");
  memory.MakeFolder("data");
  const std::string path = P({"C:", "DIR", "x.exe"});
  memory.PutFile(path, "x");
  // The call answers 0 although the load is still to be held at the gate, so the load runs on
  // another thread.
  ASSERT_EQ(engine.LoadDat(0, 0), 0);
  // From here the load is known to be inside its file open, and the checks below cannot race its
  // end.
  gated.WaitEntered();
  FileCheckRequest request;
  request.path = path.c_str();
  EXPECT_EQ(engine.State(), kStateBusy);
  EXPECT_EQ(CheckFile(engine, request), kCheckNotReady) << "during the load";
  // A null path gets the same answer as a valid one, which shows that readiness is tested before
  // the request.
  request.path = nullptr;
  EXPECT_EQ(CheckFile(engine, request), kCheckNotReady) << "during the load, null path";
  gated.Open();
  ASSERT_TRUE(WaitUntil([&] { return engine.State() == kStateReady; }));
  EXPECT_FALSE(engine.LoadRunning());
  DefinitionsHeaderTexts header;
  // The rule goes in after the load has ended, so the test does not touch the tables beside the
  // loader. It names the folder "dir" while the path has "DIR": the check is expected to match
  // them.
  TableHandlers(engine.Tables(), header).OnInclusion(kOperationFull, 1, "x.exe", "", "dir");
  request.path = path.c_str();
  EXPECT_EQ(CheckFile(engine, request), kCheckFound) << "after the load";
}

// A tree of 288 files in nested folders and 45 in one folder (more than a
// batch of the walk holds): sizes below and inside the digest window (and
// empty files), listed and unlisted extensions, files known by digest and
// by rule, unreadable files and a trusted threat.
void BuildTree(MemoryPlatform& platform, ScanEngine& engine, bool trust_threat_3 = true) {
  DefinitionsHeaderTexts header;
  TableHandlers handlers(engine.Tables(), header);
  // Of the names below, those ending in .txt have an extension that is not listed.
  handlers.OnText(kSectionExtensions, kOperationFull, "exe");
  handlers.OnText(kSectionExtensions, kOperationFull, "dll");
  handlers.OnText(kSectionExtensions, kOperationFull, "_____");
  handlers.OnInclusion(kOperationFull, 21, "evil.exe", "", "s1");
  // Of the rules without folder only the first counts.
  handlers.OnInclusion(kOperationFull, 23, "evil.txt", "150*260", "");
  handlers.OnInclusion(kOperationFull, 22, "evil.txt", "151", "");
  handlers.OnInclusion(kOperationFull, 24, "locked.dll", "", "d2");
  // Nine names for 18 files a folder: f from 0 to 8 puts them in the folder itself, f from 9 to 17
  // puts the same names in its "deep" subfolder. With f = 12, for example, evil.exe lands in deep.
  const char* const names[] = {"a.exe", "b.dll", "c.txt", "evil.exe", "evil.txt", "noext",
                               "locked.dll", "e.EXE", "f.dll"};
  // Runs on across the folders, from 0 to 287, and drives size, content, digest and refusal, so
  // the tree is the same in each run.
  int n = 0;
  for (int d = 0; d < 4; ++d) {
    for (int s = 0; s < 4; ++s) {
      for (int f = 0; f < 18; ++f, ++n) {
        const std::string folder = P({"root", "d" + std::to_string(d), "s" + std::to_string(s)});
        const std::string name = names[f % 9];
        const std::string at = f >= 9 ? P({folder, "deep", name}) : P({folder, name});
        // Sizes up to 6000; every fifth below 120; every 23rd empty.
        size_t size = static_cast<size_t>((n * 7919) % 6000);
        // The order of these overrides matters. n = 5 gives 3595, then 115 by this line; n = 115
        // gives 4685, then 5, then 0 as a multiple of 23.
        if (n % 5 == 0) size %= 120;
        if (n % 23 == 0) size = 0;
        // Comes last, so it wins over the rules above: 150 in d0 and d2, 151 in d1 and d3, which
        // brings in the sizes of both evil.txt rules.
        if (name == "evil.txt") size = 150 + d % 2;
        std::string content(size, static_cast<char>('a' + n % 26));
        // A four-digit number at the front (1000 to 1287) makes the contents differ, so a digest
        // names one file. Shorter contents are left alone, since the replacement would lengthen
        // them.
        if (size > 4) content.replace(0, 4, std::to_string(1000 + n));
        platform.PutFile(at, content);
        // Every seventh file is known by digest, under threats 1 to 5. n = 0 and n = 161 are both
        // empty, so the digest of empty content is entered twice, for threat 1 and for threat 2.
        if (n % 7 == 0) {
          handlers.OnIdText(kSectionMd5, kOperationFull, 1 + n % 5,
                            DigestBuffer(content.data(), content.size()));
        }
        // The std::string makes this a comparison of text and not of pointers. Every locked.dll is
        // unreadable, including those in d2 that rule 24 names.
        if (n % 13 == 0 || names[f % 9] == std::string("locked.dll")) {
          platform.RefuseRead(at, platform::kAccessDenied);
        }
      }
    }
    platform.MakeFolder(P({"root", "d" + std::to_string(d), "empty"}));
  }
  for (int f = 0; f < 45; ++f) {
    // The padding gives two digits throughout, m00 to m44, so order by name is order by number.
    const std::string name = (f < 10 ? "m0" : "m") + std::to_string(f) + (f % 3 ? ".exe" : ".txt");
    // 60 bytes for multiples of four, otherwise growing: f = 1 gives 137 bytes and f = 43 gives
    // 1691.
    std::string content(static_cast<size_t>(f % 4 == 0 ? 60 : 100 + f * 37), static_cast<char>('A' + f % 26));
    // Two digits, 10 to 54, keep the contents and so the digests apart.
    content.replace(0, 2, std::to_string(10 + f));
    platform.PutFile(P({"root", "many", name}), content);
    // These remainders never fall on a multiple of three, so the files known by digest here are
    // all .exe files.
    if (f % 6 == 1 || f % 6 == 2) {
      handlers.OnIdText(kSectionMd5, kOperationFull, 1 + f % 5,
                        DigestBuffer(content.data(), content.size()));
    }
    if (f % 11 == 5) platform.RefuseRead(P({"root", "many", name}), platform::kAccessDenied);
  }
  // Covers the ids used above: 1 to 5 for digests and 21 to 24 for rules.
  for (int id = 1; id <= 24; ++id) {
    handlers.OnSpywareInfo(kOperationFull, id, "Threat" + std::to_string(id), "", 1, "");
  }
  if (!trust_threat_3) return;
  // The slot is a reference to the engine's owning pointer, so the assignment replaces the whole
  // trust list. Threat 3 is the id of the digests entered with n % 5 or f % 5 equal to 2.
  auto& trust = engine.TrustListSlot();
  trust = std::make_unique<ItemList>();
  ItemRecord trusted;
  trusted.SetType(1);
  trusted.SetId(3);
  trusted.SetName("Threat3");
  trust->Add(trusted);
}

struct ScanResult {
  std::vector<std::string> events;
  std::vector<std::string> detections;
  // ScanWithThreads puts the hook calls here, in call order; ScanSmallFolders puts the paths of
  // the unread entries here.
  std::vector<std::string> actions;
};

// `listing_sizes`: the walk's listing gives the sizes (as on Windows) rather
// than leaving them to a status call (as on POSIX).
ScanResult ScanWithThreads(int32_t threads, int32_t action, bool trust = true,
                           bool listing_sizes = false) {
  MemoryPlatform platform;
  platform.SetVirtualSleep(true);
  platform.SetHandleListingSizes(listing_sizes);
  auto engine = ReadyEngine(platform);
  BuildTree(platform, *engine, trust);
  platform.MakeFolder("Q");
  engine->Settings().automatic_action = action;
  engine->Settings().quarantine_folder = "Q";
  engine->Settings().quarantine_name_prefix = "V";
  ScanResult result;
  engine->quarantine_file_hook = [&](ScanEngine& e, const ItemRecord& detection,
                                     const std::string& to) {
    // A digest detection's location and name form its path: that file is
    // moved into quarantine, so later names skip the one it now holds.
    result.actions.push_back("quarantine " + std::to_string(detection.Id()) + " " + to);
    // Other kinds of detection are reported as handled, but their file stays where it is.
    if (detection.ObjectKind() != 0) return 0;
    // Location already ends in a separator, so location and name join without one. The move's
    // error code becomes the hook's answer, 0 for success.
    return static_cast<int32_t>(e.Platform().MoveFile(
        std::string(*detection.Location()) + std::string(*detection.Name()), to,
        platform::MoveMode::kReplace));
  };
  engine->remove_file_hook = [&](ScanEngine&, const ItemRecord& detection) {
    result.actions.push_back("remove " + std::to_string(detection.Id()));
    return 0;
  };
  engine->SetScanThreads(threads);
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be used
  // in a function that gives a result.
  EXPECT_EQ(StartDirectoryScan(*engine, "root", 1), kScanStarted);
  EXPECT_TRUE(WaitUntil([&] { return engine->State() == kStateReady; }));
  // Events and detections are read once the engine is ready again, when the scan adds no more.
  result.events = TakeEvents();
  for (const ItemRecord& r : engine->Detections()) result.detections.push_back(Fields(r));
  return result;
}

// For each of the three actions a scan with one thread and sizes asked is the reference, and seven
// other combinations of thread count and size source must reproduce it exactly, order included.
TEST(ScanConcurrency, OneThreadAndManyGiveTheSameEventsAndDetections) {
  for (int32_t action : {0, 1, 2}) {
    const ScanResult sequential = ScanWithThreads(1, action);
    // The tree exercises every path of the check.
    int scans = 0, by_digest = 0, by_rule = 0;
    for (const std::string& event : sequential.events) {
      // rfind from position 0 tests for a prefix: it looks at the start of the text and nowhere
      // else. The bool then counts as 0 or 1.
      scans += event.rfind("scan ", 0) == 0;
      by_digest += event.rfind("found 0 ", 0) == 0;
      by_rule += event.rfind("found 1 ", 0) == 0;
    }
    // Files that are unreadable or have an unlisted extension raise a scan event too, so the count
    // is that of the whole tree.
    EXPECT_EQ(scans, 288 + 45) << "action " << action;
    EXPECT_GE(by_digest, 10) << "action " << action;
    EXPECT_GE(by_rule, 10) << "action " << action;
    EXPECT_EQ(sequential.events.back(), "status 2") << "action " << action;
    const std::vector<std::string> untrusted = ScanWithThreads(1, action, false).events;
    // Without the trust list threat 3 is reported as well, so that run must find strictly more.
    // Equal counts would mean the trusted threat was never in play.
    EXPECT_LT(by_digest + by_rule,
              std::count_if(untrusted.begin(), untrusted.end(),
                            [](const std::string& event) { return event.rfind("found ", 0) == 0; }))
        << "action " << action << ": the trusted threat is dropped";
    for (bool listing_sizes : {false, true}) {
      for (int32_t threads : {1, 2, 8, 16}) {
        if (threads == 1 && !listing_sizes) continue;  // the reference
        const ScanResult parallel = ScanWithThreads(threads, action, true, listing_sizes);
        const std::string where = "action " + std::to_string(action) + ", threads " +
                                  std::to_string(threads) +
                                  (listing_sizes ? ", sizes listed" : ", sizes asked");
        EXPECT_EQ(parallel.events, sequential.events) << where;
        EXPECT_EQ(parallel.detections, sequential.detections) << where;
        EXPECT_EQ(parallel.actions, sequential.actions) << where;
      }
    }
  }
}

// A tree of many folders of none to three files, some of which cannot be
// listed, scanned with `threads`: the events, detections and unread entries.
ScanResult ScanSmallFolders(int32_t threads) {
  MemoryPlatform platform;
  platform.SetVirtualSleep(true);
  auto engine = ReadyEngine(platform);
  DefinitionsHeaderTexts header;
  TableHandlers handlers(engine->Tables(), header);
  handlers.OnText(kSectionExtensions, kOperationFull, "exe");
  // Twelve parents p0 to p11 with ten folders each, holding f % 4 files.
  for (int f = 0; f < 120; ++f) {
    const std::string folder = P({"root", "p" + std::to_string(f / 10), "f" + std::to_string(f)});
    platform.MakeFolder(folder);
    // Hits f = 3, 20, 37, 54, 71, 88 and 105, which are seven folders.
    if (f % 17 == 3) platform.RefuseList(folder, platform::kAccessDenied);
    for (int i = 0; i < f % 4; ++i) {
      std::string content(static_cast<size_t>(200 + f), 'a');
      // Eight digits, unique because i stays below 4 and f * 4 + i cannot repeat: f = 2 and i = 1
      // give 10000009.
      content.replace(0, 8, std::to_string(10000000 + f * 4 + i));
      platform.PutFile(P({folder, "x" + std::to_string(i) + ".exe"}), content);
      if ((f + i) % 5 == 0) {
        handlers.OnIdText(kSectionMd5, kOperationFull, 1 + f % 3,
                          DigestBuffer(content.data(), content.size()));
      }
    }
  }
  for (int id = 1; id <= 3; ++id) {
    handlers.OnSpywareInfo(kOperationFull, id, "Threat" + std::to_string(id), "", 1, "");
  }
  engine->SetScanThreads(threads);
  EXPECT_EQ(StartDirectoryScan(*engine, "root", 1), kScanStarted);
  EXPECT_TRUE(WaitUntil([&] { return engine->State() == kStateReady; }));
  ScanResult result;
  result.events = TakeEvents();
  for (const ItemRecord& r : engine->Detections()) result.detections.push_back(Fields(r));
  for (size_t i = 0; i < engine->Unread().Count(); ++i) {
    // An entry can be without a path; it still takes its place in the list, as "-".
    const std::string* path = engine->Unread().Path(i);
    result.actions.push_back(path != nullptr ? *path : "-");
  }
  return result;
}

TEST(ScanConcurrency, ManySmallFoldersGiveTheSameEventsDetectionsAndUnreadEntries) {
  const ScanResult sequential = ScanSmallFolders(1);
  // 120 folders hold 180 files, 30 times 0 + 1 + 2 + 3. The seven that cannot be listed hide 3 + 0
  // + 1 + 2 + 3 + 0 + 1 = 10 of them, which leaves 170.
  EXPECT_EQ(std::count_if(sequential.events.begin(), sequential.events.end(),
                          [](const std::string& event) { return event.rfind("scan ", 0) == 0; }),
            170);
  // Digests are entered for 36 files, of which three lie in folders that cannot be listed, so the
  // bound leaves room below 33.
  EXPECT_GE(std::count_if(sequential.events.begin(), sequential.events.end(),
                          [](const std::string& event) { return event.rfind("found ", 0) == 0; }),
            25);
  EXPECT_EQ(sequential.actions.size(), 7u);  // the folders that cannot be listed
  for (int32_t threads : {2, 3, 8, 16}) {
    const ScanResult parallel = ScanSmallFolders(threads);
    EXPECT_EQ(parallel.events, sequential.events) << threads << " threads";
    EXPECT_EQ(parallel.detections, sequential.detections) << threads << " threads";
    EXPECT_EQ(parallel.actions, sequential.actions) << threads << " threads";
  }
}

// Guards the order between listing and acting: helpers that listed folder q ahead of time would
// find it empty and miss the file moved there.
TEST(ScanConcurrency, QuarantineIntoTheScannedTreeKeepsTheSequentialListing) {
  // The quarantine folder lies inside the tree, after the files that go
  // there: each run sees the quarantined files when it reaches that folder.
  auto run = [](int32_t threads) {
    MemoryPlatform platform;
    platform.SetVirtualSleep(true);
    auto engine = ReadyEngine(platform);
    DefinitionsHeaderTexts header;
    TableHandlers(engine->Tables(), header).OnInclusion(kOperationFull, 1, "bad.exe", "", "a");
    for (int i = 0; i < 5; ++i) platform.PutFile(P({"root", "a", "f" + std::to_string(i)}), "x");
    platform.PutFile(P({"root", "a", "bad.exe"}), "bad");
    platform.MakeFolder(P({"root", "q"}));
    engine->Settings().automatic_action = kActionQuarantine;
    engine->Settings().quarantine_folder = P({"root", "q"});
    // The rule matches a single file, so the hook moves that one by its known path and ignores the
    // record.
    engine->quarantine_file_hook = [](ScanEngine& e, const ItemRecord&, const std::string& to) {
      return static_cast<int32_t>(
          e.Platform().MoveFile(P({"root", "a", "bad.exe"}), to, platform::MoveMode::kReplace));
    };
    engine->SetScanThreads(threads);
    EXPECT_EQ(StartDirectoryScan(*engine, "root", 1), kScanStarted);
    EXPECT_TRUE(WaitUntil([&] { return engine->State() == kStateReady; }));
    return TakeEvents();
  };
  const std::vector<std::string> sequential = run(1);
  // The last event is the final status, so the one before it must be the quarantined file under
  // its new name.
  EXPECT_EQ(sequential[sequential.size() - 2], "scan " + P({"root", "q", "1000.qrt"}));
  EXPECT_EQ(run(8), sequential);
}

// A host that changes the automatic action while a scan runs (which hosts
// are told not to do) gets, for each detection, the old setting or the new,
// never a torn one: the settings are swapped and read under the engine lock.
TEST(ScanConcurrency, SettingsChangedDuringAScanApplyWholeToEachDetection) {
  MemoryPlatform platform;
  platform.SetVirtualSleep(true);
  auto engine = ReadyEngine(platform);
  BuildTree(platform, *engine, false);
  // The removal hook may run on another thread than the test's, so the set has a mutex of its own.
  std::mutex removed_mutex;
  std::set<int32_t> removed;
  engine->remove_file_hook = [&](ScanEngine&, const ItemRecord& detection) {
    std::lock_guard<std::mutex> guard(removed_mutex);
    removed.insert(detection.Id());
    return 0;
  };
  engine->SetScanThreads(8);
  ASSERT_EQ(StartDirectoryScan(*engine, "root", 1), kScanStarted);
  // Keeps swapping settings until the scan ends; the limit on rounds stops the loop if the scan
  // never does.
  for (int round = 0; engine->State() != kStateReady && round < 100000; ++round) {
    // Works on a copy and puts it back whole. Changing the engine's settings in place would race
    // with the scan that reads them.
    AutoActionSettings settings = engine->SettingsSnapshot();
    settings.automatic_action = round % 2 == 0 ? kActionRemove : kActionReport;
    // The length runs through 0 to 63, so the string's storage keeps changing and a read halfway
    // through a swap has something to trip over.
    settings.quarantine_folder = std::string(static_cast<size_t>(round % 64), 'q');
    engine->ReplaceSettings(settings);
  }
  ASSERT_TRUE(WaitUntil([&] { return engine->State() == kStateReady; }));
  int detections = 0;
  for (const ItemRecord& r : engine->Detections()) {
    ++detections;
    const int32_t status = r.AutoStatus();
    // Remove and report are the only actions set here, so no other status can come from a whole
    // setting.
    EXPECT_TRUE(status == 0 || status == kActionRemove) << Fields(r);
    // Ties the status to the act: a detection is marked as removed exactly when the hook was
    // called for its id.
    EXPECT_EQ(status == kActionRemove, removed.count(r.Id()) == 1) << Fields(r);
  }
  EXPECT_GE(detections, 20);
  TakeEvents();
}

TEST(ScanConcurrency, AHostFileCheckDuringAScanAppendsUnderTheLock) {
  MemoryPlatform platform;
  platform.SetVirtualSleep(true);
  auto engine = ReadyEngine(platform);
  BuildTree(platform, *engine);
  // Folder s1 and the name evil.exe satisfy rule 21, while the path lies outside "root", so a
  // detection there can come only from the host's own checks.
  const std::string host_file = P({"host", "s1", "evil.exe"});
  platform.PutFile(host_file, "host");
  engine->SetScanThreads(8);
  ASSERT_EQ(StartDirectoryScan(*engine, "root", 1), kScanStarted);
  int host_found = 0;
  for (int i = 0; i < 100; ++i) {
    FileCheckRequest request;
    request.path = host_file.c_str();
    const int32_t result = CheckFile(*engine, request);
    if (result == kCheckFound) ++host_found;
    // Tested after the check, so at least one check is made even if the scan is already over.
    if (engine->State() == kStateReady) break;
  }
  ASSERT_TRUE(WaitUntil([&] { return engine->State() == kStateReady; }));
  std::set<int32_t> ids;
  int from_host = 0;
  for (const ItemRecord& r : engine->Detections()) {
    ids.insert(r.Id());
    // Tells the host's detections by their folder, which the record keeps with its trailing
    // separator.
    from_host += r.Location() == std::optional<std::string_view>(P({"host", "s1"}) + platform::PathSeparator());
  }
  // Distinct ids, the lowest 1 and the highest equal to the count, leave no gap and no duplicate.
  // Two threads that took the same next id would break this.
  EXPECT_EQ(static_cast<int32_t>(ids.size()), engine->Detections().Count());
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), engine->Detections().Count());
  // Each check that answered found must have added exactly one record, with none lost to the
  // scan's own additions.
  EXPECT_EQ(from_host, host_found);
}

TEST(ScanConcurrency, PauseAndCancelFromAHostThreadWhileHelpersRun) {
  MemoryPlatform platform;
  platform.SetVirtualSleep(true);
  auto engine = ReadyEngine(platform);
  BuildTree(platform, *engine);
  engine->SetScanThreads(8);
  ASSERT_EQ(StartDirectoryScan(*engine, "root", 1), kScanStarted);
  std::thread host([&] {
    // Pause may be refused, for instance when the scan is already over; the host then leaves the
    // scan to end by itself.
    if (engine->Pause() == 0) {
      // Lets the platform's count of slept time reach 55 ms before cancelling, or stops waiting if
      // the scan ends first.
      WaitUntil([&] { return platform.SleptMilliseconds() >= 55 || engine->State() == kStateReady; });
      engine->Cancel();
    }
  });
  // The host thread uses the engine and the platform by reference, so it is joined before the test
  // goes on.
  host.join();
  ASSERT_TRUE(WaitUntil([&] { return engine->State() == kStateReady; }));
  const std::vector<std::string> events = TakeEvents();
  EXPECT_EQ(events.back(), "status 2");
  // A cancelled scan must report its end once, neither skipping the status nor repeating it.
  EXPECT_EQ(std::count(events.begin(), events.end(), std::string("status 2")), 1);
  EXPECT_FALSE(engine->ScanRunning());
}

TEST(ScanConcurrency, DisposingOfTheEngineStopsARunningScan) {
  for (int round = 0; round < 10; ++round) {
    // Declared outside the inner scope, because the scan's threads may use the platform until the
    // engine's destructor has returned.
    MemoryPlatform platform;
    platform.SetVirtualSleep(true);
    {
      auto engine = ReadyEngine(platform);
      BuildTree(platform, *engine);
      engine->SetScanThreads(8);
      ASSERT_EQ(StartDirectoryScan(*engine, "root", 1), kScanStarted);
    }  // destroyed while the scan and its helpers may run
    // With the engine gone, the list must already end in the final status. A destructor that did
    // not wait for the scan would leave it missing or let events follow it.
    const std::vector<std::string> events = TakeEvents();
    ASSERT_FALSE(events.empty()) << "round " << round;
    EXPECT_EQ(events.back(), "status 2") << "round " << round;
  }
}

}  // namespace
}  // namespace vellum

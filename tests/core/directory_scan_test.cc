// The directory scan as a host sees it: the order of the walk with and
// without recursion, an empty or missing folder, Pause, Resume and Cancel
// during the walk (the 55 ms sleeps counted through the platform), the
// automatic actions during a scan, and a tree with a symbolic-link cycle.
#include "scan/directory_scan.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "engine/scan_engine.h"
#include "platform/testing/forwarding_platform.h"
#include "platform/testing/memory_platform.h"
#include "scan/scan_starts.h"
#include "support/joined_path.h"
#include "support/ready_engine.h"

namespace vellum {
namespace {

using platform::testing::MemoryPlatform;

using test_support::P;

std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

// The engine the callbacks act on, and what they saw, in order.
ScanEngine* g_engine = nullptr;
// Guards g_events only. The engine pointer and the scanning hook are read by callbacks without it,
// so they must be changed only while no scan runs.
std::mutex g_mutex;
std::vector<std::string> g_events;
// Called on the scan's side with the path, after the event has been recorded. Tests store lambdas
// that refer to their local variables, so a hook must not be left in place for a scan that
// outlives those variables.
std::function<void(const std::string&)> g_on_scanning;

void Record(std::string event) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_events.push_back(std::move(event));
}
// Returns a copy taken under the lock, so a test can compare it without holding g_mutex.
std::vector<std::string> Events() {
  std::lock_guard<std::mutex> guard(g_mutex);
  return g_events;
}
void OnScanning(char16_t* item) {
  const std::string path = Narrow(item);
  // Recorded before the hook runs, so the entry stands ahead of anything the hook causes, such as
  // a cancel.
  Record("scan " + path);
  if (g_on_scanning) g_on_scanning(path);
}
void OnDiscovery(int32_t* code, char16_t* item) {
  Record("found " + std::to_string(*code) + " " + Narrow(item));
}
// The status event sees the state still 2 and the scan-running flag clear.
void OnStatus(int32_t* code) {
  Record("status " + std::to_string(*code) + " state " + std::to_string(g_engine->State()) +
         " idle " + std::to_string(g_engine->IsIdle()) + " running " +
         std::to_string(g_engine->ScanRunning()));
}
// The entry a finished or cancelled scan leaves last. It is recorded before the engine turns
// ready, so once WaitReady returns true the entry is there and Events can be read at once.
const char kEnd[] = "status 2 state 2 idle 1 running 0";

// Forwards to a MemoryPlatform and lets a test act inside each sleep.
class SleepHookPlatform final : public platform::testing::ForwardingPlatform {
 public:
  explicit SleepHookPlatform(MemoryPlatform& memory) : ForwardingPlatform(memory) {}
  // Forwards first, so the platform's total already includes this sleep when the hook runs. A hook
  // that cancels inside the second 55 ms sleep therefore leaves a total of 110.
  void Sleep(uint32_t milliseconds) override {
    target().Sleep(milliseconds);
    if (on_sleep) on_sleep(milliseconds);
  }
  // Runs on whichever thread sleeps. When empty, the class only forwards; like the scanning hook,
  // it is to be swapped only between scans.
  std::function<void(uint32_t)> on_sleep;
};

// Waits (with a generous deadline) until the engine is ready again.
bool WaitReady(const ScanEngine& engine) {
  // Polls with the real clock and a real sleep, not through the engine's platform, so waiting adds
  // nothing to SleptMilliseconds. A scan that hangs gives false after 20 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (engine.State() != kStateReady) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class DirectoryScanTest : public ::testing::Test {
 protected:
  DirectoryScanTest() : hooked_(memory_) {
    memory_.SetVirtualSleep(true);
    engine_ = std::make_unique<ScanEngine>(hooked_, 3, 25);
    test_support::MakeReady(*engine_, "data");
    engine_->RegisterScanningEvent(&OnScanning);
    engine_->RegisterDiscoveryEvent(&OnDiscovery);
    engine_->RegisterStatusEvent(&OnStatus);
    // Set before any scan can start, because OnStatus reads the engine through this pointer.
    g_engine = engine_.get();
    std::lock_guard<std::mutex> guard(g_mutex);
    g_events.clear();
    g_on_scanning = nullptr;
  }
  ~DirectoryScanTest() override {
    // The engine is destroyed before the pointer and the hook are cleared, so a callback arriving
    // while it shuts down does not find them already empty.
    engine_.reset();
    g_engine = nullptr;
    g_on_scanning = nullptr;
  }

  // The empty text stands where a size would be given, so a rule made here matches by file name
  // and folder. With an empty folder as well, it matches nothing.
  void Rule(int32_t id, std::string_view name, std::string_view folder) {
    DefinitionsHeaderTexts header;
    TableHandlers(engine_->Tables(), header).OnInclusion(kOperationFull, id, name, "", folder);
  }

  // Scans `folder` and waits for the end.
  void Scan(const std::string& folder, int32_t recurse) {
    // A failed ASSERT leaves only this helper, not the test that called it; the caller's own
    // checks still run afterwards.
    ASSERT_EQ(StartDirectoryScan(*engine_, folder.c_str(), recurse), 0) << folder;
    ASSERT_TRUE(WaitReady(*engine_)) << folder;
  }

  // The order of these three matters: hooked_ is built on memory_ and the engine on hooked_, and
  // they are destroyed in reverse.
  MemoryPlatform memory_;
  SleepHookPlatform hooked_;
  std::unique_ptr<ScanEngine> engine_;
};

TEST_F(DirectoryScanTest, AFoldersFilesComeBeforeItsSubfoldersDepthFirst) {
  // The memory platform lists files by name, then folders by name.
  memory_.PutFile(P({"root", "a.txt"}), "a");
  memory_.PutFile(P({"root", "z.txt"}), "z");
  memory_.PutFile(P({"root", "sub", "b.txt"}), "b");
  memory_.PutFile(P({"root", "sub", "deeper", "c.txt"}), "c");
  // By name e.txt would come after the folder deeper, yet its event is expected before
  // deeper/c.txt: the files of a folder come first. The empty folder made below leaves no trace in
  // the events.
  memory_.PutFile(P({"root", "sub", "e.txt"}), "e");
  memory_.PutFile(P({"root", "sub2", "d.txt"}), "d");
  memory_.MakeFolder(P({"root", "empty"}));
  const std::vector<std::string> all = {
      "scan " + P({"root", "a.txt"}),          "scan " + P({"root", "z.txt"}),
      "scan " + P({"root", "sub", "b.txt"}),   "scan " + P({"root", "sub", "e.txt"}),
      "scan " + P({"root", "sub", "deeper", "c.txt"}), "scan " + P({"root", "sub2", "d.txt"}),
      kEnd};
  const std::vector<std::string> top = {"scan " + P({"root", "a.txt"}),
                                        "scan " + P({"root", "z.txt"}), kEnd};
  // Only the value 1 turns recursion on. 2 and -1 behave as 0 does, and the stored flag is then
  // false as well.
  const struct {
    int32_t recurse;
    std::vector<std::string> events;
    bool flag;
  } cases[] = {{1, all, true}, {0, top, false}, {2, top, false}, {-1, top, false}};
  // Four threads must give exactly the same sequence as one, so the events are compared unsorted.
  for (int32_t threads : {1, 4}) {
    engine_->SetScanThreads(threads);
    for (const auto& c : cases) {
      {
        std::lock_guard<std::mutex> guard(g_mutex);
        g_events.clear();
      }
      const std::string at =
          "recurse " + std::to_string(c.recurse) + ", threads " + std::to_string(threads);
      Scan("root", c.recurse);
      EXPECT_EQ(Events(), c.events) << at;
      EXPECT_EQ(engine_->RecursionFlag(), c.flag) << at;
      EXPECT_EQ(engine_->ScanFolder(), "root") << at;
    }
  }
  // The directory scan does not sleep the item delay.
  EXPECT_EQ(memory_.SleptMilliseconds(), 0u);
}

TEST_F(DirectoryScanTest, AnEmptyOrMissingFolderEndsWithStatus2Only) {
  memory_.MakeFolder("empty");
  // A missing folder is not an error at the start: Scan requires the answer 0 for it too, and the
  // walk then ends as it does for an empty folder.
  for (const char* folder : {"empty", "missing"}) {
    {
      std::lock_guard<std::mutex> guard(g_mutex);
      g_events.clear();
    }
    Scan(folder, 1);
    EXPECT_EQ(Events(), std::vector<std::string>{kEnd}) << folder;
    EXPECT_EQ(engine_->State(), kStateReady) << folder;
    // IsIdle answers 0 once the engine is ready, though it answered 1 inside the status event; the
    // two moments must not be confused.
    EXPECT_EQ(engine_->IsIdle(), 0) << folder;
  }
}

TEST_F(DirectoryScanTest, DetectionsAndAutomaticActionsComeInWalkOrder) {
  // If this rule matched by name alone, threat 1 would show up in the ids checked at the end.
  Rule(1, "bad.exe", "");  // no folder, no size: never matches
  Rule(2, "bad.exe", "one");
  Rule(3, "bad.exe", "two");
  memory_.PutFile(P({"root", "one", "bad.exe"}), "1");
  memory_.PutFile(P({"root", "one", "good.exe"}), "2");
  memory_.PutFile(P({"root", "two", "bad.exe"}), "3");
  memory_.MakeFolder("Q");
  engine_->Settings().automatic_action = kActionQuarantine;
  engine_->Settings().quarantine_folder = "Q";
  std::vector<std::string> calls;
  // Stands in for the quarantine step and notes its arguments and the state at that moment.
  // Returning 0 reports success, which is what the "auto 1" in the detections reflects.
  engine_->quarantine_file_hook = [&](ScanEngine& engine, const ItemRecord& detection,
                                      const std::string& to) {
    calls.push_back(std::to_string(detection.Id()) + " " + std::string(*detection.Location()) +
                    " " + to + " state " + std::to_string(engine.State()));
    return 0;
  };
  // The quarantine name comes from the tick count. The clock stands at 500 for the whole scan, so
  // both files are offered the same name, 500.qrt in Q.
  memory_.SetTickCount(500);
  Scan("root", 1);
  const std::string one = P({"root", "one", "bad.exe"});
  const std::string two = P({"root", "two", "bad.exe"});
  // Both detections read "found 1" although rules 2 and 3 matched, so the code is not the rule's
  // id. Each one follows the scanning event of its own file and precedes the next file.
  EXPECT_EQ(Events(), (std::vector<std::string>{"scan " + one, "found 1 " + one,
                                                "scan " + P({"root", "one", "good.exe"}),
                                                "scan " + two, "found 1 " + two, kEnd}));
  // The scan's own automatic quarantine runs although the scan holds state 2.
  EXPECT_EQ(calls, (std::vector<std::string>{"1 " + P({"root", "one"}) + platform::PathSeparator() + " " + P({"Q", "500.qrt"}) +
                                                 " state 2",
                                             "2 " + P({"root", "two"}) + platform::PathSeparator() + " " + P({"Q", "500.qrt"}) +
                                                 " state 2"}));
  ASSERT_EQ(engine_->Detections().Count(), 2);
  std::vector<std::string> threats;
  // Here the rule ids do appear, 2 and then 3, in the order of the walk. The ids 1 and 2 in the
  // recorded calls are those of the detections themselves.
  for (const ItemRecord& r : engine_->Detections()) {
    threats.push_back(r.ThreatIdText() + " auto " + std::to_string(r.AutoStatus()));
  }
  EXPECT_EQ(threats, (std::vector<std::string>{"2 auto 1", "3 auto 1"}));
}

TEST_F(DirectoryScanTest, PauseTwiceThenCancelInsideTheNthSleep) {
  for (const std::string name : {"f1.txt", "f2.txt", "f3.txt"}) memory_.PutFile(P({"root", name}), "x");
  // The cancel comes inside the Nth sleep, so the total is N times 55 ms: 3 gives 165. One more
  // sleep after the cancel would break the sum.
  const struct {
    int cancel_at_sleep;
    uint64_t slept;
  } cases[] = {{1, 55}, {2, 110}, {3, 165}};
  for (const auto& c : cases) {
    // The platform's total keeps growing over the cases, so each one compares the difference and
    // not the total.
    const uint64_t slept_before = memory_.SleptMilliseconds();
    std::vector<int32_t> pauses;
    int sleeps = 0;
    // Starts at a value that differs from the expected 0, so a cancel that was never made cannot
    // pass for a successful one.
    int32_t cancel_result = -1;
    {
      std::lock_guard<std::mutex> guard(g_mutex);
      g_events.clear();
    }
    // The first file's scanning event pauses; the poll before the second
    // file then sleeps 55 ms at a time until the cancel.
    g_on_scanning = [&](const std::string& path) {
      // Pausing only at the first file keeps the expected lists short. The first Pause answers 0
      // and the second 1, because the pause is already requested.
      if (path != P({"root", "f1.txt"})) return;
      pauses.push_back(g_engine->Pause());
      pauses.push_back(g_engine->Pause());
    };
    hooked_.on_sleep = [&](uint32_t ms) {
      // Runs inside the sleep of the paused scan. Counting only sleeps of 55 ms keeps a sleep of
      // another length from shifting the count.
      if (ms == 55 && ++sleeps == c.cancel_at_sleep) cancel_result = g_engine->Cancel();
    };
    Scan("root", 0);
    // Both hooks refer to variables of this round, and the second scan below must run without
    // them, or it would pause again.
    hooked_.on_sleep = nullptr;
    g_on_scanning = nullptr;
    const std::string at = "cancel at sleep " + std::to_string(c.cancel_at_sleep);
    EXPECT_EQ(pauses, (std::vector<int32_t>{0, 1})) << at;
    EXPECT_EQ(cancel_result, 0) << at;
    EXPECT_EQ(memory_.SleptMilliseconds() - slept_before, c.slept) << at;
    // The pause is noticed before the second file, so f2 and f3 never raise an event, and the
    // cancelled scan still ends with its status.
    EXPECT_EQ(Events(), (std::vector<std::string>{"scan " + P({"root", "f1.txt"}), kEnd})) << at;
    EXPECT_FALSE(engine_->CancelRequested()) << at << ": the worker cleared the cancel";
    EXPECT_EQ(engine_->State(), kStateReady) << at;
    EXPECT_EQ(engine_->Cancel(), 1) << at << ": no scan runs";
    // The pause ended with its scan: nothing is left for Resume to clear,
    // and the next scan starts unpaused.
    EXPECT_FALSE(engine_->PauseRequested()) << at;
    // 1 is the answer when there is no pause to lift, as it is for Cancel when no scan runs.
    EXPECT_EQ(engine_->Resume(), 1) << at;
    {
      std::lock_guard<std::mutex> guard(g_mutex);
      g_events.clear();
    }
    const uint64_t slept_between = memory_.SleptMilliseconds();
    Scan("root", 0);
    EXPECT_EQ(memory_.SleptMilliseconds(), slept_between) << at << ": the next scan never paused";
    // Three scanning events and the closing status.
    EXPECT_EQ(Events().size(), 4u) << at << ": and checked all three";
  }
}

TEST_F(DirectoryScanTest, ResumeGoesOnWithTheNextFile) {
  for (const std::string name : {"f1.txt", "f2.txt", "f3.txt"}) memory_.PutFile(P({"root", name}), "x");
  int32_t resumed = -1;
  g_on_scanning = [&](const std::string& path) {
    // The pause is requested while f2 is being handled. That file is not interrupted; the scan
    // stops before f3.
    if (path == P({"root", "f2.txt"})) g_engine->Pause();
  };
  // Resumes within the first sleep, which is why the total is a single 55. Without the resume the
  // scan would sleep on until WaitReady gave up.
  hooked_.on_sleep = [&](uint32_t) { resumed = g_engine->Resume(); };
  Scan("root", 0);
  EXPECT_EQ(resumed, 0);
  EXPECT_EQ(memory_.SleptMilliseconds(), 55u);
  EXPECT_EQ(Events(), (std::vector<std::string>{"scan " + P({"root", "f1.txt"}),
                                                "scan " + P({"root", "f2.txt"}),
                                                "scan " + P({"root", "f3.txt"}), kEnd}));
}

TEST_F(DirectoryScanTest, APendingCancelEndsTheNextScanBeforeItsFirstFile) {
  memory_.PutFile(P({"root", "f1.txt"}), "x");
  memory_.PutFile(P({"root", "f2.txt"}), "x");
  // Cancels from the event of the first file, with no pause involved. The request waits until the
  // scan looks again before f2, so the event of f1 stands and f2 has none.
  g_on_scanning = [&](const std::string&) { g_engine->Cancel(); };
  Scan("root", 0);
  EXPECT_EQ(Events(), (std::vector<std::string>{"scan " + P({"root", "f1.txt"}), kEnd}));
  // The request is used up by the scan it ended, so it cannot stop a later one.
  EXPECT_FALSE(engine_->CancelRequested());
}

#if !defined(_WIN32)
// A new folder under the system's temporary folder.
std::filesystem::path FreshDiskFolder(const std::string& prefix) {
  // The process id keeps parallel runs apart and the clock's count keeps calls within one run
  // apart, so a test does not meet files left by another.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      (prefix + std::to_string(::getpid()) + "-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(folder);
  return folder;
}

// An engine on the real disk, ready with empty tables, its events recorded.
void PrepareOnDisk(ScanEngine& engine, const std::string& root) {
  test_support::MakeReady(engine, root.c_str());
  // The engine is a local variable of the calling test, which has to reset this pointer before it
  // returns.
  g_engine = &engine;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_events.clear();
  }
  engine.RegisterScanningEvent(&OnScanning);
  engine.RegisterDiscoveryEvent(&OnDiscovery);
  engine.RegisterStatusEvent(&OnStatus);
}

// A real tree on disk with a link back to its root and a link to a file.
TEST(DirectoryScanOnDisk, ALinkCycleIsNotEnteredAndALinkToAFileIsChecked) {
  namespace fs = std::filesystem;
  const fs::path root = FreshDiskFolder("vellum-walk-");
  fs::create_directories(root / "sub");
  // The stream is a temporary that closes at the end of the statement, so the content is on disk
  // before the scan starts.
  std::ofstream(root / "a.txt") << "a";
  std::ofstream(root / "sub" / "b.txt") << "b";
  // If the walk followed this link it would meet root again below itself, as sub/loop/sub/loop and
  // so on, and the events would repeat a.txt and b.txt.
  fs::create_directory_symlink(root, root / "sub" / "loop");
  fs::create_symlink(root / "a.txt", root / "sub" / "link.txt");

  ScanEngine engine(platform::DefaultPlatform(), 3, 0);
  PrepareOnDisk(engine, root.string());
  DefinitionsHeaderTexts header;
  TableHandlers handlers(engine.Tables(), header);
  // The rule matches the link by its own name and folder, not by the name of the file it points
  // to.
  handlers.OnInclusion(kOperationFull, 1, "link.txt", "", "sub");
  ASSERT_EQ(StartDirectoryScan(engine, root.string().c_str(), 1), 0);
  ASSERT_TRUE(WaitReady(engine));
  std::vector<std::string> events = Events();
  // back and pop_back are undefined on an empty vector, so an empty list has to stop the test
  // here.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), kEnd);
  events.pop_back();
  // The first entry stays in place, because a.txt lies in root itself and must come before
  // everything in sub. Only the rest is sorted, which puts "found" ahead of the "scan" entries.
  std::sort(events.begin() + 1, events.end());  // the file system's order within sub
  const std::string link = (root / "sub" / "link.txt").string();
  EXPECT_EQ(events, (std::vector<std::string>{"scan " + (root / "a.txt").string(),
                                              "found 1 " + link,
                                              "scan " + (root / "sub" / "b.txt").string(),
                                              "scan " + link}));
  g_engine = nullptr;
  fs::remove_all(root);
}

// A named pipe with a listed extension and nobody writing to it: the scan
// passes it by (it has no content to digest) and ends.
TEST(DirectoryScanOnDisk, ANamedPipeIsPassedByAndTheScanEnds) {
  namespace fs = std::filesystem;
  const fs::path root = FreshDiskFolder("vellum-pipe-");
  // Opening a pipe for reading normally blocks until somebody writes to it, so a scan that opened
  // this one would not end, and WaitReady would fail after its deadline.
  ASSERT_EQ(::mkfifo((root / "pipe.exe").c_str(), 0600), 0);
  // An ordinary file beside the pipe, with the same extension, shows that the scan also handles
  // the rest of the folder.
  std::ofstream(root / "zz.exe") << std::string(200, 'z');

  ScanEngine engine(platform::DefaultPlatform(), 3, 0);
  PrepareOnDisk(engine, root.string());
  DefinitionsHeaderTexts header;
  TableHandlers handlers(engine.Tables(), header);
  // Listed in capitals while both files end in ".exe". No digest is listed, so neither file can
  // give a detection.
  handlers.OnText(kSectionExtensions, kOperationFull, "EXE");
  // The same engine runs both rounds, so the second one also shows that the first left it ready
  // for another scan.
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    {
      std::lock_guard<std::mutex> guard(g_mutex);
      g_events.clear();
    }
    engine.SetScanThreads(threads);
    ASSERT_EQ(StartDirectoryScan(engine, root.string().c_str(), 1), 0);
    ASSERT_TRUE(WaitReady(engine));
    std::vector<std::string> events = Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), kEnd);
    events.pop_back();
    // The disk may list the two files in either order, so they are sorted once the closing status
    // has been taken off.
    std::sort(events.begin(), events.end());
    // The pipe still raises its scanning event; what is skipped is reading it.
    EXPECT_EQ(events, (std::vector<std::string>{"scan " + (root / "pipe.exe").string(),
                                                "scan " + (root / "zz.exe").string()}));
  }
  g_engine = nullptr;
  fs::remove_all(root);
}
#endif

}  // namespace
}  // namespace vellum

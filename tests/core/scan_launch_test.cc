// The launch sequence of the four scans: their refusals, the OS kinds with
// nothing to scan, the worker's priority, a second scan while one runs, a
// worker that cannot start, the end of a scan as the status event sees it,
// the pause poll and the item delay.
#include "scan/scan_launcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cipher/md5.h"
#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "engine/scan_engine.h"
#include "platform/testing/fault_platform.h"
#include "platform/testing/forwarding_platform.h"
#include "platform/testing/memory_platform.h"
#include "scan/file_check.h"
#include "scan/memory_check.h"
#include "scan/scan_poll.h"
#include "scan/scan_starts.h"
#include "support/ready_engine.h"

namespace vellum {
namespace {

using platform::OsVersion;
using platform::testing::FaultKind;
using platform::testing::FaultPlatform;
using platform::testing::MemoryPlatform;

// Each 16-bit unit is cut to one char, which is right for the ASCII paths used here but not for
// other text. The text must be non-null and end with a zero unit.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

// The callbacks are plain functions that receive no engine, so OnStatus finds it here. ReadyEngine
// points this at the newest engine, which means the tests record for one engine at a time.
ScanEngine* g_engine = nullptr;
// Guards g_events, which the worker fills while the test may read it. The g_on_scanning hook is
// not covered, so it has to be set before a scan starts.
std::mutex g_mutex;
std::vector<std::string> g_events;
std::function<void()> g_on_scanning;

void Record(std::string event) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_events.push_back(std::move(event));
}
// Hands over the events and leaves the list empty, since move construction empties the source
// vector. Each call therefore returns what was recorded since the last one.
std::vector<std::string> TakeEvents() {
  std::lock_guard<std::mutex> guard(g_mutex);
  return std::move(g_events);
}
// The event is recorded before the hook runs, and the mutex is free again by then, so a hook may
// cause further events without blocking itself.
void OnScanning(char16_t* item) {
  Record("scan " + Narrow(item));
  if (g_on_scanning) g_on_scanning();
}
void OnDiscovery(int32_t* code, char16_t* item) {
  Record("found " + std::to_string(*code) + " " + Narrow(item));
}
// The engine is read inside the callback, so the text holds what a client would see at that very
// moment and not the state after the scan.
void OnStatus(int32_t* code) {
  Record("status " + std::to_string(*code) + " state " + std::to_string(g_engine->State()) +
         " idle " + std::to_string(g_engine->IsIdle()) + " running " +
         std::to_string(g_engine->ScanRunning()));
}
// At the end event the running flag is already cleared while the state is still 2; the ready state
// follows after the callback. IsIdle gives 1 here and 0 once the engine is ready. So when
// WaitReady succeeds, the end event has already been recorded.
const char kEnd[] = "status 2 state 2 idle 1 running 0";

// Polls every millisecond and gives up after 20 seconds, so a stuck worker fails the test instead
// of hanging it. An engine that is already ready returns at once, which suits the launches that
// are refused.
bool WaitReady(const ScanEngine& engine) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (engine.State() != kStateReady) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Lets a test act inside each sleep of the worker.
class SleepHookPlatform final : public platform::testing::ForwardingPlatform {
 public:
  explicit SleepHookPlatform(Platform& target) : ForwardingPlatform(target) {}
  void Sleep(uint32_t milliseconds) override {
    // The wrapped platform sleeps first, so its total already includes this sleep when the hook
    // runs. The hook runs on the sleeping thread, which during a scan is the worker.
    target().Sleep(milliseconds);
    if (on_sleep) on_sleep(milliseconds);
  }
  std::function<void(uint32_t)> on_sleep;
};

// An engine over `platform`, ready with empty definition tables, its
// callbacks recording.
std::unique_ptr<ScanEngine> ReadyEngine(platform::Platform& platform, int32_t priority = 3,
                                        int32_t delay = 0) {
  auto engine = std::make_unique<ScanEngine>(platform, priority, delay);
  test_support::MakeReady(*engine, "data");
  engine->RegisterScanningEvent(&OnScanning);
  engine->RegisterDiscoveryEvent(&OnDiscovery);
  engine->RegisterStatusEvent(&OnStatus);
  g_engine = engine.get();
  // Drops whatever an earlier engine or the setup recorded, so a test sees just the events of its
  // own launch.
  TakeEvents();
  return engine;
}

// The four launchers, by name.
struct Launcher {
  const char* name;
  std::function<int32_t(ScanEngine&)> start;
};
const std::vector<Launcher>& Launchers() {
  // The arguments are fixed so that later checks can recognise them: the directory scan passes
  // "root" with the recursion flag 1, the memory scan passes mode 2. Unless a test adds files
  // under "root", a scan finds nothing and reports its end alone.
  static const std::vector<Launcher> launchers = {
      {"ScanDirectory", [](ScanEngine& e) { return StartDirectoryScan(e, "root", 1); }},
      {"ScanMemory", [](ScanEngine& e) { return StartMemoryScan(e, 2); }},
      {"ScanRegistry", [](ScanEngine& e) { return StartRegistryScan(e); }},
      {"ScanCookies", [](ScanEngine& e) { return StartCookieScan(e); }},
  };
  return launchers;
}

class ScanLaunchTest : public ::testing::Test {
 protected:
  ScanLaunchTest() { memory_.SetVirtualSleep(true); }
  // Hooks capture local variables of a test by reference, so they must not outlive it. The fixture
  // is destroyed after the test body and its engine are gone.
  ~ScanLaunchTest() override { g_engine = nullptr; g_on_scanning = nullptr; }
  MemoryPlatform memory_;
};

TEST_F(ScanLaunchTest, EveryScanStartsFromState3AndEndsWithStatus2) {
  for (const Launcher& launcher : Launchers()) {
    auto engine = ReadyEngine(memory_);
    EXPECT_EQ(launcher.start(*engine), kScanStarted) << launcher.name;
    // The wait comes before the events are read, because the launcher returns while the worker may
    // still be running.
    ASSERT_TRUE(WaitReady(*engine)) << launcher.name;
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{kEnd}) << launcher.name;
    EXPECT_FALSE(engine->ScanRunning()) << launcher.name;
    EXPECT_EQ(engine->IsIdle(), 0) << launcher.name;
  }
}

TEST_F(ScanLaunchTest, LaunchersRefuseOutsideState3AndChangeNothing) {
  for (const Launcher& launcher : Launchers()) {
    for (int32_t state : {kStateCreated, kStateFolderSet, kStateBusy, kStateDeltaFailed}) {
      auto engine = ReadyEngine(memory_);
      // The state is set by hand and no scan runs, so it is the state alone that causes the
      // refusal, even for kStateBusy.
      engine->SetState(state);
      EXPECT_EQ(launcher.start(*engine), kScanNotReady) << launcher.name << " in state " << state;
      EXPECT_EQ(engine->State(), state) << launcher.name << " in state " << state;
      EXPECT_FALSE(engine->ScanRunning()) << launcher.name << " in state " << state;
      // The directory launcher passes "root", so an empty folder shows that the state is checked
      // before the argument is stored.
      EXPECT_EQ(engine->ScanFolder(), "") << launcher.name << " in state " << state;
      EXPECT_TRUE(TakeEvents().empty()) << launcher.name << " in state " << state;
    }
  }
}

// The state is checked before the folder: a null folder gives kScanNoEngine in the ready state,
// but kScanNotReady in any state that refuses a scan anyway.
TEST_F(ScanLaunchTest, ScanDirectoryRefusesANullFolderOnlyWhenReady) {
  auto engine = ReadyEngine(memory_);
  EXPECT_EQ(StartDirectoryScan(*engine, nullptr, 1), kScanNoEngine);
  engine->SetState(kStateFolderSet);
  EXPECT_EQ(StartDirectoryScan(*engine, nullptr, 1), kScanNotReady);
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(ScanLaunchTest, RegistryAndCookieScansNeedTheirTables) {
  for (const Launcher& launcher : Launchers()) {
    auto engine = ReadyEngine(memory_);
    // The tables go while the state stays ready, so a refusal here comes from the missing tables.
    // The directory and memory scans start without them and report their end.
    engine->Tables().ReleaseTables(DefinitionTableSets::kMainSet);
    const bool needs_tables = std::string(launcher.name) == "ScanRegistry" ||
                              std::string(launcher.name) == "ScanCookies";
    EXPECT_EQ(launcher.start(*engine), needs_tables ? kScanNotReady : kScanStarted)
        << launcher.name;
    ASSERT_TRUE(WaitReady(*engine)) << launcher.name;
    EXPECT_EQ(TakeEvents().size(), needs_tables ? 0u : 1u) << launcher.name;
  }
}

TEST_F(ScanLaunchTest, ScanMemoryHasNothingToDoBelowNt4) {
  const struct {
    const char* name;
    OsVersion version;
    bool starts;
  } cases[] = {
      {"Windows 95", {OsVersion::kWindows9x, 4, 0}, false},
      {"Windows Me", {OsVersion::kWindows9x, 4, 90}, false},
      {"not recognised", {OsVersion::kWindowsNt, 5, 3}, false},
      {"Windows 7 (NT 6.1)", {OsVersion::kWindowsNt, 6, 1}, true},
      {"Windows NT 4", {OsVersion::kWindowsNt, 4, 0}, true},
      {"Windows XP", {OsVersion::kWindowsNt, 5, 1}, true},
  };
  for (const auto& c : cases) {
    MemoryPlatform platform;
    platform.SetOsVersion(c.version);
    auto engine = ReadyEngine(platform);
    // The answer is kScanStarted even when there is nothing to scan. Such a launch shows itself by
    // the missing end event and by a scan mode that stays 0 instead of becoming 7.
    EXPECT_EQ(StartMemoryScan(*engine, 7), kScanStarted) << c.name;
    ASSERT_TRUE(WaitReady(*engine)) << c.name;
    EXPECT_EQ(TakeEvents(), c.starts ? std::vector<std::string>{kEnd} : std::vector<std::string>{})
        << c.name;
    EXPECT_EQ(engine->MemoryScanMode(), c.starts ? 7 : 0) << c.name;
  }
}

TEST_F(ScanLaunchTest, TheWorkerRunsAtThePriorityChosen) {
  // The index is the choice: 1 gives -2, 3 gives 0 and 6 gives 15. The choices 0 and 7 lie outside
  // 1 to 6 and leave the thread's priority as created.
  const int expected[] = {platform::kPriorityAsCreated, -2, -1, 0, 1, 2, 15,
                          platform::kPriorityAsCreated};
  for (int32_t choice = 0; choice <= 7; ++choice) {
    // A new platform for each choice keeps the last priority of one round from being taken for
    // that of the next.
    MemoryPlatform platform;
    auto engine = ReadyEngine(platform, choice);
    ASSERT_EQ(StartRegistryScan(*engine), kScanStarted) << "choice " << choice;
    ASSERT_TRUE(WaitReady(*engine)) << "choice " << choice;
    EXPECT_EQ(platform.LastThreadPriority(), expected[choice]) << "choice " << choice;
  }
}

TEST_F(ScanLaunchTest, ASecondScanWhileOneRunsIsRefused) {
  SleepHookPlatform hooked(memory_);
  auto engine = ReadyEngine(hooked);
  DefinitionsHeaderTexts header;
  // This inclusion makes "host.exe" in "dir" a detection, so the file check made during the pause
  // has something to find.
  TableHandlers(engine->Tables(), header).OnInclusion(kOperationFull, 4, "host.exe", "", "dir");
  const std::string one = std::string("root") + platform::PathSeparator() + "one.txt";
  memory_.PutFile(one, "1");
  memory_.PutFile(std::string("root") + platform::PathSeparator() + "two.txt", "2");
  const std::string host_file =
      std::string("C:") + platform::PathSeparator() + "dir" + platform::PathSeparator() + "host.exe";
  memory_.PutFile(host_file, "h");
  // The first file pauses the scan; inside the pause's sleep, every launcher
  // and the checks are tried, then the scan is cancelled.
  bool paused = false;
  g_on_scanning = [&paused] {
    // Pause answers 0 on success, and then no further pause is asked for. The file check below
    // raises the scanning event again, and without the flag it would try to pause a second time.
    if (!paused) paused = g_engine->Pause() == 0;
  };
  std::vector<std::string> seen;
  hooked.on_sleep = [&](uint32_t) {
    // The attempts are made in the first sleep alone. Once an entry exists, later sleeps return
    // here, including one that might come from within the attempts themselves.
    if (!seen.empty()) return;
    for (const Launcher& launcher : Launchers()) {
      seen.push_back(std::string(launcher.name) + " " + std::to_string(launcher.start(*g_engine)));
    }
    FileCheckRequest request;
    request.path = host_file.c_str();
    seen.push_back("FileCheck " + std::to_string(CheckFile(*g_engine, request)));
    seen.push_back("FileCheckMem " + std::to_string(CheckMemory(*g_engine, "x", 1)));
    // The cancel comes last, since it ends the pause. The scan then stops before "two.txt", which
    // is why that file is missing from the events below.
    seen.push_back("Cancel " + std::to_string(g_engine->Cancel()));
  };
  ASSERT_EQ(StartDirectoryScan(*engine, "root", 0), kScanStarted);
  ASSERT_TRUE(WaitReady(*engine));
  // Each launcher and the memory check are refused with 4, while the file check goes through
  // during the scan and answers 0.
  EXPECT_EQ(seen, (std::vector<std::string>{"ScanDirectory 4", "ScanMemory 4", "ScanRegistry 4",
                                            "ScanCookies 4", "FileCheck 0", "FileCheckMem 4",
                                            "Cancel 0"}));
  EXPECT_EQ(TakeEvents(),
            (std::vector<std::string>{"scan " + one, "scan " + host_file, "found 1 " + host_file,
                                      kEnd}));
  EXPECT_EQ(engine->ScanFolder(), "root") << "the refused launch stored nothing";
  // The running scan was started with recursion 0 and the refused one asked for 1. Both name
  // "root", so the flag is what tells the two launches apart.
  EXPECT_FALSE(engine->RecursionFlag()) << "the refused launch stored nothing";
  EXPECT_EQ(engine->Detections().Count(), 1);
}

TEST_F(ScanLaunchTest, AWorkerThatCannotStartGives5AndTheEngineStaysUsable) {
  for (const Launcher& launcher : Launchers()) {
    FaultPlatform faults(memory_);
    auto engine = ReadyEngine(faults);
    // The first thread the engine asks for after its setup is refused; the second launch below
    // gets its thread.
    faults.FailAt(FaultKind::kThread, 1, platform::kNotEnoughMemory);
    EXPECT_EQ(launcher.start(*engine), kScanNoThread) << launcher.name;
    EXPECT_EQ(engine->State(), kStateReady) << launcher.name;
    EXPECT_FALSE(engine->ScanRunning()) << launcher.name;
    EXPECT_EQ(engine->Pause(), 1) << launcher.name << ": no scan runs";
    EXPECT_EQ(engine->Cancel(), 1) << launcher.name << ": no scan runs";
    EXPECT_EQ(engine->IsIdle(), 0) << launcher.name;
    EXPECT_TRUE(TakeEvents().empty()) << launcher.name;
    // The busy flag was released: the next launch starts and ends.
    EXPECT_EQ(launcher.start(*engine), kScanStarted) << launcher.name << ", again";
    ASSERT_TRUE(WaitReady(*engine)) << launcher.name;
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{kEnd}) << launcher.name << ", again";
  }
}

// Calls EndScan on the test's own thread, with no worker. In the first case the scan ended because
// of the cancel and the request is cleared; in the second the scan ended by itself and the request
// stays.
TEST_F(ScanLaunchTest, EndScanClearsTheCancelOnlyAfterACancel) {
  auto engine = ReadyEngine(memory_);
  const struct {
    bool cancelled;
    bool cancel_after;
  } cases[] = {{true, false}, {false, true}};
  for (const auto& c : cases) {
    engine->SetState(kStateBusy);
    // Cancel answers 0 only while a scan counts as running, so the flag is set by hand. EndScan
    // clears it before the status event, as the "running 0" in kEnd shows.
    engine->SetScanRunning(true);
    ASSERT_EQ(engine->Cancel(), 0);
    EndScan(*engine, c.cancelled);
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{kEnd}) << "cancelled " << c.cancelled;
    EXPECT_EQ(engine->CancelRequested(), c.cancel_after) << "cancelled " << c.cancelled;
    EXPECT_EQ(engine->State(), kStateReady) << "cancelled " << c.cancelled;
    // The second case leaves its request standing, so it is cleared here before the engine is used
    // further.
    engine->ClearCancel();
  }
  // Without a status callback the scan still ends.
  engine->RegisterStatusEvent(nullptr);
  engine->SetState(kStateBusy);
  EndScan(*engine, false);
  EXPECT_EQ(engine->IsIdle(), 0);
}

TEST_F(ScanLaunchTest, ThePollSleeps55MsWhilePausedAndStopsOnCancel) {
  SleepHookPlatform hooked(memory_);
  auto engine = ReadyEngine(hooked);
  // Pause and Cancel are refused when no scan runs. Setting the flag lets the poll be tested on
  // this thread without a worker.
  engine->SetScanRunning(true);
  EXPECT_TRUE(PollPauseAndCancel(*engine)) << "no flag";
  ASSERT_EQ(engine->Pause(), 0);
  int sleeps = 0;
  hooked.on_sleep = [&](uint32_t ms) {
    EXPECT_EQ(ms, kPausePollMilliseconds);
    // The third sleep lifts the pause, so the poll returns after 3 times 55, or 165 milliseconds.
    if (++sleeps == 3) engine->Resume();
  };
  EXPECT_TRUE(PollPauseAndCancel(*engine)) << "resumed after three sleeps";
  EXPECT_EQ(memory_.SleptMilliseconds(), 165u);
  ASSERT_EQ(engine->Pause(), 0);
  ASSERT_EQ(engine->Cancel(), 0);
  // The cancel is noticed before the pause leads to a sleep; one more sleep would bring the total
  // to 220. The hook does not resume a second time, so the cancel is what ends this poll.
  EXPECT_FALSE(PollPauseAndCancel(*engine)) << "paused and cancelled";
  EXPECT_EQ(memory_.SleptMilliseconds(), 165u) << "a cancel while paused does not sleep";
  // Resuming lifts the pause but leaves the cancel in place, so the next poll still answers false.
  ASSERT_EQ(engine->Resume(), 0);
  EXPECT_FALSE(PollPauseAndCancel(*engine)) << "cancelled";
  engine->SetScanRunning(false);
}

TEST_F(ScanLaunchTest, TheItemDelayIsAPlainSleep) {
  const struct {
    int32_t delay;
    // A negative delay must not reach Sleep, whose argument is unsigned: -3 would turn into
    // 4294967293 milliseconds.
    uint64_t slept;
  } cases[] = {{0, 0}, {7, 7}, {250, 250}, {-3, 0}};
  for (const auto& c : cases) {
    MemoryPlatform platform;
    platform.SetVirtualSleep(true);
    auto engine = ReadyEngine(platform, 3, c.delay);
    SleepItemDelay(*engine);
    EXPECT_EQ(platform.SleptMilliseconds(), c.slept) << "delay " << c.delay;
  }
}

TEST_F(ScanLaunchTest, TheDefaultScanThreadsAreTheProcessorsUpTo16) {
  auto engine = ReadyEngine(memory_);
  const unsigned processors = std::thread::hardware_concurrency();
  // hardware_concurrency may answer 0 when the number is unknown, and then one thread is expected.
  // Otherwise 8 processors give 8 threads and 32 give 16.
  const int32_t expected =
      processors == 0 ? 1 : static_cast<int32_t>(std::min(processors, 16u));
  EXPECT_EQ(engine->ScanThreads(), expected);
  EXPECT_EQ(ScanEngine::DefaultScanThreads(), expected);
}

}  // namespace
}  // namespace vellum

// The memory scan and FileCheckProcess over the platform double: which
// modules each mode checks, the host processes, processes that cannot be
// opened, module files read once per scan and never by a path that now
// names another file, automatic actions that touch no running program, and
// FileCheckProcess's whole-path match.
#include "scan/memory_scan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "process_fixture.h"
#include "scan/file_check.h"
#include "scan/scan_launcher.h"
#include "scan/scan_starts.h"

namespace vellum {
namespace {

using process_testing::ProcessFixture;

// Three processes share /lib/bad.dll, and the first module listed for each is its own executable.
// Process 10 runs a known file. Processes 20 and 30 run harmless ones whose names differ only in
// case, which decides whether mode 1 takes them for host processes. The event lists and read
// counts below depend on this setup and on its order.
class MemoryScanTest : public ProcessFixture {
 protected:
  MemoryScanTest() {
    PutKnown("/apps/evil.exe", 1);
    PutKnown("/lib/bad.dll", 2);
    PutHarmless("/sys/svchost.exe");
    PutHarmless("/sys/SVCHOST.EXE");
    platform_.AddProcess(10, {"/apps/evil.exe", "/lib/bad.dll"});
    platform_.AddProcess(20, {"/sys/svchost.exe", "/lib/bad.dll"});
    platform_.AddProcess(30, {"/sys/SVCHOST.EXE", "/lib/bad.dll"});
  }
  // Runs the scan on the calling thread, so its events and detections are complete when this
  // returns. StartMemoryScan works in the background and needs a wait for the ready state instead.
  void Scan(int32_t mode) {
    engine_->SetMemoryScanMode(mode);
    RunMemoryScan(*engine_);
  }
  // Waits (at most a minute) for a started scan's end.
  bool WaitReady() {
    for (int i = 0; i < 60000 && engine_->State() != kStateReady; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The state is read once more, so running out of time gives false instead of passing
    // unnoticed.
    return engine_->State() == kStateReady;
  }
};

// The modes differ in the modules they take beyond each executable. Mode -3 takes none, mode 1
// adds the modules of host processes, and mode 2 adds those of every process. Under mode 1 only
// process 20 has its bad.dll checked, since process 30's SVCHOST.EXE is not matched in upper case.
TEST_F(MemoryScanTest, EachModeChecksItsModules) {
  const struct {
    int32_t mode;
    std::vector<std::string> events;
    std::vector<std::string> detections;
  } cases[] = {
      {-3,
       {"scan /apps/evil.exe", "found 0 /apps/evil.exe", "scan /sys/svchost.exe",
        "scan /sys/SVCHOST.EXE", "status 2"},
       {"/apps/evil.exe pid=10 kind=2 auto=0"}},
      {1,
       {"scan /apps/evil.exe", "found 0 /apps/evil.exe", "scan /sys/svchost.exe",
        "scan /lib/bad.dll", "found 0 /lib/bad.dll", "scan /sys/SVCHOST.EXE", "status 2"},
       {"/apps/evil.exe pid=10 kind=2 auto=0", "/lib/bad.dll pid=20 kind=2 auto=0"}},
      {2,
       {"scan /apps/evil.exe", "found 0 /apps/evil.exe", "scan /lib/bad.dll",
        "found 0 /lib/bad.dll", "scan /sys/svchost.exe", "scan /lib/bad.dll",
        "found 0 /lib/bad.dll", "scan /sys/SVCHOST.EXE", "scan /lib/bad.dll",
        "found 0 /lib/bad.dll", "status 2"},
       {"/apps/evil.exe pid=10 kind=2 auto=0", "/lib/bad.dll pid=10 kind=2 auto=0",
        "/lib/bad.dll pid=20 kind=2 auto=0", "/lib/bad.dll pid=30 kind=2 auto=0"}},
  };
  for (const auto& c : cases) {
    // All cases share one engine, so detections and events left from the case before are dropped
    // first.
    engine_->Detections().Clear();
    TakeEvents();
    Scan(c.mode);
    EXPECT_EQ(TakeEvents(), c.events) << "mode " << c.mode;
    EXPECT_EQ(Detections(), c.detections) << "mode " << c.mode;
  }
}

// The scanning event is a plain function pointer and can capture nothing, so the engine reaches
// the callback through this variable.
ScanEngine* g_cancelling = nullptr;
void CancelAtOnce(char16_t* item) {
  // Logs the item in the same form as the other event lists in this file, so the expected events
  // can be compared in the same way.
  process_testing::EventLog().push_back("scan " + process_testing::Narrow(item));
  g_cancelling->Cancel();
}

TEST_F(MemoryScanTest, ACancelEndsTheScanAtTheNextModuleWithStatusTwo) {
  // Set before the scan starts, because the callback may run as soon as the worker does.
  g_cancelling = engine_.get();
  engine_->RegisterScanningEvent(&CancelAtOnce);
  // The scan runs in the background here, as a host would run it, and the loop below waits for it
  // to end.
  ASSERT_EQ(StartMemoryScan(*engine_, 2), 0);
  for (int i = 0; i < 20000 && engine_->State() != kStateReady; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(engine_->State(), kStateReady);
  EXPECT_EQ(TakeEvents(),
            (std::vector<std::string>{"scan /apps/evil.exe", "found 0 /apps/evil.exe", "status 2"}))
      << "the detection made before the cancel stays";
  // The cancel arrives while evil.exe is being announced. That module is still checked and found,
  // and bad.dll, the next one, is never announced.
  EXPECT_EQ(Detections().size(), 1u);
  // The request is cleared when the scan ends. Left standing, it would stop the next scan too.
  EXPECT_FALSE(engine_->CancelRequested());
}

// A host name counts anywhere in the path except at position 0. So "/x/iexplore.exe.bak" matches
// although more text follows, and a bare "svchost.exe" does not.
TEST(HostProcessTest, TheTextsAreCaseSensitiveAndNotAtTheStart) {
  const struct {
    const char* path;
    bool host;
  } cases[] = {
      {"C:\\WINDOWS\\system32\\svchost.exe", true}, {"/x/rundll32.exe", true},
      {"/x/iexplore.exe.bak", true},                {"/x/SVCHOST.EXE", false},
      {"svchost.exe", false},                       {"/x/svchost.ex", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NamesHostProcess(c.path), c.host) << c.path;
}

TEST_F(MemoryScanTest, ProcessesThatCannotBeOpenedAreSkippedAndTheRefusedCountedAsUnread) {
  platform_.RefuseOpenProcess(10, platform::kAccessDenied);
  platform_.RefuseOpenProcess(20, platform::kInvalidParameter);  // ended since the listing
  {
    // The guard has its own block, so the lock is free again before the scan's worker starts and
    // needs it.
    std::lock_guard<std::recursive_mutex> guard(engine_->Lock());
    // A leftover entry. Had the scan not emptied the list, the count below would be 2.
    engine_->Unread().Add("/left/by/a/directory/scan");
  }
  ASSERT_EQ(StartMemoryScan(*engine_, 2), kScanStarted);
  ASSERT_TRUE(WaitReady());
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"scan /sys/SVCHOST.EXE", "scan /lib/bad.dll",
                                                    "found 0 /lib/bad.dll", "status 2"}));
  // The unread list belongs to the engine's shared state, so it is read under the engine's lock
  // even though the scan has ended.
  std::lock_guard<std::recursive_mutex> guard(engine_->Lock());
  EXPECT_EQ(engine_->Unread().Count(), 1u) << "the refused process alone, the list emptied first";
  ASSERT_NE(engine_->Unread().Path(0), nullptr);
  // Process 10 was refused and is listed by its number and name. Process 20, which had ended, adds
  // no entry.
  EXPECT_EQ(*engine_->Unread().Path(0), "process 10 (evil.exe)");
}

// ReadOpens counts over the platform's whole life, so one read per scan shows as 1, 2 and 3.
TEST_F(MemoryScanTest, AModuleMappedByManyProcessesIsReadOncePerScan) {
  Scan(2);
  EXPECT_EQ(platform_.ReadOpens("/lib/bad.dll"), 1) << "three processes map it";
  Scan(2);
  EXPECT_EQ(platform_.ReadOpens("/lib/bad.dll"), 2) << "the next scan reads it again";
  // A file changed in place is read again.
  platform_.Write("/lib/bad.dll", "x", 1);
  Scan(2);
  EXPECT_EQ(platform_.ReadOpens("/lib/bad.dll"), 3);
}

TEST_F(MemoryScanTest, AModuleListedBySha256IsFoundAndReadOncePerScan) {
  // A library no MD5 entry knows, under a name no extension lists.
  const std::string content = process_testing::Content("/lib/hashed.so");
  platform_.PutFile("/lib/hashed.so", content);
  platform_.AddProcess(40, {"/sys/svchost.exe", "/lib/hashed.so"});
  platform_.AddProcess(50, {"/sys/SVCHOST.EXE", "/lib/hashed.so"});
  // The digest is computed from the same content the module has, and then entered in the engine's
  // tables as threat 9.
  DigestSet set;
  ASSERT_EQ(set.Start(kDigestSha256), platform::kOk);
  set.Update(content.data(), content.size());
  Digests digests;
  ASSERT_EQ(set.Finish(&digests), platform::kOk);
  TableHandlers(engine_->Tables(), header_)
      .OnFileDigest(kSectionFileSha256, kOperationFull, 9,
                    DigestHexText(digests.sha256.data(), digests.sha256.size()), true, 0);
  // The index is sealed after its last entry and before the scan searches it.
  engine_->Tables().Main()->FileDigests().Seal();
  Scan(2);
  int found = 0;
  for (const ItemRecord& r : engine_->Detections()) {
    // A record's name is optional. Comparing with an optional makes a record without a name
    // unequal, with no need to test for it first.
    if (r.Name() == std::optional<std::string_view>("hashed.so")) {
      ++found;
      EXPECT_EQ(r.ThreatIdText(), "9");
      EXPECT_EQ(r.ObjectKind(), 2) << "a process module";
    }
  }
  // Two detections from one read: the result for a file is reused for each further process that
  // maps it.
  EXPECT_EQ(found, 2) << "both processes that map it";
  EXPECT_EQ(platform_.ReadOpens("/lib/hashed.so"), 1) << "two processes map it";
  // Every other module is read once too, for MD5 and SHA-256 together.
  EXPECT_EQ(platform_.ReadOpens("/lib/bad.dll"), 1);
}

TEST_F(MemoryScanTest, TheEngineCountsTheModuleBytesItReads) {
  // Mode 2 reads each module file once per scan, the one that three
  // processes map too.
  const uint64_t whole =
      process_testing::Content("/apps/evil.exe").size() +
      process_testing::Content("/lib/bad.dll").size() +
      process_testing::Content("harmless /sys/svchost.exe").size() +
      process_testing::Content("harmless /sys/SVCHOST.EXE").size();
  const struct {
    int32_t mode;
    uint64_t read;
  } cases[] = {
      {2, whole},
      // Mode 0: each program's executable only.
      {0, whole - process_testing::Content("/lib/bad.dll").size()},
  };
  for (const auto& c : cases) {
    // The counter grows over the engine's life, so each case measures the difference across its
    // own scan.
    const uint64_t before = engine_->DigestBytesRead()->load();
    Scan(c.mode);
    EXPECT_EQ(engine_->DigestBytesRead()->load() - before, c.read) << "mode " << c.mode;
  }
}

TEST_F(MemoryScanTest, AFileReplacedSinceItWasLoadedIsNeverOpenedByItsPath) {
  // The order matters. The process is added while the harmless file is at this path, and only then
  // is the file replaced.
  PutHarmless("/apps/old.exe");
  platform_.AddProcess(40, {"/apps/old.exe"});
  // The path now names another file, a known one: the process does not run it.
  PutKnown("/apps/old.exe", 3);
  engine_->SetMemoryScanMode(0);
  RunMemoryScan(*engine_);
  // Not even opened, since a digest of the new file would say nothing about the program that is
  // running.
  EXPECT_EQ(platform_.ReadOpens("/apps/old.exe"), 0);
  for (const std::string& d : Detections()) EXPECT_EQ(d.find("/apps/old.exe"), std::string::npos) << d;
}

TEST_F(MemoryScanTest, AutomaticActionsLeaveRunningProgramsAlone) {
  // Under either action the detection is still recorded, marked auto=0, while the file stays in
  // place and the process goes on running.
  for (int32_t action : {1, 2}) {
    engine_->Detections().Clear();
    engine_->Settings().automatic_action = action;
    Scan(0);
    EXPECT_EQ(Detections(), std::vector<std::string>{"/apps/evil.exe pid=10 kind=2 auto=0"})
        << "action " << action;
    EXPECT_TRUE(platform_.Exists("/apps/evil.exe")) << "action " << action;
    EXPECT_TRUE(platform_.ProcessRunning(10)) << "action " << action;
  }
}

TEST_F(MemoryScanTest, WithoutTheProcessListTheScanEndsAtOnce) {
  platform_.SetProcessStatusAvailable(false);
  Scan(2);
  // The end is still announced, so a host that waits for the status event is not left waiting.
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"status 2"});
  EXPECT_EQ(CheckProcessesOf(*engine_, 0, "/apps/evil.exe"), kCheckNotFound);
}

TEST_F(MemoryScanTest, FileCheckProcessMatchesTheWholePathInAnyCase) {
  EXPECT_EQ(CheckProcessesOf(*engine_, 0, "/APPS/Evil.EXE"), kCheckFound);
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"scan /apps/evil.exe", "found 0 /apps/evil.exe",
                                                    "scan /lib/bad.dll", "found 0 /lib/bad.dll"}))
      << "every module, whatever the mode; no status event";
  EXPECT_EQ(Detections(), (std::vector<std::string>{"/apps/evil.exe pid=10 kind=2 auto=0",
                                                    "/lib/bad.dll pid=10 kind=2 auto=0"}));
  EXPECT_EQ(CheckProcessesOf(*engine_, 0, "evil.exe"), kCheckNotFound) << "a bare file name";
  EXPECT_EQ(CheckProcessesOf(*engine_, 0, nullptr), kCheckNotFound);
  // The match ignores case, so this one path also selects process 30, whose executable is
  // /sys/SVCHOST.EXE.
  EXPECT_EQ(CheckProcessesOf(*engine_, 0, "/sys/svchost.exe"), kCheckFound)
      << "both svchost processes match; their bad.dll is found";
}

TEST_F(MemoryScanTest, FileCheckProcessWithClearEmptiesTheListEvenWithoutAMatch) {
  Scan(0);
  // Makes sure there is something to clear, or the empty list at the end would prove nothing.
  ASSERT_EQ(Detections().size(), 1u);
  // The 1 asks for the detections to be cleared. That happens whether or not a process matches the
  // path.
  EXPECT_EQ(CheckProcessesOf(*engine_, 1, "/nowhere/none.exe"), kCheckNotFound);
  EXPECT_TRUE(Detections().empty());
}

// No process runs from this path. A system where nothing is checked still answers kCheckFound, and
// only the one that really looks, Windows 10, answers kCheckNotFound.
TEST_F(MemoryScanTest, OlderAndUnrecognisedSystemsCheckNothing) {
  const struct {
    const char* name;
    platform::OsVersion version;
    int32_t result;
  } cases[] = {
      {"Windows 98", {platform::OsVersion::kWindows9x, 4, 10}, kCheckFound},
      {"not recognised", {platform::OsVersion::kWindowsNt, 5, 3}, kCheckFound},
      {"Windows 10", {platform::OsVersion::kWindowsNt, 10, 0}, kCheckNotFound},
  };
  for (const auto& c : cases) {
    platform_.SetOsVersion(c.version);
    // The engine is built after the version is set, so it sees the case's system from its first
    // call on.
    ScanEngine engine(platform_, 3, 0);
    engine.OpenDataFolder("/data", "key");
    engine.SetState(kStateReady);
    EXPECT_EQ(CheckProcessesOf(engine, 0, "/nowhere/none.exe"), c.result) << c.name;
  }
}

}  // namespace
}  // namespace vellum

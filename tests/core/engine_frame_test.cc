// The engine object over the in-memory platform: what construction reads
// from the system, the OS kinds, the priority table, and a worker thread
// that cannot be started.
#include <gtest/gtest.h>

#include "engine/os_kind.h"
#include "engine/priority.h"
#include "engine/scan_engine.h"
#include "platform/testing/fault_platform.h"
#include "platform/testing/memory_platform.h"

namespace vellum {
namespace {

using platform::OsVersion;

// Rows pin where versions share a kind and where they fall out of the table: NT 3.51 is reported
// as NT 4, and 6.0, 6.1 and 10.0 give one kind, while an unlisted minor such as 5.3 is unknown and
// is not rounded to a neighbour.
TEST(OsKind, FromTheSystemVersion) {
  const struct {
    OsVersion version;
    int32_t kind;
  } cases[] = {
      {{OsVersion::kWindows9x, 4, 0}, kOsWindows95},
      {{OsVersion::kWindows9x, 4, 10}, kOsWindows98},
      {{OsVersion::kWindows9x, 4, 90}, kOsWindowsMe},
      {{OsVersion::kWindows9x, 4, 3}, kOsUnknown},
      {{OsVersion::kWindowsNt, 3, 51}, kOsWindowsNt4},
      {{OsVersion::kWindowsNt, 4, 0}, kOsWindowsNt4},
      {{OsVersion::kWindowsNt, 5, 0}, kOsWindows2000},
      {{OsVersion::kWindowsNt, 5, 1}, kOsWindowsXp},
      {{OsVersion::kWindowsNt, 5, 2}, kOsWindows2003},
      {{OsVersion::kWindowsNt, 5, 3}, kOsUnknown},
      {{OsVersion::kWindowsNt, 6, 0}, kOsWindowsNt6},
      {{OsVersion::kWindowsNt, 6, 1}, kOsWindowsNt6},
      {{OsVersion::kWindowsNt, 10, 0}, kOsWindowsNt6},
      {{OsVersion::kWin32s, 3, 1}, kOsUnknown},
      {{OsVersion::kPosix, 0, 0}, kOsPosix},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OsKindOf(c.version), c.kind)
        << c.version.platform << " " << c.version.major << "." << c.version.minor;
  }
}

TEST(ThreadPriority, FromThePriorityChoice) {
  // Indexed by the choice: 1 to 5 give -2 to 2, 6 jumps to 15, and 0 and 7, just outside that
  // range, leave the thread at the priority it was created with. A negative choice cannot index
  // the array, so it is checked apart below.
  const int expected[] = {platform::kPriorityAsCreated, -2, -1, 0, 1, 2, 15,
                          platform::kPriorityAsCreated};
  for (int choice = 0; choice <= 7; ++choice) {
    EXPECT_EQ(ThreadPriorityOf(choice), expected[choice]) << "choice " << choice;
  }
  EXPECT_EQ(ThreadPriorityOf(-1), platform::kPriorityAsCreated);
}

TEST(ScanEngine, ConstructionEnablesBackupThenRestorePrivileges) {
  platform::testing::MemoryPlatform platform;
  platform.SetOsVersion({OsVersion::kWindowsNt, 5, 2});
  ScanEngine engine(platform, 3, 0);
  EXPECT_EQ(engine.State(), kStateCreated);
  EXPECT_EQ(engine.OsKind(), kOsWindows2003);
  EXPECT_EQ(engine.GetError(), 0);
  EXPECT_EQ(engine.MinimumFileSize(), 100);
  EXPECT_EQ(engine.MaximumFileSize(), 2000000000);
  // The vector comparison is order-sensitive, so enabling restore before backup fails here just as
  // leaving one out does.
  EXPECT_EQ(platform.EnabledPrivileges(),
            (std::vector<std::string>{"SeBackupPrivilege", "SeRestorePrivilege"}));
}

TEST(ScanEngine, OpenDataFolderOnlyOnce) {
  platform::testing::MemoryPlatform platform;
  ScanEngine engine(platform, 3, 0);
  // A null folder still uses up the one allowed call: the state moves on and the folder reads as
  // empty, so the later call with a real path gets 1 and changes nothing.
  EXPECT_EQ(engine.OpenDataFolder(nullptr, nullptr), 0);
  EXPECT_EQ(engine.State(), kStateFolderSet);
  EXPECT_EQ(engine.DataFolder(), "");
  EXPECT_EQ(engine.OpenDataFolder("/data", "key"), 1);
  EXPECT_EQ(engine.DataFolder(), "");
}

TEST(ScanEngine, LoaderRunsAtTheChosenPriority) {
  platform::testing::MemoryPlatform platform;
  ScanEngine engine(platform, 1, 0);
  engine.OpenDataFolder("/data", "key");
  // Choice 1 maps to -2 in the priority table; the load is started to create a thread whose
  // priority the platform can report.
  ASSERT_EQ(engine.LoadDat(0, 0), 0);
  engine.UnloadDat();  // waits for the loader
  EXPECT_EQ(platform.LastThreadPriority(), -2);
}

TEST(ScanEngine, AWorkerThatCannotStartLeavesTheEngineAsItWas) {
  platform::testing::MemoryPlatform memory;
  platform::testing::FaultPlatform platform(memory);
  ScanEngine engine(platform, 3, 0);
  engine.OpenDataFolder("/data", "key");
  // Arms a failure for the first thread start alone, so the first LoadDat reports 5 and the second
  // one runs. Nothing was put under /data, so that second load ends in a read error, which also
  // shows that its worker did run.
  platform.FailAt(platform::testing::FaultKind::kThread, 1, platform::kNotEnoughMemory);
  EXPECT_EQ(engine.LoadDat(0, 0), 5);
  EXPECT_EQ(engine.State(), kStateFolderSet);
  EXPECT_EQ(engine.IsIdle(), 1);
  // The busy flag was released: the next start goes through.
  EXPECT_EQ(engine.LoadDat(0, 0), 0);
  engine.UnloadDat();
  EXPECT_EQ(engine.GetError(), kLoadErrorRead);
}

TEST(ScanEngine, EventTextsAreCutToTheEventBuffer) {
  platform::testing::MemoryPlatform platform;
  ScanEngine engine(platform, 3, 0);
  static std::u16string seen;
  engine.RegisterScanningEvent([](char16_t* text) { seen = text; });
  // 1,022 ASCII bytes then a two-byte character that would end past 1,023.
  std::string text(1022, 'a');
  // The two bytes would bring the length to 1,024, so the whole character is dropped with the tail
  // behind it; a plain cut at 1,023 bytes would leave half a character to convert.
  text += "\xc3\xa9tail";
  engine.RaiseScanning(text);
  EXPECT_EQ(seen, std::u16string(1022, u'a'));
  // A text ends at its first NUL; an empty one is still raised.
  const struct {
    std::string text;
    std::u16string wide;
  } cases[] = {{"short", u"short"}, {std::string("up\0to", 5), u"up"}, {"", u""}};
  for (const auto& c : cases) {
    // The marker tells an empty text that was raised from an event that did not arrive.
    seen = u"unseen";
    engine.RaiseScanning(c.text);
    EXPECT_EQ(seen, c.wide) << c.text;
  }
  EXPECT_EQ(platform.LiveWideStrings(), 0);
}

}  // namespace
}  // namespace vellum

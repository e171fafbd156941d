// The directory scan with the host's filter, over the memory platform: what
// the filter leaves out is never listed or opened (a refused folder or file
// left out raises no event and counts nothing unread, a planted digest left
// out is not found), globs match names and paths below the scanned folder,
// the size limit keeps a file of exactly the limit, and with one file
// system a folder on another volume is never entered; a filter changed
// while a scan runs applies from the next scan. Each case runs with one
// thread and with digest helpers.
#include "scan/directory_filter.h"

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
#include "platform/testing/memory_platform.h"
#include "scan/scan_starts.h"
#include "support/joined_path.h"
#include "support/ready_engine.h"

namespace vellum {
namespace {

using platform::testing::MemoryPlatform;

using test_support::P;

// Guards the two globals below: the scan's thread writes events and takes the hook while the
// test's thread clears, sets and reads them. They are globals because the callbacks get no context
// argument.
std::mutex g_mutex;
std::vector<std::string> g_events;
// Run on the scan's thread at its first scanning event (then dropped).
std::function<void()> g_at_first_file;

// Keeps the low byte of each UTF-16 unit, which is exact for the ASCII paths used in these tests.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}
// The swap empties the global under the lock, so the hook runs once. It is called after the lock
// is released, so it can call into the engine without g_mutex being held.
void VELLUM_CALLBACK OnScanning(char16_t* item) {
  std::function<void()> first;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_events.push_back("scan " + Narrow(item));
    first.swap(g_at_first_file);
  }
  if (first) first();
}
// The number is the code the engine passes, not the threat id: the digest is listed under 7 and
// the tests expect "found 0".
void VELLUM_CALLBACK OnDiscovery(int32_t* code, char16_t* item) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_events.push_back("found " + std::to_string(*code) + " " + Narrow(item));
}

// The parameter is the thread count handed to SetScanThreads before each scan; every expectation
// has to hold for both values.
class DirectoryFilterTest : public ::testing::TestWithParam<int32_t> {
 protected:
  DirectoryFilterTest() {
    memory_.SetVirtualSleep(true);
    engine_ = std::make_unique<ScanEngine>(memory_, 3, 0);
    test_support::MakeReady(*engine_, "data");
    engine_->RegisterScanningEvent(&OnScanning);
    engine_->RegisterDiscoveryEvent(&OnDiscovery);
    TableHandlers handlers(engine_->Tables(), header_);
    // The listed extension makes .exe files ones that are opened for a digest, and the listed
    // digest turns a readable copy of bad_ into a detection. Files with other endings here give
    // only their scanning event.
    handlers.OnText(kSectionExtensions, kOperationFull, "exe");
    handlers.OnIdText(kSectionMd5, kOperationFull, 7, DigestBuffer(bad_.data(), bad_.size()));
  }

  // Scans "root" with the filter and returns the events, sorted (the walk
  // keeps the file system's order, which the memory platform fixes anyway).
  std::vector<std::string> Scan(DirectoryFilterSettings settings) {
    // Replaces the settings as a whole, so Scan({}) removes whatever filter an earlier scan used.
    engine_->ReplaceFilterSettings(std::move(settings));
    return ScanAsSet();
  }
  // Scans "root" with the filter settings as they are.
  std::vector<std::string> ScanAsSet() {
    engine_->SetScanThreads(GetParam());
    {
      // Cleared before the start, because events may arrive from the scan's thread as soon as
      // StartDirectoryScan has been called.
      std::lock_guard<std::mutex> guard(g_mutex);
      g_events.clear();
    }
    EXPECT_EQ(StartDirectoryScan(*engine_, "root", 1), 0);
    // The wait is bounded so that a scan that hangs fails the state check below instead of
    // blocking the test run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (engine_->State() != kStateReady && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(engine_->State(), kStateReady);
    std::lock_guard<std::mutex> guard(g_mutex);
    std::vector<std::string> events = g_events;
    // Sorting also puts "found" entries ahead of "scan" entries, so expected lists name the
    // detections first.
    std::sort(events.begin(), events.end());
    return events;
  }
  uint64_t UnreadCount() {
    // The unread list belongs to the engine and is read under the engine's own lock, not under
    // g_mutex.
    std::lock_guard<std::recursive_mutex> guard(engine_->Lock());
    return engine_->Unread().Count();
  }
  static std::string Scanned(std::initializer_list<std::string_view> parts) {
    return "scan " + P(parts);
  }

  const std::string bad_ = std::string(200, 'b');
  MemoryPlatform memory_;
  DefinitionsHeaderTexts header_;
  // Declared after memory_ and so destroyed before it: the platform the engine was built on
  // outlives the engine.
  std::unique_ptr<ScanEngine> engine_;
};

TEST_P(DirectoryFilterTest, WhatIsLeftOutIsNeitherListedNorOpened) {
  memory_.PutFile(P({"root", "keep.exe"}), std::string(150, 'k'));
  memory_.PutFile(P({"root", "planted.exe"}), bad_);
  memory_.PutFile(P({"root", "locked.exe"}), bad_);
  memory_.RefuseRead(P({"root", "locked.exe"}), platform::kAccessDenied);
  memory_.PutFile(P({"root", "shut", "bad.exe"}), bad_);
  memory_.RefuseList(P({"root", "shut"}), platform::kAccessDenied);
  memory_.PutFile(P({"root", "open", "bad.exe"}), bad_);

  // Unfiltered, the tree gives a detection, the refused folder and the
  // refused file count as unread.
  const std::vector<std::string> all = Scan({});
  // One for locked.exe and one for shut. The file inside shut adds nothing, because a folder that
  // cannot be listed never yields it.
  EXPECT_EQ(UnreadCount(), 2u);
  EXPECT_NE(std::find(all.begin(), all.end(), "found 0 " + P({"root", "planted.exe"})), all.end());

  DirectoryFilterSettings settings;
  settings.excluded_files = {"planted.exe", "lock*"};
  settings.excluded_folders = {"shut"};
  // open/bad.exe has the same content as planted.exe and is still found, so the missing detection
  // comes from the filter and not from the digest table. The files left out do not even raise a
  // scanning event.
  EXPECT_EQ(Scan(settings), (std::vector<std::string>{
                                "found 0 " + P({"root", "open", "bad.exe"}),
                                Scanned({"root", "keep.exe"}),
                                Scanned({"root", "open", "bad.exe"}),
                            }));
  // The count was 2 after the scan before, so this also shows that a new scan starts counting
  // afresh.
  EXPECT_EQ(UnreadCount(), 0u) << "a folder or file left out is not unread";
}

TEST_P(DirectoryFilterTest, GlobsMatchTheNameOrThePathBelowTheScannedFolder) {
  memory_.PutFile(P({"root", "a.log"}), "x");
  memory_.PutFile(P({"root", "sub", "a.log"}), "x");
  memory_.PutFile(P({"root", "sub", "b.txt"}), "x");
  memory_.PutFile(P({"root", "sub", "deep", "b.txt"}), "x");
  memory_.PutFile(P({"root", "other", "sub", "c.txt"}), "x");
  memory_.PutFile(P({"root", "other", "d.txt"}), "x");

  struct Case {
    const char* label;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::vector<std::string> scanned;  // below root, "/"-joined
  };
  // A pattern without a slash is matched against the name at any depth; one with a slash is
  // matched against the path below root. So "sub" drops other/sub too, while "/sub" drops only the
  // top one and "other/sub" only the nested one. "[do]*" takes folders starting with d or o:
  // other, and deep inside sub. Leaving out a folder leaves out what lies beneath it.
  const Case cases[] = {
      {"a name at any depth", {"*.log"}, {},
       {"other/d.txt", "other/sub/c.txt", "sub/b.txt", "sub/deep/b.txt"}},
      {"a path below the folder only", {"sub/*.log"}, {},
       {"a.log", "other/d.txt", "other/sub/c.txt", "sub/b.txt", "sub/deep/b.txt"}},
      {"a folder by name, at any depth", {}, {"sub"}, {"a.log", "other/d.txt"}},
      {"a folder at the top only", {}, {"/sub"},
       {"a.log", "other/d.txt", "other/sub/c.txt"}},
      {"a folder by its path", {}, {"other/sub"},
       {"a.log", "other/d.txt", "sub/a.log", "sub/b.txt", "sub/deep/b.txt"}},
      {"a folder by a set", {}, {"[do]*"}, {"a.log", "sub/a.log", "sub/b.txt"}},
      {"file patterns do not touch folders", {"sub", "deep"}, {},
       {"a.log", "other/d.txt", "other/sub/c.txt", "sub/a.log", "sub/b.txt",
        "sub/deep/b.txt"}},
  };
  for (const Case& c : cases) {
    DirectoryFilterSettings settings;
    settings.excluded_files = c.files;
    settings.excluded_folders = c.folders;
    std::vector<std::string> expected;
    // Taken by value so it can be changed: patterns are written with "/", but events carry the
    // platform's own separator.
    for (std::string below : c.scanned) {
      std::replace(below.begin(), below.end(), '/', platform::PathSeparator());
      expected.push_back("scan " + P({"root", below}));
    }
    // Sorted after the replacement, since "/" and "\" take different places among the other
    // characters and the result of Scan is sorted with the real separator.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Scan(settings), expected) << c.label;
  }
}

TEST_P(DirectoryFilterTest, AFileOfExactlyTheLargestSizeIsScannedOneByteMoreIsNot) {
  memory_.PutFile(P({"root", "at.exe"}), std::string(1000, 'a'));
  // 200 + 801 = 1001 bytes, one over the limit. Reading it is refused, so an attempt to open it
  // would raise the unread count checked below.
  memory_.PutFile(P({"root", "above.exe"}), bad_ + std::string(801, 'x'));
  memory_.RefuseRead(P({"root", "above.exe"}), platform::kAccessDenied);
  memory_.PutFile(P({"root", "empty.exe"}), "");
  DirectoryFilterSettings settings;
  settings.largest_file = 1000;
  EXPECT_EQ(Scan(settings), (std::vector<std::string>{Scanned({"root", "at.exe"}),
                                                      Scanned({"root", "empty.exe"})}));
  EXPECT_EQ(UnreadCount(), 0u);
  // A limit of 0 is a real limit and does not mean "no limit": only the empty file is small
  // enough.
  settings.largest_file = 0;
  EXPECT_EQ(Scan(settings), (std::vector<std::string>{Scanned({"root", "empty.exe"})}));
}

TEST_P(DirectoryFilterTest, OneFileSystemNeverEntersAFolderOnAnotherVolume) {
  memory_.PutFile(P({"root", "a.exe"}), "x");
  memory_.PutFile(P({"root", "same", "b.exe"}), "x");
  memory_.PutFile(P({"root", "mounted", "c.exe"}), bad_);
  memory_.PutFile(P({"root", "mounted", "inner", "d.exe"}), "x");
  // Only the folder itself is given volume 9; inner lies below it and is never reached once
  // mounted is passed over.
  memory_.SetVolume(P({"root", "mounted"}), 9);
  // Were it entered, its refused listing would count as unread.
  memory_.RefuseList(P({"root", "mounted"}), platform::kAccessDenied);

  DirectoryFilterSettings settings;
  settings.one_file_system = true;
  EXPECT_EQ(Scan(settings), (std::vector<std::string>{Scanned({"root", "a.exe"}),
                                                      Scanned({"root", "same", "b.exe"})}));
  EXPECT_EQ(UnreadCount(), 0u);
  // Without it, the folder is tried.
  settings.one_file_system = false;
  // The events do not matter here. The refused listing of mounted gives the one unread entry,
  // which shows that the folder was tried.
  Scan(settings);
  EXPECT_EQ(UnreadCount(), 1u);
}

TEST_P(DirectoryFilterTest, ScanningFromAnotherVolumeKeepsThatVolumesFolders) {
  // Folders are compared with the volume of the scanned folder, not with a fixed one: same goes
  // with root on volume 4 and is entered, while back on volume 1 is left out.
  memory_.SetVolume("root", 4);
  memory_.PutFile(P({"root", "same", "b.exe"}), "x");
  memory_.PutFile(P({"root", "back", "c.exe"}), "x");
  memory_.SetVolume(P({"root", "back"}), 1);
  DirectoryFilterSettings settings;
  settings.one_file_system = true;
  EXPECT_EQ(Scan(settings), (std::vector<std::string>{Scanned({"root", "same", "b.exe"})}));
}

TEST_P(DirectoryFilterTest, ClearingTheFilterScansEverythingAgain) {
  memory_.PutFile(P({"root", "a.exe"}), "x");
  DirectoryFilterSettings settings;
  settings.excluded_files = {"a.exe"};
  // The only file is left out, so the scan ends without a single event.
  EXPECT_TRUE(Scan(settings).empty());
  EXPECT_EQ(Scan({}), (std::vector<std::string>{Scanned({"root", "a.exe"})}));
}

TEST_P(DirectoryFilterTest, AFilterChangedDuringAScanWaitsForTheNextScan) {
  memory_.PutFile(P({"root", "a.exe"}), "x");
  memory_.PutFile(P({"root", "b.exe"}), "x");
  memory_.PutFile(P({"root", "sub", "c.exe"}), "x");
  const std::vector<std::string> all = {Scanned({"root", "a.exe"}), Scanned({"root", "b.exe"}),
                                        Scanned({"root", "sub", "c.exe"})};
  {
    // Set before Scan starts the thread that takes it. Capturing this is sound because the hook
    // runs while Scan waits, well within the life of the fixture.
    std::lock_guard<std::mutex> guard(g_mutex);
    g_at_first_file = [this] {
      DirectoryFilterSettings everything;
      // "*" matches every file name, so if the running scan looked at the new settings, the files
      // after the first would lose their events.
      everything.excluded_files = {"*"};
      engine_->ReplaceFilterSettings(everything);
    };
  }
  EXPECT_EQ(Scan({}), all) << "the running scan keeps the filter it started with";
  // ScanAsSet and not Scan, which would overwrite the settings the hook has just left in the
  // engine.
  EXPECT_TRUE(ScanAsSet().empty()) << "the next scan takes the new one";
}

// The generated names are 1Threads and 4Threads; a name made from a parameter must be unique and
// free of punctuation.
INSTANTIATE_TEST_SUITE_P(Threads, DirectoryFilterTest, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return std::to_string(info.param) + "Threads";
                         });

}  // namespace
}  // namespace vellum

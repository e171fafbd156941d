// The directory scan over the platform doubles: what it could not read
// (folders refused, files that cannot be opened for their digest) is counted
// with its paths while the rest of the tree is still checked; a root given
// with a trailing separator, or "/" itself, names files without a doubled
// separator; a tree deeper than the folder handles held is walked whole and
// in order; sizes of 4 GiB and more are neither cut to 32 bits for the rule
// test nor let into the digest window.
#include "scan/directory_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cipher/md5.h"
#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "detections/unread_entries.h"
#include "engine/scan_engine.h"
#include "platform/testing/fault_platform.h"
#include "platform/testing/memory_platform.h"
#include "scan/scan_starts.h"
#include "support/joined_path.h"
#include "support/ready_engine.h"

namespace vellum {
namespace {

using platform::testing::FaultKind;
using platform::testing::FaultPlatform;
using platform::testing::MemoryPlatform;

using test_support::P;

std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

std::mutex g_mutex;
std::vector<std::string> g_events;

void OnScanning(char16_t* item) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_events.push_back("scan " + Narrow(item));
}
void OnDiscovery(int32_t* code, char16_t* item) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_events.push_back("found " + std::to_string(*code) + " " + Narrow(item));
}

bool WaitReady(const ScanEngine& engine) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (engine.State() != kStateReady) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class DirectoryWalkTest : public ::testing::Test {
 protected:
  DirectoryWalkTest() : faults_(memory_) {
    memory_.SetVirtualSleep(true);
    engine_ = std::make_unique<ScanEngine>(faults_, 3, 0);
    test_support::MakeReady(*engine_, "data");
    engine_->RegisterScanningEvent(&OnScanning);
    engine_->RegisterDiscoveryEvent(&OnDiscovery);
    ClearEvents();
  }

  static void ClearEvents() {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_events.clear();
  }
  static std::vector<std::string> Events() {
    std::lock_guard<std::mutex> guard(g_mutex);
    return g_events;
  }

  TableHandlers Handlers() { return TableHandlers(engine_->Tables(), header_); }
  void Rule(int32_t id, std::string_view name, std::string_view sizes,
            std::string_view folder) {
    Handlers().OnInclusion(kOperationFull, id, name, sizes, folder);
  }
  void ListExtension(std::string_view extension) {
    Handlers().OnText(kSectionExtensions, kOperationFull, extension);
  }
  void KnownContent(int32_t id, const std::string& content) {
    Handlers().OnIdText(kSectionMd5, kOperationFull, id,
                        DigestBuffer(content.data(), content.size()));
  }
  // A FileMD5 record of any size for `content`.
  void KnownFileOfAnySize(int32_t id, const std::string& content) {
    Handlers().OnFileDigest(kSectionFileMd5, kOperationFull, id,
                            DigestBuffer(content.data(), content.size()), true, 0);
    engine_->Tables().Main()->FileDigests().Seal();
  }

  // Scans `root` with `threads` and waits for the end.
  void Scan(const std::string& root, int32_t threads) {
    engine_->SetScanThreads(threads);
    ClearEvents();
    ASSERT_EQ(StartDirectoryScan(*engine_, root.c_str(), 1), 0) << root;
    ASSERT_TRUE(WaitReady(*engine_)) << root;
  }

  // The unread entries: the count, then the paths kept.
  std::vector<std::string> Unread() {
    std::lock_guard<std::recursive_mutex> guard(engine_->Lock());
    std::vector<std::string> unread = {std::to_string(engine_->Unread().Count())};
    for (size_t i = 0; const std::string* path = engine_->Unread().Path(i); ++i) {
      unread.push_back(*path);
    }
    return unread;
  }

  MemoryPlatform memory_;
  FaultPlatform faults_;
  DefinitionsHeaderTexts header_;
  std::unique_ptr<ScanEngine> engine_;
};

TEST_F(DirectoryWalkTest, WhatCannotBeReadIsCountedAndTheRestIsStillChecked) {
  ListExtension("exe");
  const std::string bad_content(200, 'b');
  KnownContent(7, bad_content);
  memory_.PutFile(P({"root", "a.exe"}), std::string(300, 'a'));
  memory_.PutFile(P({"root", "locked.exe"}), bad_content);
  memory_.PutFile(P({"root", "shut", "bad.exe"}), bad_content);
  memory_.PutFile(P({"root", "shut", "deeper", "bad.exe"}), bad_content);
  memory_.PutFile(P({"root", "open", "bad.exe"}), bad_content);
  memory_.PutFile(P({"root", "small.txt"}), "not digested");
  memory_.RefuseRead(P({"root", "locked.exe"}), platform::kAccessDenied);
  memory_.RefuseRead(P({"root", "small.txt"}), platform::kAccessDenied);
  memory_.RefuseList(P({"root", "shut"}), platform::kAccessDenied);
  const std::string found = "found 0 " + P({"root", "open", "bad.exe"});
  for (const int32_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    Scan("root", threads);
    // The file the check could not digest and the folder it could not list;
    // a file that needs no digest is not missed, even if it does not open.
    EXPECT_EQ(Unread(), (std::vector<std::string>{"2", P({"root", "locked.exe"}),
                                                  P({"root", "shut"})}));
    const std::vector<std::string> events = Events();
    EXPECT_NE(std::find(events.begin(), events.end(), found), events.end())
        << "a threat beside the refused folder is still found";
    EXPECT_EQ(
        std::count_if(events.begin(), events.end(),
                      [](const std::string& e) { return e.rfind("found", 0) == 0; }),
        1);
  }
}

// A file is reached only as far as a test needs it: a file no test could
// match is neither measured nor opened, a listed extension below the digest
// window is measured but not opened, an empty file a rule names is found
// without being opened. Whether the listing gives the sizes (Windows) or a
// status call does (POSIX), the scan reports the same.
TEST_F(DirectoryWalkTest, AFileIsReachedOnlyAsFarAsATestNeedsIt) {
  ListExtension("exe");
  const std::string known(200, 'k');
  KnownContent(7, known);
  Rule(8, "EMPTY.LOG", "", "in");
  Rule(9, "SIZED.DAT", "0", "in");
  const struct {
    const char* name;
    std::string content;
    bool measured;  // when the listing gives no size
    int opens;
  } files[] = {
      {"empty.log", "", true, 0},           {"known.exe", known, true, 1},
      {"other.exe", std::string(300, 'o'), true, 1},
      {"plain.txt", std::string(500, 'p'), false, 0},
      {"sized.dat", "", true, 0},           {"tiny.exe", std::string(50, 't'), true, 0},
  };
  for (const auto& f : files) memory_.PutFile(P({"root", "in", f.name}), f.content);
  const std::vector<std::string> expected = {
      "scan " + P({"root", "in", "empty.log"}), "found 1 " + P({"root", "in", "empty.log"}),
      "scan " + P({"root", "in", "known.exe"}), "found 0 " + P({"root", "in", "known.exe"}),
      "scan " + P({"root", "in", "other.exe"}), "scan " + P({"root", "in", "plain.txt"}),
      "scan " + P({"root", "in", "sized.dat"}), "found 1 " + P({"root", "in", "sized.dat"}),
      "scan " + P({"root", "in", "tiny.exe"})};
  int scans = 0;
  for (const bool listing_sizes : {false, true}) {
    memory_.SetHandleListingSizes(listing_sizes);
    for (const int32_t threads : {1, 4}) {
      SCOPED_TRACE(std::to_string(threads) + (listing_sizes ? " threads, sizes listed" : " threads"));
      Scan("root", threads);
      ++scans;
      EXPECT_EQ(Events(), expected);
      for (const auto& f : files) {
        const std::string path = P({"root", "in", f.name});
        EXPECT_EQ(memory_.ReadOpens(path), f.opens * scans) << f.name;
        const int sized_scans = listing_sizes ? 2 : scans;
        EXPECT_EQ(memory_.SizeQueries(path), f.measured ? sized_scans : 0) << f.name;
      }
    }
  }
}

// Where file digest records of any size read every file in the digest
// window, a file is opened to be measured: its handle gives the size and is
// then read, and no status call by name is made. A file that does not open
// is measured by name and judged as before; one below the window is opened
// but not read. The events are the same whatever the thread count.
TEST_F(DirectoryWalkTest, FilesThatRecordsOfAnySizeReadAreMeasuredByTheirOpenHandle) {
  const std::string known(200, 'k');
  KnownFileOfAnySize(7, known);
  const struct {
    const char* name;
    std::string content;
    bool refused;
  } files[] = {
      {"known.bin", known, false},
      {"locked.bin", known, true},
      {"other.txt", std::string(300, 'o'), false},
      {"tiny.txt", std::string(50, 't'), false},
  };
  for (const auto& f : files) {
    memory_.PutFile(P({"root", f.name}), f.content);
    if (f.refused) memory_.RefuseRead(P({"root", f.name}), platform::kAccessDenied);
  }
  const std::vector<std::string> expected = {
      "scan " + P({"root", "known.bin"}), "found 0 " + P({"root", "known.bin"}),
      "scan " + P({"root", "locked.bin"}), "scan " + P({"root", "other.txt"}),
      "scan " + P({"root", "tiny.txt"})};
  int scans = 0;
  for (const int32_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    Scan("root", threads);
    ++scans;
    EXPECT_EQ(Events(), expected);
    EXPECT_EQ(Unread(), std::vector<std::string>{"0"});
    for (const auto& f : files) {
      const std::string path = P({"root", f.name});
      EXPECT_EQ(memory_.SizeQueries(path), f.refused ? scans : 0) << f.name;
      if (!f.refused) EXPECT_EQ(memory_.ReadOpens(path), scans) << f.name;
    }
  }
}

// A folder of more files than a batch holds: the events come in the
// listing's order, then the subfolder's, whatever the thread count.
TEST_F(DirectoryWalkTest, TheFilesOfALargeFolderComeInListingOrder) {
  ListExtension("exe");
  const std::string known(150, 'k');
  KnownContent(3, known);
  std::vector<std::string> expected;
  for (int i = 0; i < 37; ++i) {
    const std::string name = (i < 10 ? "f0" : "f") + std::to_string(i) + (i % 2 ? ".exe" : ".txt");
    const std::string path = P({"root", name});
    memory_.PutFile(path, i % 9 == 4 ? known : std::string(120 + i, 'x'));
    expected.push_back("scan " + path);
    if (i % 9 == 4 && i % 2 == 1) expected.push_back("found 0 " + path);
  }
  memory_.PutFile(P({"root", "sub", "last.txt"}), "last");
  expected.push_back("scan " + P({"root", "sub", "last.txt"}));
  for (const int32_t threads : {1, 2, 6}) {
    SCOPED_TRACE(threads);
    Scan("root", threads);
    EXPECT_EQ(Events(), expected);
  }
}

// A file whose size the scan must ask for but cannot get (gone since the
// listing, or refused) is dropped as a listing drops an entry that vanished:
// no event and nothing unread; the files beside it are checked.
TEST_F(DirectoryWalkTest, AFileWhoseSizeCannotBeHadIsDroppedLikeAVanishedEntry) {
  ListExtension("exe");
  memory_.PutFile(P({"root", "a.exe"}), std::string(300, 'a'));
  memory_.PutFile(P({"root", "b.exe"}), std::string(300, 'b'));
  memory_.PutFile(P({"root", "c.txt"}), std::string(300, 'c'));
  for (const platform::Error error : {platform::kFileNotFound, platform::kAccessDenied}) {
    for (const int32_t threads : {1, 4}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, error " + std::to_string(error));
      // By name: with helpers, the order of the size calls is theirs.
      memory_.RefuseFileSize(P({"root", "b.exe"}), error);
      Scan("root", threads);
      memory_.RefuseFileSize(P({"root", "b.exe"}), platform::kOk);
      EXPECT_EQ(Events(), (std::vector<std::string>{"scan " + P({"root", "a.exe"}),
                                                    "scan " + P({"root", "c.txt"})}));
      EXPECT_EQ(Unread(), std::vector<std::string>{"0"});
    }
  }
}

TEST_F(DirectoryWalkTest, ARootThatCannotBeListedAndAMissingRootAreCounted) {
  memory_.PutFile(P({"shut", "a.txt"}), "a");
  memory_.RefuseList("shut", platform::kAccessDenied);
  const struct { std::string root; } cases[] = {{"shut"}, {"missing"}};
  for (const auto& c : cases) {
    Scan(c.root, 1);
    EXPECT_EQ(Unread(), (std::vector<std::string>{"1", c.root}));
    EXPECT_TRUE(Events().empty()) << c.root;
  }
}

TEST_F(DirectoryWalkTest, AFolderHandleThatFailsToOpenCountsItsFolder) {
  memory_.PutFile(P({"root", "one", "a.txt"}), "a");
  memory_.PutFile(P({"root", "two", "b.txt"}), "b");
  // The root's open and listing come first, then the open of "one".
  faults_.FailAt(FaultKind::kOpenFolder, 3, platform::kAccessDenied);
  Scan("root", 1);
  EXPECT_EQ(Unread(), (std::vector<std::string>{"1", P({"root", "one"})}));
  EXPECT_EQ(Events(), (std::vector<std::string>{"scan " + P({"root", "two", "b.txt"})}));
}

TEST_F(DirectoryWalkTest, TheCountGoesOnPastThePathsKeptAndANewScanStartsAgain) {
  ListExtension("exe");
  const size_t files = kUnreadPathsKept + 5;
  for (size_t i = 0; i < files; ++i) {
    const std::string path = P({"root", "f" + std::to_string(100000 + i) + ".exe"});
    memory_.PutFile(path, std::string(150, 'x'));
    memory_.RefuseRead(path, platform::kAccessDenied);
  }
  Scan("root", 1);
  {
    std::lock_guard<std::recursive_mutex> guard(engine_->Lock());
    EXPECT_EQ(engine_->Unread().Count(), files);
    ASSERT_NE(engine_->Unread().Path(kUnreadPathsKept - 1), nullptr);
    EXPECT_EQ(*engine_->Unread().Path(kUnreadPathsKept - 1),
              P({"root", "f" + std::to_string(100000 + kUnreadPathsKept - 1) + ".exe"}));
    EXPECT_EQ(engine_->Unread().Path(kUnreadPathsKept), nullptr);
  }
  memory_.MakeFolder("clean");
  Scan("clean", 1);
  EXPECT_EQ(Unread(), std::vector<std::string>{"0"})
      << "the next scan starts from nothing";
}

TEST_F(DirectoryWalkTest, ARootEndingInASeparatorIsNotDoubled) {
  const std::string sep(1, platform::PathSeparator());
  memory_.PutFile(P({"root", "a.txt"}), "a");
  memory_.PutFile(P({"root", "sub", "b.txt"}), "b");
  memory_.PutFile(sep + P({"etc", "c.txt"}), "c");
  const struct {
    std::string root;
    std::vector<std::string> events;
  } cases[] = {
      {"root" + sep,
       {"scan " + P({"root", "a.txt"}), "scan " + P({"root", "sub", "b.txt"})}},
      {sep, {"scan " + sep + P({"etc", "c.txt"})}},
  };
  for (const auto& c : cases) {
    for (const int32_t threads : {1, 4}) {
      Scan(c.root, threads);
      std::vector<std::string> events = Events();
      if (c.root == sep) {
        // "/" also holds the engine's own folders ("root", "data"): only
        // the file under "/etc" is of interest.
        events.erase(std::remove_if(events.begin(), events.end(),
                                    [&](const std::string& e) {
                                      return e.find(sep + "etc") == std::string::npos;
                                    }),
                     events.end());
      }
      EXPECT_EQ(events, c.events) << c.root << " threads " << threads;
    }
  }
}

TEST_F(DirectoryWalkTest, ATreeDeeperThanTheHandlesHeldIsWalkedWholeAndInOrder) {
  // A chain twice as deep as the handles held; at two deep levels the chain
  // forks, so that the walk comes back up to folders whose handles it let go.
  const size_t depth = 2 * kHeldFolderLevels + 3;
  std::vector<std::string> expected;
  std::string folder = "root";
  std::vector<std::string> forks;
  for (size_t level = 0; level < depth; ++level) {
    const std::string file = P({folder, "f.txt"});
    memory_.PutFile(file, "x");
    expected.push_back("scan " + file);
    if (level == kHeldFolderLevels + 1 || level == depth - 10) forks.push_back(folder);
    folder = P({folder, "d"});
  }
  // The side branches ("e" sorts after "d") are entered after the chain
  // below each fork.
  for (auto fork = forks.rbegin(); fork != forks.rend(); ++fork) {
    const std::string file = P({*fork, "e", "g.txt"});
    memory_.PutFile(file, "y");
    expected.push_back("scan " + file);
  }
  for (const int32_t threads : {1, 4}) {
    Scan("root", threads);
    EXPECT_EQ(Events(), expected) << "threads " << threads;
    EXPECT_EQ(Unread(), std::vector<std::string>{"0"});
  }
}

TEST_F(DirectoryWalkTest, SizesOf4GiBAndMoreAreNotCutTo32Bits) {
  const uint64_t four_gib = uint64_t{1} << 32;
  ListExtension("exe");
  const std::string content(150, 'k');
  KnownContent(5, content);
  Rule(6, "rule.dat", "23", "");     // by size, any folder
  Rule(8, "folder.dat", "", "sub");  // by folder, any size
  memory_.PutFile(P({"root", "rule.dat"}), "23 bytes of content....");
  memory_.PutFile(P({"root", "sub", "folder.dat"}), "f");
  memory_.PutFile(P({"root", "big.exe"}), content);
  memory_.SetListedSize(P({"root", "rule.dat"}), four_gib + 23);
  memory_.SetListedSize(P({"root", "sub", "folder.dat"}), four_gib + 1);
  memory_.SetListedSize(P({"root", "big.exe"}), four_gib + 150);
  for (const int32_t threads : {1, 4}) {
    engine_->Detections().Clear();
    faults_.Reset();
    Scan("root", threads);
    // Only the folder rule matches; the 4 GiB + 150 byte file is above the
    // digest window and never opened.
    std::vector<std::string> found;
    for (const std::string& e : Events()) {
      if (e.rfind("found", 0) == 0) found.push_back(e);
    }
    EXPECT_EQ(found,
              std::vector<std::string>{"found 1 " + P({"root", "sub", "folder.dat"})})
        << threads;
    EXPECT_EQ(faults_.Count(FaultKind::kOpenRead), 0) << threads;
    ASSERT_EQ(engine_->Detections().Count(), 1);
    // The record keeps the low 32 bits, as the host reads sizes.
    EXPECT_TRUE(engine_->Detections().begin()->Sizes().Contains(1u));
  }
}

}  // namespace
}  // namespace vellum

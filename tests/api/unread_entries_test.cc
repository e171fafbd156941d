// GetUnreadEntry and the pause of a directory scan, as a host sees them
// through the library: the count and paths of what the last directory scan
// could not read, a path longer than the buffer's largest text cut at a
// UTF-8 character boundary, the list emptied by the next scan; a pause that
// ends with its cancelled scan, so that the next scan runs to its end;
// GetSkippedLink: the links to folders a scan did not enter, in walk order,
// and not the links to files, which are scanned.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/api/api_fixture.h"
#include "vellum/vellum.h"

namespace vellum::test {
namespace {

class UnreadEntriesApi : public EngineTest {
 protected:
  // Scans `folder` recursively and waits for the end.
  static void Scan(const std::string& folder) {
    ASSERT_EQ(ScanDirectory(folder.c_str(), 1), VELLUM_SCAN_STARTED);
    ASSERT_TRUE(WaitIdle());
  }
  static vellum_long Count() {
    vellum_long count = -1;
    EXPECT_EQ(GetUnreadEntry(0, nullptr, &count), VELLUM_QUERY_OK);
    return count;
  }
};

TEST_F(UnreadEntriesApi, WithoutAnEngineNothingIsWritten) {
  char path[16] = "untouched";
  vellum_long length = -5;
  EXPECT_EQ(GetUnreadEntry(0, path, &length), VELLUM_QUERY_NONE);
  EXPECT_EQ(GetUnreadEntry(0, nullptr, &length), VELLUM_QUERY_NONE);
  EXPECT_STREQ(path, "untouched");
  EXPECT_EQ(length, -5);
}

TEST_F(UnreadEntriesApi, AMissingScanFolderIsCountedWithItsPath) {
  CreateAndLoad();
  EXPECT_EQ(Count(), 0) << "no scan yet";
  const std::string missing = folder_ + "/missing";
  Scan(missing);
  EXPECT_EQ(Count(), 1);
  char path[VELLUM_UNREAD_PATH_MAX];
  vellum_long length = -1;
  ASSERT_EQ(GetUnreadEntry(0, path, &length), VELLUM_QUERY_OK);
  EXPECT_EQ(std::string(path), missing);
  EXPECT_EQ(length, static_cast<vellum_long>(missing.size()));
  const struct { vellum_long index; } past[] = {{1}, {-1}, {VELLUM_UNREAD_PATHS_KEPT}};
  for (const auto& c : past) {
    std::strcpy(path, "kept");
    EXPECT_EQ(GetUnreadEntry(c.index, path, &length), VELLUM_QUERY_NONE) << c.index;
    EXPECT_STREQ(path, "kept") << c.index;
  }
  EXPECT_EQ(GetUnreadEntry(0, nullptr, nullptr), VELLUM_QUERY_NONE);

  // The next directory scan starts from nothing.
  Scan(folder_);
  EXPECT_EQ(Count(), 0);
}

TEST_F(UnreadEntriesApi, ALongPathIsCutAtACharacterBoundaryWithinTheBuffer) {
  CreateAndLoad();
  // "é" is two bytes; the first one sits at the last place the buffer has
  // for text, so the cut goes before it.
  std::string missing = folder_ + "/missing-";
  missing.append(VELLUM_UNREAD_PATH_MAX - 2 - missing.size(), 'a');
  while (missing.size() < 5000) missing += "\xC3\xA9";
  Scan(missing);
  ASSERT_EQ(Count(), 1);
  char path[2 * VELLUM_UNREAD_PATH_MAX];
  std::memset(path, 'z', sizeof path);
  vellum_long length = -1;
  ASSERT_EQ(GetUnreadEntry(0, path, &length), VELLUM_QUERY_OK);
  EXPECT_EQ(length, VELLUM_UNREAD_PATH_MAX - 2);
  EXPECT_EQ(std::string(path), missing.substr(0, VELLUM_UNREAD_PATH_MAX - 2));
  EXPECT_EQ(path[VELLUM_UNREAD_PATH_MAX - 1], 'z') << "nothing written past the text";
}

// The skipped links of the last scan: the count, then the paths kept.
std::vector<std::string> SkippedLinks() {
  vellum_long count = -1;
  EXPECT_EQ(GetSkippedLink(0, nullptr, &count), VELLUM_QUERY_OK);
  std::vector<std::string> links = {std::to_string(count)};
  char path[VELLUM_UNREAD_PATH_MAX];
  vellum_long length = 0;
  for (vellum_long index = 0; GetSkippedLink(index, path, &length) == VELLUM_QUERY_OK; ++index) {
    links.emplace_back(path);
  }
  return links;
}

std::atomic<int> g_scanned{0};
void VELLUM_CALL CountScanned(BSTR) { ++g_scanned; }

TEST_F(UnreadEntriesApi, TheLinksToFoldersAScanDidNotEnterAreCountedByPath) {
  CreateAndLoad();
  const std::string tree = folder_ + "/tree", outside = folder_ + "/outside";
  for (const std::string& made : {tree, tree + "/sub", outside})
    ASSERT_EQ(::mkdir(made.c_str(), 0755), 0) << made;
  std::ofstream(outside + "/hidden.txt") << "outside";
  std::ofstream(tree + "/sub/a.txt") << "a";
  ASSERT_EQ(::symlink(outside.c_str(), (tree + "/sub/to-folder").c_str()), 0);
  ASSERT_EQ(::symlink(tree.c_str(), (tree + "/cycle").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/hidden.txt").c_str(), (tree + "/to-file.txt").c_str()), 0);
  RegisterScanningEvent(&CountScanned);
  for (const vellum_long threads : {1, 4}) {
    SCOPED_TRACE(threads);
    ASSERT_EQ(SetScanThreads(threads), VELLUM_THREADS_OK);
    g_scanned = 0;
    Scan(tree);
    // The link to a file is scanned as the file; the two links to folders
    // are not entered, the root's entries before the subfolder's.
    EXPECT_EQ(g_scanned.load(), 2);
    EXPECT_EQ(SkippedLinks(), (std::vector<std::string>{"2", tree + "/cycle",
                                                        tree + "/sub/to-folder"}));
    // Without recursion no subfolder is entered: no link is left out for
    // being one.
    ASSERT_EQ(ScanDirectory(tree.c_str(), 0), VELLUM_SCAN_STARTED);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(SkippedLinks(), std::vector<std::string>{"0"});
  }
  UnRegisterScanningEvent();
}

// Pauses and cancels from the first scanning event while `armed`.
std::atomic<bool> g_armed{false};
std::atomic<vellum_long> g_pause{-1}, g_cancel{-1};
void VELLUM_CALL PauseAndCancel(BSTR) {
  ++g_scanned;
  if (!g_armed.exchange(false)) return;
  g_pause = Pause();
  g_cancel = Cancel();
}

TEST_F(UnreadEntriesApi, APauseEndsWithItsCancelledScan) {
  CreateAndLoad();
  const std::string tree = folder_ + "/tree";
  ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    std::ofstream(tree + "/" + name) << name;
  RegisterStatusEvent(&StatusLog::Record);
  RegisterScanningEvent(&PauseAndCancel);
  for (const vellum_long threads : {1, 4}) {
    SCOPED_TRACE(threads);
    ASSERT_EQ(SetScanThreads(threads), VELLUM_THREADS_OK);
    StatusLog::Get().Clear();
    g_scanned = 0;
    g_armed = true;
    Scan(tree);
    EXPECT_EQ(g_pause.load(), VELLUM_OK);
    EXPECT_EQ(g_cancel.load(), VELLUM_OK);
    EXPECT_EQ(g_scanned.load(), 1) << "the paused scan ended at its next file";
    EXPECT_EQ(Resume(), VELLUM_CONTROL_REFUSED) << "no scan runs";
    EXPECT_EQ(Pause(), VELLUM_CONTROL_REFUSED) << "no scan runs";
    g_scanned = 0;
    Scan(tree);  // a pause left over would hold it for ever
    EXPECT_EQ(g_scanned.load(), 3);
    EXPECT_EQ(StatusLog::Get().Codes(),
              (std::vector<vellum_long>{VELLUM_STATUS_ENDED, VELLUM_STATUS_ENDED}));
  }
  UnRegisterScanningEvent();
}

}  // namespace
}  // namespace vellum::test

// SetScanFilter as a host sees it through the library: which values each
// setting takes and refuses (a refusal changes nothing), the most patterns
// kept, and a directory scan on disk that leaves out a folder, a file and a
// file above the size limit, and the mounted /proc below a scanned root
// with one file system.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "tests/api/api_fixture.h"
#include "vellum/vellum.h"

namespace vellum::test {
namespace {

// Sets filters through SetScanFilter and checks the returned codes and which files a real scan
// then visits. Put plants files of exact size below folder_/tree; Scan empties g_scanned, runs a
// recursive scan with OnScanning registered and returns the gathered paths, sorted and relative to
// the root. The callback gets no context argument, so its list is a global, guarded by g_mutex.
// Settings stay in force between calls, so a test builds its filter step by step before it scans.
std::mutex g_mutex;
std::vector<std::string> g_scanned;

void VELLUM_CALL OnScanning(BSTR item) {
  std::string text;
  // Each wide character is narrowed to one char, which keeps ASCII names such as the planted ones
  // intact.
  for (const OLECHAR* c = item; *c != 0; ++c) text += static_cast<char>(*c);
  std::lock_guard<std::mutex> guard(g_mutex);
  g_scanned.push_back(text);
}

class ScanFilterApi : public EngineTest {
 protected:
  void Put(const std::string& below, size_t bytes) {
    const std::string path = folder_ + "/tree/" + below;
    std::string folder = path.substr(0, path.rfind('/'));
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    std::ofstream(path) << std::string(bytes, 'x');
  }
  // The files a recursive scan of `root` examines, below `root`, sorted.
  std::vector<std::string> Scan(const std::string& root) {
    {
      std::lock_guard<std::mutex> guard(g_mutex);
      g_scanned.clear();
    }
    RegisterScanningEvent(&OnScanning);
    EXPECT_EQ(ScanDirectory(root.c_str(), 1), VELLUM_SCAN_STARTED);
    // ScanDirectory only reports that the scan started; unregistering before the engine is idle
    // would lose items.
    EXPECT_TRUE(WaitIdle());
    UnRegisterScanningEvent();
    std::lock_guard<std::mutex> guard(g_mutex);
    std::vector<std::string> below;
    // For "/x/tree" the cut is 7 + 1, so "/x/tree/f7" becomes "f7". The root "/" already ends in a
    // slash and the cut stays 1, giving "proc/1/status". The root must not be empty, since back()
    // needs a character.
    const size_t cut = root.back() == '/' ? root.size() : root.size() + 1;
    for (const std::string& path : g_scanned) below.push_back(path.substr(cut));
    std::sort(below.begin(), below.end());
    return below;
  }
};

TEST_F(ScanFilterApi, EachSettingTakesItsValuesAndRefusesTheRest) {
  Create();
  struct Case {
    vellum_long setting;
    const char* value;
    vellum_long result;
  };
  // 18446744073709551615 is the largest 64-bit number; one more is refused instead of wrapping to
  // 0. A null value is taken for the size limit but refused as a file pattern, and "cache/" is
  // good for a folder but not for a file.
  const Case cases[] = {
      {VELLUM_FILTER_EXCLUDE_FILE, "*.log", VELLUM_FILTER_OK},
      {VELLUM_FILTER_EXCLUDE_FILE, "cache/", VELLUM_FILTER_REFUSED},
      {VELLUM_FILTER_EXCLUDE_FILE, "[abc", VELLUM_FILTER_REFUSED},
      {VELLUM_FILTER_EXCLUDE_FILE, "", VELLUM_FILTER_REFUSED},
      {VELLUM_FILTER_EXCLUDE_FILE, nullptr, VELLUM_FILTER_REFUSED},
      {VELLUM_FILTER_EXCLUDE_FOLDER, "cache/", VELLUM_FILTER_OK},
      {VELLUM_FILTER_EXCLUDE_FOLDER, "a//b", VELLUM_FILTER_REFUSED},
      {VELLUM_FILTER_LARGEST_FILE, "1048576", VELLUM_FILTER_OK},
      {VELLUM_FILTER_LARGEST_FILE, "18446744073709551615", VELLUM_FILTER_OK},
      {VELLUM_FILTER_LARGEST_FILE, "18446744073709551616", VELLUM_FILTER_REFUSED},
      {VELLUM_FILTER_LARGEST_FILE, "1M", VELLUM_FILTER_REFUSED},
      {VELLUM_FILTER_LARGEST_FILE, "-1", VELLUM_FILTER_REFUSED},
      {VELLUM_FILTER_LARGEST_FILE, nullptr, VELLUM_FILTER_OK},
      {VELLUM_FILTER_ONE_FILE_SYSTEM, "1", VELLUM_FILTER_OK},
      {VELLUM_FILTER_ONE_FILE_SYSTEM, "yes", VELLUM_FILTER_REFUSED},
      {VELLUM_FILTER_ONE_FILE_SYSTEM, "0", VELLUM_FILTER_OK},
      {VELLUM_FILTER_CLEAR, nullptr, VELLUM_FILTER_OK},
      {99, "x", VELLUM_FILTER_REFUSED},
      {-1, "x", VELLUM_FILTER_REFUSED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetScanFilter(c.setting, c.value), c.result)
        << c.setting << " " << (c.value != nullptr ? c.value : "(null)");
  }
}

TEST_F(ScanFilterApi, EachKindKeepsItsMostPatternsThenRefusesWithoutChange) {
  CreateAndLoad();
  for (int i = 0; i < VELLUM_FILTER_PATTERNS_KEPT; ++i) {
    ASSERT_EQ(SetScanFilter(VELLUM_FILTER_EXCLUDE_FILE, ("f" + std::to_string(i)).c_str()),
              VELLUM_FILTER_OK) << i;
  }
  // The limit counts each kind by itself, so a folder pattern still fits after this refusal.
  EXPECT_EQ(SetScanFilter(VELLUM_FILTER_EXCLUDE_FILE, "one-more"), VELLUM_FILTER_FULL);
  EXPECT_EQ(SetScanFilter(VELLUM_FILTER_EXCLUDE_FOLDER, "other-kind"), VELLUM_FILTER_OK);
  // "f7" is among the kept patterns and must be left out, while finding "one-more" shows that the
  // refused pattern was not stored.
  Put("f7", 1);
  Put("one-more", 1);
  EXPECT_EQ(Scan(folder_ + "/tree"), std::vector<std::string>{"one-more"});
}

TEST_F(ScanFilterApi, AScanLeavesOutWhatTheFilterNamesAndNothingElse) {
  CreateAndLoad();
  Put("keep.txt", 10);
  Put("skip.log", 10);
  Put("cache/inner.txt", 10);
  Put("deep/cache/inner.txt", 10);
  Put("deep/at-limit.bin", 4096);
  Put("deep/above-limit.bin", 4097);
  ASSERT_EQ(SetScanFilter(VELLUM_FILTER_EXCLUDE_FILE, "*.log"), VELLUM_FILTER_OK);
  // A pattern without a slash matches at any depth, here both cache and deep/cache.
  ASSERT_EQ(SetScanFilter(VELLUM_FILTER_EXCLUDE_FOLDER, "cache"), VELLUM_FILTER_OK);
  ASSERT_EQ(SetScanFilter(VELLUM_FILTER_LARGEST_FILE, "4096"), VELLUM_FILTER_OK);
  EXPECT_EQ(Scan(folder_ + "/tree"),
            (std::vector<std::string>{"deep/at-limit.bin", "keep.txt"}));
  // Starting from -1 shows that the call wrote the 0: entries left out by the filter don't count
  // as unread.
  vellum_long unread = -1;
  EXPECT_EQ(GetUnreadEntry(0, nullptr, &unread), VELLUM_QUERY_OK);
  EXPECT_EQ(unread, 0);
  ASSERT_EQ(SetScanFilter(VELLUM_FILTER_CLEAR, nullptr), VELLUM_FILTER_OK);
  EXPECT_EQ(Scan(folder_ + "/tree").size(), 6u) << "a cleared filter leaves out nothing";
}

TEST_F(ScanFilterApi, OneFileSystemLeavesOutTheProcFileSystem) {
  struct stat root_info {};
  struct stat proc_info {};
  // Different device numbers tell that /proc is a file system of its own; without that the setting
  // would have nothing to leave out.
  if (stat("/", &root_info) != 0 || stat("/proc/1", &proc_info) != 0 ||
      root_info.st_dev == proc_info.st_dev) {
    GTEST_SKIP() << "no /proc mounted apart from /";
  }
  CreateAndLoad();
  // A scan of "/" kept small by name: of its folders only /proc, of /proc
  // only /proc/1, and none of the folders below that.
  for (const char* folder : {"/[!p]*", "/p[!r]*", "/proc/[!1]*", "/proc/1?*", "/proc/1/*"}) {
    // /usr falls to the first pattern, /proc/sys to the third, /proc/17 to the fourth and
    // /proc/1/task to the last. These name folders only, so a file directly in /proc/1, such as
    // status, is still scanned.
    ASSERT_EQ(SetScanFilter(VELLUM_FILTER_EXCLUDE_FOLDER, folder), VELLUM_FILTER_OK) << folder;
  }
  // This scan shows that the folder patterns let /proc/1 through, so its absence from the next
  // scan is due to the setting.
  const std::vector<std::string> across = Scan("/");
  EXPECT_NE(std::find(across.begin(), across.end(), "proc/1/status"), across.end())
      << "without one file system /proc is scanned";
  ASSERT_EQ(SetScanFilter(VELLUM_FILTER_ONE_FILE_SYSTEM, "1"), VELLUM_FILTER_OK);
  for (const std::string& path : Scan("/")) {
    EXPECT_NE(path.rfind("proc/", 0), 0u) << path;
  }
}

}  // namespace
}  // namespace vellum::test

// Which processes the POSIX backend shows as the machine's (ProcessScope):
// over a made-up /proc in a temporary folder, a Wine prefix's programs are
// those run by Wine's loader that map a file of the Wine server folder named
// after the prefix folder's device and inode, whatever path names the prefix;
// other processes, other prefixes' programs and unreadable entries are left
// out. Over the real /proc, a plain process is outside any prefix and inside
// the whole machine.
#include "platform/posix/posix_process_scope.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellum::platform::posix {
namespace {

namespace fs = std::filesystem;

// Most of these tests build a small /proc under a temporary folder and ask a ProcessScope which
// process ids belong to a prefix. PutProcess writes an entry's exe link and maps file, and
// ServerFolderOf derives from a prefix folder the name that ties a process to it. The server
// folders themselves are not created: they appear as text in the maps lines. Entries must be in
// place before the scope is asked. The closing tests turn to the real /proc and to the environment
// variables that choose a scope.
class ProcessScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vellum-scope-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    proc_ = root_ + "/proc";
    fs::create_directories(proc_);
    // Two folders that exist side by side have different inodes, so their server folder names
    // differ as well.
    fs::create_directories(root_ + "/prefix");
    fs::create_directories(root_ + "/other");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The name Wine gives the server folder of prefix folder `folder`.
  static std::string ServerFolderOf(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return "none";
    char name[64];
    // Both numbers are in hex without padding: device 0xfe00 and inode 18 give "server-fe00-12".
    std::snprintf(name, sizeof name, "server-%llx-%llx",
                  static_cast<unsigned long long>(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    return name;
  }

  // A process entry: /proc/ID/exe links to `executable` (none when empty),
  // /proc/ID/maps maps each of `mapped`.
  void PutProcess(uint32_t id, const std::string& executable,
                  const std::vector<std::string>& mapped) {
    const std::string entry = proc_ + "/" + std::to_string(id);
    fs::create_directories(entry);
    // The link's target need not exist, so Wine does not have to be installed for these tests.
    if (!executable.empty()) fs::create_symlink(executable, entry + "/exe");
    std::ofstream maps(entry + "/maps");
    unsigned long address = 0x10000;
    for (const std::string& path : mapped) {
      // std::hex stays in force on the stream, so the inode needs std::dec and the next line sets
      // hex again. The first two mappings read 10000-11000 and 11000-12000.
      maps << std::hex << address << "-" << address + 0x1000 << " r--s 00000000 fe:00 "
           << std::dec << 4242 << "                     " << path << "\n";
      address += 0x1000;
    }
  }

  std::vector<uint32_t> Listed(const ProcessScope& scope) {
    std::vector<uint32_t> ids;
    EXPECT_EQ(scope.ListIds(&ids), kOk);
    return ids;
  }

  std::string root_, proc_;
};

// A process belongs to the prefix when two things hold together: its executable is a Wine loader,
// and it maps a file that lies directly in the prefix's server folder. Most rejected cases break
// just one of the two, so a failure points at the rule that was lost.
TEST_F(ProcessScopeTest, APrefixHoldsTheWineProgramsOfItsServerFolderAlone) {
  const std::string server = "/tmp/wine-AbC123/" + ServerFolderOf(root_ + "/prefix");
  const std::string other = "/tmp/.wine-0/" + ServerFolderOf(root_ + "/other");
  const std::string wine = "/usr/lib/wine/wine";
  const std::string program = "/home/me/drive_c/evil.exe";
  struct Case {
    uint32_t id;
    std::string executable;
    std::vector<std::string> mapped;
    bool of_prefix;
    const char* what;
  };
  // Id 108 tests the edges of the folder match. If the server folder is server-fe00-12, its first
  // file lies in server-fe00-120 and its second in server-fe00-12/sub; neither may count, so
  // comparing a prefix of the path is not enough.
  const std::vector<Case> cases = {
      {101, wine, {"/usr/lib/wine/ntdll.so", program, server + "/tmpmap-a90c9567 (deleted)"},
       true, "a Wine program of the prefix"},
      {102, "/usr/lib/wine/wine64-preloader", {server + "/tmpmap-00000001"}, true,
       "a 64-bit Wine program of the prefix"},
      {103, wine + " (deleted)", {program, server + "/tmpmap-2 (deleted)"}, true,
       "Wine's loader replaced since"},
      {104, wine, {program, other + "/tmpmap-3 (deleted)"}, false, "another prefix's program"},
      {105, "/usr/bin/sleep", {program, server + "/tmpmap-4 (deleted)"}, false,
       "a Linux program that maps the server's file"},
      {106, "/usr/lib/wine/wineserver32", {server + "/tmpmap-5 (deleted)"}, false,
       "the Wine server itself"},
      {107, wine, {program}, false, "a Wine program not yet connected to a server"},
      {108, wine, {server + "0/tmpmap-6", "/x" + server.substr(server.rfind('/')) + "/sub/f"},
       false, "a folder that only starts with the name, a file below the folder"},
      {109, "", {server + "/tmpmap-7"}, false, "a process whose executable cannot be read"},
      {110, "/usr/local/bin/notwine", {server + "/tmpmap-8"}, false,
       "a loader by another name"},
  };
  // Filled in case order and compared as a vector, so ListIds must return ascending ids whatever
  // order the folder is read in. A new case has to keep the ids ascending.
  std::vector<uint32_t> expected;
  for (const Case& c : cases) {
    PutProcess(c.id, c.executable, c.mapped);
    if (c.of_prefix) expected.push_back(c.id);
  }
  fs::create_directories(proc_ + "/self");  // not a process number

  const ProcessScope scope = ProcessScope::OfWinePrefix(root_ + "/prefix", proc_);
  EXPECT_TRUE(scope.Limited());
  EXPECT_EQ(Listed(scope), expected);
  // Check must give the same verdict as the list for each id; a process of another prefix gets the
  // same error as one that does not exist.
  for (const Case& c : cases) {
    EXPECT_EQ(scope.Check(c.id), c.of_prefix ? kOk : kInvalidParameter) << c.what;
  }
  EXPECT_EQ(scope.Check(999), kInvalidParameter) << "no such process";

  std::vector<uint32_t> every;
  for (const Case& c : cases) every.push_back(c.id);
  // With no prefix, neither the executable nor the mappings matter: even 109, which has no exe
  // link, is listed, while the "self" folder stays out.
  EXPECT_EQ(Listed(ProcessScope(proc_)), every) << "without a prefix: every process";
}

TEST_F(ProcessScopeTest, AProgramNamedLikeADeletedLoaderIsNoWineProgram) {
  // /proc marks a deleted loader's path with " (deleted)"; a program whose
  // own file bears such a name is that file, and not Wine's loader.
  const std::string server = "/tmp/wine-x/" + ServerFolderOf(root_ + "/prefix");
  fs::create_directories(root_ + "/bin");
  const std::string named = root_ + "/bin/wine (deleted)";
  std::ofstream(named) << "a program of its own";
  // Both links end in "wine (deleted)". The first leads to a file that exists, so that is its
  // whole name and no loader's; the second leads nowhere, so the ending is the mark and the name
  // left is "wine".
  PutProcess(301, named, {server + "/tmpmap-1"});
  PutProcess(302, root_ + "/gone/wine (deleted)", {server + "/tmpmap-2"});
  const ProcessScope scope = ProcessScope::OfWinePrefix(root_ + "/prefix", proc_);
  EXPECT_EQ(Listed(scope), std::vector<uint32_t>{302}) << "only the loader that was deleted";
  EXPECT_EQ(scope.Check(301), kInvalidParameter);
}

TEST_F(ProcessScopeTest, ThePrefixIsKnownByItsFolderNotTheNameItWasStartedBy) {
  // Started as .../prefix, the folder is then reached through a link and
  // renamed: its programs stay its own, and a new folder at the old path has
  // none of them.
  PutProcess(201, "/usr/lib/wine/wine",
             {"/tmp/wine-x/" + ServerFolderOf(root_ + "/prefix") + "/tmpmap-1 (deleted)"});
  // stat follows the link to the same device and inode, so the server folder name comes out the
  // same.
  fs::create_directory_symlink(root_ + "/prefix", root_ + "/link");
  EXPECT_EQ(Listed(ProcessScope::OfWinePrefix(root_ + "/link", proc_)),
            std::vector<uint32_t>{201});
  // A rename within one file system keeps the inode. The folder made next at the old path must get
  // another one, because the renamed folder still holds the first.
  fs::rename(root_ + "/prefix", root_ + "/renamed");
  fs::create_directories(root_ + "/prefix");
  EXPECT_EQ(Listed(ProcessScope::OfWinePrefix(root_ + "/renamed", proc_)),
            std::vector<uint32_t>{201});
  EXPECT_EQ(Listed(ProcessScope::OfWinePrefix(root_ + "/prefix", proc_)),
            std::vector<uint32_t>{});
}

TEST_F(ProcessScopeTest, AMissingPrefixListsNothingAndSaysSo) {
  PutProcess(301, "/usr/lib/wine/wine", {"/tmp/.wine-0/server-fe00-1/tmpmap-1"});
  // The planted 7 shows that the list is emptied even when the call fails.
  std::vector<uint32_t> ids = {7};
  // OfWinePrefix returns a scope and no status, so a missing folder comes to light when the scope
  // is asked for its list.
  EXPECT_EQ(ProcessScope::OfWinePrefix(root_ + "/gone", proc_).ListIds(&ids), kPathNotFound);
  EXPECT_TRUE(ids.empty());
  std::ofstream(root_ + "/file") << "not a folder";
  // A path that exists but is a regular file gives the same error as a path that does not.
  EXPECT_EQ(ProcessScope::OfWinePrefix(root_ + "/file", proc_).ListIds(&ids), kPathNotFound);
}

TEST_F(ProcessScopeTest, OnTheRealProcAPlainProcessIsOutsideEveryPrefix) {
  const uint32_t self = static_cast<uint32_t>(::getpid());
  const ProcessScope prefix = ProcessScope::OfWinePrefix(root_ + "/prefix");
  std::vector<uint32_t> ids;
  // A prefix folder with no running programs is a success with nothing to list, unlike the missing
  // folder above.
  ASSERT_EQ(prefix.ListIds(&ids), kOk);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), self), 0);
  std::unique_ptr<ProcessHandle> process;
  EXPECT_EQ(prefix.Open(self, &process), kInvalidParameter);
  // A refused Open must leave no handle behind.
  EXPECT_EQ(process, nullptr);
  std::vector<std::string> paths;
  EXPECT_EQ(prefix.ListModules(self, &paths), kInvalidParameter);
  EXPECT_TRUE(paths.empty());

  const ProcessScope machine;
  // `ids`, `process` and `paths` are used again from the refused calls, so these results must
  // replace what was there.
  ASSERT_EQ(machine.ListIds(&ids), kOk);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), self), 1);
  ASSERT_EQ(machine.Open(self, &process), kOk);
  ASSERT_NE(process, nullptr);
  ASSERT_EQ(machine.ListModules(self, &paths), kOk);
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), fs::read_symlink("/proc/self/exe").string());
}

// Only the scope value "registry" lifts the limit that a prefix sets; "other" changes nothing, and
// without a prefix the scope has no effect. An empty prefix counts like an unset one.
TEST(ProcessScopeEnvironment, APrefixLimitsTheProcessesUnlessKeptToTheRegistry) {
  struct Case {
    std::optional<std::string> prefix, scope;
    bool limited;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {std::string(), std::nullopt, false},
      {std::string("/tmp"), std::nullopt, true},
      {std::string("/tmp"), std::string("registry"), false},
      {std::string("/tmp"), std::string("other"), true},
      {std::nullopt, std::string("registry"), false},
  };
  // No value removes the variable, while an empty string sets it to empty; the cases need both
  // states.
  const auto put = [](const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  };
  // The value is copied because a later setenv may change or free the memory that getenv points
  // to.
  const auto saved = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const std::optional<std::string> prefix = saved("VELLUM_WINE_PREFIX");
  const std::optional<std::string> scope = saved("VELLUM_WINE_PREFIX_SCOPE");
  // The environment belongs to the whole process, so the old values go back after the loop.
  // EXPECT, unlike ASSERT, does not leave the test on a failure, so a failed case still reaches
  // that step.
  for (const Case& c : cases) {
    put("VELLUM_WINE_PREFIX", c.prefix);
    put("VELLUM_WINE_PREFIX_SCOPE", c.scope);
    EXPECT_EQ(ProcessScope::FromEnvironment().Limited(), c.limited)
        << c.prefix.value_or("(unset)") << " " << c.scope.value_or("(unset)");
  }
  put("VELLUM_WINE_PREFIX", prefix);
  put("VELLUM_WINE_PREFIX_SCOPE", scope);
}

}  // namespace
}  // namespace vellum::platform::posix

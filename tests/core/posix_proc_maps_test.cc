// What /proc tells of a process, over real files in a temporary folder: the
// " (deleted)" that the kernel writes after the path of a deleted file is
// taken for that mark only when no file of the whole name is the one the
// process has; a file that bears such a name is itself.
#include "platform/posix/posix_proc_maps.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vellum::platform::posix {
namespace {

namespace fs = std::filesystem;

// The tests plant real files in a temporary folder, write the maps lines or links that the kernel
// would show for them, and check which path and deleted flag come back. Plant gives a file its own
// inode, and LineFor can join the path of one file to the identity of another. That pairing plays
// the hard case, where a deleted file's marked path happens to name a different file that exists.
class ProcMapsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vellum-maps-XXXXXX";
    // mkdtemp writes the real name over the X's in the string itself, so root_ can be taken from
    // `pattern` only after it has succeeded.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failure there instead of throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string Plant(const std::string& name) {
    const std::string path = root_ + "/" + name;
    std::ofstream(path) << name;
    return path;
  }
  // A maps line for `path` with the device and inode of `identity_of`.
  static std::string LineFor(const std::string& path, const std::string& identity_of) {
    struct stat info {};
    EXPECT_EQ(::stat(identity_of.c_str(), &info), 0) << identity_of;
    char line[64];
    // The fields follow the kernel's layout: device as major and minor in hex, inode in decimal.
    // In another base the numbers would no longer match what stat gives for the file.
    std::snprintf(line, sizeof line, "10000-11000 r-xp 00000000 %x:%x %llu ",
                  major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    return line + std::string("   ") + path;
  }

  std::string root_;
};

TEST_F(ProcMapsTest, AMappedFileIsDeletedOnlyWhenNoFileOfItsWholeNameIsIt) {
  const std::string named = Plant("lib.dll (deleted)");
  const std::string shorter = Plant("lib.dll");
  const std::string replaced = Plant("gone.dll");
  struct Case {
    std::string line;
    std::string path;
    bool deleted;
    const char* what;
  };
  // The first two lines carry the same path text, "lib.dll (deleted)", and differ in the inode.
  // With the inode of the file so named, the text is the whole name; with that of lib.dll, the
  // ending is the mark and is cut off.
  const std::vector<Case> cases = {
      {LineFor(named, named), named, false, "a file whose own name ends like the mark"},
      {LineFor(named, shorter), shorter, true,
       "the mark after a name whose whole text names another file"},
      {LineFor(replaced + " (deleted)", replaced), replaced, true,
       "the mark after a path where no such file is"},
      {LineFor(shorter, shorter), shorter, false, "a file without the mark"},
  };
  const std::string maps = root_ + "/maps";
  {
    // The inner block closes the stream, so the lines are on disk before ReadMappings opens the
    // file.
    std::ofstream out(maps);
    for (const Case& c : cases) out << c.line << "\n";
  }
  const std::vector<Mapping> mappings = ReadMappings(maps);
  // The loop below pairs mappings and cases by index, so the counts must agree first, and the
  // lines must come back in file order.
  ASSERT_EQ(mappings.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(mappings[i].path, cases[i].path) << cases[i].what;
    EXPECT_EQ(mappings[i].deleted, cases[i].deleted) << cases[i].what;
  }
}

TEST_F(ProcMapsTest, AnExecutableLinkIsDeletedOnlyWhenNoFileOfItsWholeNameIsIt) {
  const std::string named = Plant("program (deleted)");
  const std::string shorter = Plant("other");
  struct Case {
    std::string target;
    std::string path;
    bool deleted;
    const char* what;
  };
  const std::vector<Case> cases = {
      {named, named, false, "a program whose own name ends like the mark"},
      {shorter + " (deleted)", shorter, true, "the mark: no file of the whole name"},
      {shorter, shorter, false, "a program without the mark"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string link = root_ + "/exe" + std::to_string(i);
    // A symlink may point at nothing, as the one to "other (deleted)" does; that no such file
    // exists is what makes the ending a mark.
    fs::create_symlink(cases[i].target, link);
    std::string path;
    // Starts as the opposite of the expected flag, so the check passes only if the call writes it.
    bool deleted = !cases[i].deleted;
    ASSERT_TRUE(ReadExecutableLink(link, &path, &deleted)) << cases[i].what;
    EXPECT_EQ(path, cases[i].path) << cases[i].what;
    EXPECT_EQ(deleted, cases[i].deleted) << cases[i].what;
  }
  std::string path;
  bool deleted = false;
  EXPECT_FALSE(ReadExecutableLink(root_ + "/none", &path, &deleted)) << "no link";
}

}  // namespace
}  // namespace vellum::platform::posix

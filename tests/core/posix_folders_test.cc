// The POSIX folder handles: a listing that can be made again, subfolders
// opened by name that never follow a link, files opened by name (a link to a
// file is followed, a pipe is refused), and the errors of a missing folder
// or a file given as a folder. Also the one path join of the scans.
#include "platform/posix/posix_folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "scan/file_paths.h"

namespace vellum::platform::posix {
namespace {

class PosixFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/vellum-folders-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  // This runs after a failed assertion in the test body too, so a test that stops early does not
  // leave its folder behind.
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }

  std::string root_;
};

// A folder lists its entries in no fixed order, so the names are sorted before they are compared.
// The check in here has to be an EXPECT, because ASSERT works just in functions that return void.
std::vector<std::string> Names(FolderHandle& folder) {
  std::vector<FolderEntry> entries;
  EXPECT_EQ(folder.List(&entries), kOk);
  std::vector<std::string> names;
  for (const FolderEntry& entry : entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(PosixFoldersTest, SubfoldersAndFilesOpenByNameAndLinksToFoldersDoNot) {
  std::filesystem::create_directory(Path("sub"));
  std::ofstream(Path("sub/file.txt")) << "inside";
  std::ofstream(Path("top.txt")) << "top";
  ASSERT_EQ(::symlink(Path("sub").c_str(), Path("to-sub").c_str()), 0);
  ASSERT_EQ(::symlink(Path("top.txt").c_str(), Path("to-top").c_str()), 0);
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);

  std::unique_ptr<FolderHandle> root;
  ASSERT_EQ(OpenFolder(root_, &root), kOk);
  // The names are in byte order, where '-' sorts before 'p' and so "to-top" comes before
  // "top.txt". The links and the pipe are listed like other entries; what cannot be opened is
  // still reported.
  const std::vector<std::string> all = {"pipe", "sub", "to-sub", "to-top", "top.txt"};
  EXPECT_EQ(Names(*root), all);
  EXPECT_EQ(Names(*root), all) << "a second listing starts from the first entry";

  std::unique_ptr<FolderHandle> sub;
  ASSERT_EQ(root->OpenSubfolder("sub", &sub), kOk);
  EXPECT_EQ(Names(*sub), std::vector<std::string>{"file.txt"});
  std::unique_ptr<FolderHandle> refused;
  // "to-sub" leads to a real folder and is refused for being a link, with a code of its own. A
  // caller can so tell it from a name that is missing or is a regular file, which both give
  // kPathNotFound.
  const struct {
    const char* name;
    Error error;
  } subfolders[] = {
      {"to-sub", kAccessDenied}, {"missing", kPathNotFound}, {"top.txt", kPathNotFound}};
  for (const auto& c : subfolders) {
    EXPECT_EQ(root->OpenSubfolder(c.name, &refused), c.error) << c.name;
    EXPECT_EQ(refused, nullptr) << c.name;
  }

  // Names are looked up in the folder of the handle, so "file.txt" opens through sub and needs no
  // path. Unlike OpenSubfolder, OpenFile follows the link "to-top". The content column is not used
  // in the refused rows.
  const struct {
    FolderHandle* folder;
    const char* name;
    Error error;
    const char* content;
  } files[] = {{sub.get(), "file.txt", kOk, "inside"},
               {root.get(), "to-top", kOk, "top"},
               {root.get(), "pipe", kAccessDenied, ""},
               {root.get(), "sub", kAccessDenied, ""},
               {root.get(), "missing", kFileNotFound, ""}};
  for (const auto& c : files) {
    std::unique_ptr<ReadableFile> file;
    ASSERT_EQ(c.folder->OpenFile(c.name, &file), c.error) << c.name;
    if (c.error != kOk) continue;
    char buffer[16] = {};
    size_t got = 0;
    ASSERT_EQ(file->Read(buffer, sizeof buffer, &got), kOk);
    EXPECT_EQ(std::string(buffer, got), c.content) << c.name;
  }
}

TEST_F(PosixFoldersTest, SizesAreWholeFromTheStatusCallAndTheHandleListingTellsKinds) {
  // Sparse files: they cost no disk.
  const struct {
    // Cut to 32 bits, the second size would be 23, the same as that of "small", and the third
    // would be 0, so a shortened size cannot pass for the right one.
    const char* name;
    off_t size;
  } files[] = {{"small", 23}, {"four-gib-23", (off_t{1} << 32) + 23}, {"huge", off_t{1} << 40}};
  for (const auto& c : files) {
    std::ofstream(Path(c.name)).close();
    ASSERT_EQ(::truncate(Path(c.name).c_str(), c.size), 0) << c.name;
  }
  std::filesystem::create_directory(Path("sub"));
  ASSERT_EQ(::symlink(Path("small").c_str(), Path("to-small").c_str()), 0);
  ASSERT_EQ(::symlink(Path("sub").c_str(), Path("to-sub").c_str()), 0);
  std::unique_ptr<FolderHandle> root;
  ASSERT_EQ(OpenFolder(root_, &root), kOk);
  std::vector<FolderEntry> entries;
  ASSERT_EQ(root->List(&entries), kOk);
  std::vector<FolderEntry> full;
  ASSERT_EQ(ListFolder(root_, &full), kOk);
  // The three extra entries are "sub", "to-small" and "to-sub", which makes 6 in total.
  ASSERT_EQ(entries.size(), std::size(files) + 3);
  ASSERT_EQ(full.size(), entries.size());
  auto find = [](const std::vector<FolderEntry>& list, const std::string& name) {
    // The result points into the vector that was passed in, so it stays valid as long as that
    // vector is not changed.
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const FolderEntry& e) { return e.name == name; });
    return it == list.end() ? nullptr : &*it;
  };
  for (const auto& c : files) {
    const FolderEntry* entry = find(entries, c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_FALSE(entry->is_directory || entry->is_link) << c.name;
    // The handle's listing asks no status for a plain file (the file
    // system tells its kind); where it cannot tell, the size is whole.
    if (entry->size_known) EXPECT_EQ(entry->size, static_cast<uint64_t>(c.size)) << c.name;
    // FileSize has to give the size whether or not the listing knew it, so a caller can turn to it
    // when size_known is false.
    uint64_t size = 0;
    EXPECT_EQ(root->FileSize(c.name, &size), kOk) << c.name;
    EXPECT_EQ(size, static_cast<uint64_t>(c.size)) << c.name;
    const FolderEntry* listed = find(full, c.name);
    ASSERT_NE(listed, nullptr) << c.name;
    EXPECT_TRUE(listed->size_known) << c.name;
    EXPECT_EQ(listed->size, static_cast<uint64_t>(c.size)) << c.name;
  }
  // "to-sub" is reported as a directory although OpenSubfolder refuses it. Code that walks down
  // the tree therefore has to look at is_link as well as is_directory.
  const struct {
    const char* name;
    bool is_directory;
    bool is_link;
  } kinds[] = {{"sub", true, false}, {"to-small", false, true}, {"to-sub", true, true}};
  for (const auto& c : kinds) {
    const FolderEntry* entry = find(entries, c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(entry->is_directory, c.is_directory) << c.name;
    EXPECT_EQ(entry->is_link, c.is_link) << c.name;
  }
  uint64_t size = 0;
  // The 23 bytes are those of "small". The link's own size would be the length of the path it
  // holds.
  EXPECT_EQ(root->FileSize("to-small", &size), kOk);
  EXPECT_EQ(size, 23u) << "a link gives its target's size";
  EXPECT_EQ(root->FileSize("missing", &size), kFileNotFound);
}

TEST_F(PosixFoldersTest, AStampByNameIsTheOpenHandlesAndOnlyFilesHaveOne) {
  std::ofstream(Path("file")) << "content";
  std::filesystem::create_directory(Path("sub"));
  ASSERT_EQ(::symlink(Path("file").c_str(), Path("to-file").c_str()), 0);
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  std::unique_ptr<FolderHandle> root;
  ASSERT_EQ(OpenFolder(root_, &root), kOk);
  std::unique_ptr<ReadableFile> file;
  ASSERT_EQ(root->OpenFile("file", &file), kOk);
  // This stamp is taken once from the open handle and is the reference for the stamps by name and
  // for the comparison after the chmod.
  FileStamp from_handle;
  ASSERT_EQ(file->Stamp(&from_handle), kOk);
  for (const char* name : {"file", "to-file"}) {
    FileStamp by_name;
    EXPECT_EQ(root->StampOf(name, &by_name), kOk) << name;
    EXPECT_EQ(by_name, from_handle) << name << ": a link gives its target's";
  }
  EXPECT_EQ(from_handle.size, 7u);
  // A stamp belongs to regular files. A link is judged by its target, which is why "to-file"
  // passes above while the pipe and the folder are refused.
  const struct {
    const char* name;
    Error error;
  } refused[] = {{"sub", kAccessDenied}, {"pipe", kAccessDenied}, {"missing", kFileNotFound}};
  for (const auto& c : refused) {
    FileStamp stamp;
    EXPECT_EQ(root->StampOf(c.name, &stamp), c.error) << c.name;
  }
  // Any change of the file moves it, its access rights too (past the
  // file system's tick: the cache keeps only files settled long before).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // chmod leaves the content and the modification time alone and moves just the change time, so
  // the stamp has to react to that too. With mode 0 a normal user can no longer open the file, yet
  // StampOf must still succeed, so it has to work from the file's status.
  ASSERT_EQ(::chmod(Path("file").c_str(), 0), 0);
  FileStamp after;
  ASSERT_EQ(root->StampOf("file", &after), kOk);
  EXPECT_NE(after, from_handle);
}

// Whether a file's stamp follows its content, on real files: not while a
// handle holds it open for writing or mapped for writing, and never on
// tmpfs, where the stamp by name is refused too.
TEST_F(PosixFoldersTest, AStampFollowsTheContentOnlyWithoutWritersAndNotOnTmpfs) {
  struct statfs info;
  ASSERT_EQ(::statfs(root_.c_str(), &info), 0);
  // f_type holds the number that identifies a file system; these three belong to the ones named in
  // the skip message. On others the answers expected below need not hold.
  if (info.f_type != 0xEF53 && info.f_type != 0x58465342 && info.f_type != 0x9123683E) {
    GTEST_SKIP() << root_ << " is not on ext2/3/4, XFS or Btrfs";
  }
  std::ofstream(Path("file")) << "content";
  std::unique_ptr<FolderHandle> root;
  ASSERT_EQ(OpenFolder(root_, &root), kOk);
  std::unique_ptr<ReadableFile> file;
  ASSERT_EQ(root->OpenFile("file", &file), kOk);
  EXPECT_TRUE(file->StampFollowsContent());
  FileStamp stamp;
  EXPECT_EQ(root->StampOf("file", &stamp), kOk);
  {
    // O_RDWR is needed because a shared writable mapping requires a descriptor open for both
    // reading and writing.
    const int writer = ::open(Path("file").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    EXPECT_FALSE(file->StampFollowsContent()) << "open for writing";
    // The mapping covers the 7 bytes of "content". It stays valid after its descriptor is closed,
    // and stores into it change the file without any write call, so looking for open descriptors
    // alone would miss this writer until munmap.
    void* view = ::mmap(nullptr, 7, PROT_READ | PROT_WRITE, MAP_SHARED, writer, 0);
    ASSERT_NE(view, MAP_FAILED);
    ::close(writer);
    EXPECT_FALSE(file->StampFollowsContent()) << "mapped for writing, its descriptor closed";
    ::munmap(view, 7);
  }
  EXPECT_TRUE(file->StampFollowsContent()) << "the writer gone";

  std::string pattern = "/dev/shm/vellum-folders-XXXXXX";
  // statfs must succeed before info is read, and mkdtemp comes last so that no folder is made when
  // the file system turns out to be another one.
  if (::statfs("/dev/shm", &info) != 0 || info.f_type != 0x01021994 ||
      ::mkdtemp(pattern.data()) == nullptr) {
    GTEST_SKIP() << "no tmpfs at /dev/shm";
  }
  const std::string shm = pattern;
  std::ofstream(shm + "/file") << "content";
  std::unique_ptr<FolderHandle> on_tmpfs;
  ASSERT_EQ(OpenFolder(shm, &on_tmpfs), kOk);
  std::unique_ptr<ReadableFile> tmpfs_file;
  ASSERT_EQ(on_tmpfs->OpenFile("file", &tmpfs_file), kOk);
  EXPECT_FALSE(tmpfs_file->StampFollowsContent());
  // A handle can give its stamp and say through StampFollowsContent that it does not follow the
  // content. StampOf has just its error code to say so, hence the refusal by name.
  EXPECT_EQ(on_tmpfs->StampOf("file", &stamp), kCallNotImplemented);
  EXPECT_EQ(tmpfs_file->Stamp(&stamp), kOk) << "the handle still tells it";
  // Both handles are closed before the folder goes. It lies outside root_, so TearDown would not
  // remove it.
  tmpfs_file.reset();
  on_tmpfs.reset();
  std::filesystem::remove_all(shm);
}

TEST_F(PosixFoldersTest, AMissingFolderOrAFileIsNoFolderToOpen) {
  std::ofstream(Path("file")) << "x";
  std::unique_ptr<FolderHandle> folder;
  // For a folder, a missing name gives kPathNotFound and not kFileNotFound, as OpenSubfolder does
  // above; a regular file in its place gives the same code.
  EXPECT_EQ(OpenFolder(Path("missing"), &folder), kPathNotFound);
  EXPECT_EQ(OpenFolder(Path("file"), &folder), kPathNotFound);
  EXPECT_EQ(folder, nullptr);
}

TEST(JoinPathTest, OneSeparatorBetweenFolderAndName) {
  const std::string sep(1, PathSeparator());
  // A folder that already ends with the separator gets no second one, and that includes the root,
  // which is nothing but a separator. An empty folder gives the bare name: a separator in front
  // would turn a relative name into one at the root.
  const struct {
    std::string folder;
    std::string expected;
  } cases[] = {
      {"root", "root" + sep + "a.txt"},
      {"root" + sep, "root" + sep + "a.txt"},
      {sep, sep + "a.txt"},
      {"", "a.txt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JoinPath(c.folder, "a.txt"), c.expected) << c.folder;
}

}  // namespace
}  // namespace vellum::platform::posix

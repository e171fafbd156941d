// The POSIX file operations (posix_files.h) over a real temporary folder:
// the error codes a caller sees for missing files and folders, reading to the
// end, the three write modes, the two move modes, deletion, folder listings
// with links, normal attributes, sizes; and the errno table (posix_error.h).
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/posix_error.h"

namespace vellum::platform::posix {
namespace {

// A folder made with mkdtemp for one test, removed with its content after.
class TempFolder {
 public:
  // mkdtemp rewrites the six X characters in place, so the pattern has to be a mutable string and
  // is passed by data(). path_ is set on success alone; an empty path() is how a test learns that
  // no folder was made, and it must check that before building names from it.
  explicit TempFolder(std::string base = DefaultBase()) {
    std::string pattern = base + "/vellum-files-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // The error_code overload is used because an exception thrown from a destructor would end the
  // program. The check for an empty path covers the case where mkdtemp failed and there is nothing
  // to remove.
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  static std::string DefaultBase() {
    const char* base = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both fall back to /tmp. An empty base would give
    // "/vellum-files-XXXXXX", a folder directly under the root.
    return base && *base ? base : "/tmp";
  }

  std::string path_;
};

// The stream closes when the function returns, so the bytes are in the file before the next call
// opens it. The parent folder must exist already, because ofstream makes no folders.
void Put(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The bytes of a file, or none when it cannot be opened.
std::optional<std::string> Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// symlink_status looks at the name itself and does not follow it, so a dangling link still counts
// as existing. With the following status call, a link whose target is gone could not be told from
// a deleted link.
bool Exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

// Reads a whole file through ReadableFile in chunks of `chunk` bytes.
Error ReadAll(const std::string& path, size_t chunk, std::string* text,
              int* reads) {
  std::unique_ptr<ReadableFile> file;
  // Error works as a condition because kOk is zero and a failure is not. On a failed open, text
  // and reads keep their former values, since both are reset further down.
  if (Error error = OpenForReading(path, &file)) return error;
  std::vector<char> buffer(chunk);
  text->clear();
  *reads = 0;
  for (;;) {
    // It starts above zero so that a Read which returns kOk without setting the count is not
    // mistaken for the end of the file.
    size_t got = 99;
    if (Error error = file->Read(buffer.data(), chunk, &got)) return error;
    // The count goes up before the check for the end, so the last, empty read is included: 10007
    // bytes in chunks of 7 take 1429 full reads, one of 4 bytes and one of 0, which makes 1431.
    ++*reads;
    if (got == 0) return kOk;
    // A count above the request would make append run past the end of the buffer, so it is turned
    // into an error first.
    if (got > chunk) return kInvalidParameter;
    text->append(buffer.data(), got);
  }
}

// i * 7 alone would repeat every 256 bytes, and a chunk read twice or out of place could go
// unnoticed. Adding i / 251 shifts the sequence: byte 0 is 0, while byte 4096, where i * 7 is
// again 0 modulo 256, is 16.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

class PosixFilesTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running. Without it, an empty folder path
  // would turn Path("x") into "/x" and the tests would work at the root.
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()) << "mkdtemp failed"; }
  std::string Path(const std::string& name) const {
    return folder_.path() + "/" + name;
  }

  // GoogleTest builds a new fixture object for each test, so each one starts with an empty folder,
  // and this member's destructor removes it afterwards.
  TempFolder folder_;
};

TEST_F(PosixFilesTest, MissingNamesAreFileNotFoundAndMissingFoldersPathNotFound) {
  Put(Path("plain.txt"), "plain");
  // The columns hold the code expected from each call on the same path: 2 for a missing file, 3
  // for a missing folder. The last column serves ListFolder and SyncFolder, which take the path as
  // the folder itself, so even plain "missing.txt" gives 3 there. The write column is 0 in the
  // first row because creating a new file needs just its folder.
  struct Case {
    const char* label;
    const char* name;
    Error read, size, remove, move, write, list;
  } cases[] = {
      {"a missing file", "missing.txt", 2, 2, 2, 2, 0, 3},
      {"a file in a missing folder", "nofolder/missing.txt", 3, 3, 3, 3, 3, 3},
      {"a name below a regular file", "plain.txt/x", 3, 3, 3, 3, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = Path(c.name);
    std::unique_ptr<ReadableFile> reader;
    EXPECT_EQ(OpenForReading(path, &reader), c.read) << "OpenForReading";
    EXPECT_EQ(reader, nullptr);
    uint64_t size = 0;
    EXPECT_EQ(FileSize(path, &size), c.size) << "FileSize";
    EXPECT_EQ(DeleteFile(path), c.remove) << "DeleteFile";
    EXPECT_EQ(MoveFile(path, Path("moved"), MoveMode::kLegacy), c.move)
        << "MoveFile legacy";
    EXPECT_EQ(MoveFile(path, Path("moved"), MoveMode::kReplace), c.move)
        << "MoveFile replace";
    // Both moves use this one target name in all three cases. A file left there by a failed move
    // would change what the next kLegacy move meets.
    EXPECT_FALSE(Exists(Path("moved")));
    std::vector<FolderEntry> entries;
    EXPECT_EQ(ListFolder(path, &entries), c.list) << "ListFolder";
    EXPECT_EQ(SyncFolder(path), c.list) << "SyncFolder";
    // The create has to be the last call of a round: in the first case it succeeds and makes
    // missing.txt, and the calls before it rely on that name being absent.
    std::unique_ptr<WritableFile> writer;
    EXPECT_EQ(OpenForWriting(path, WriteMode::kCreateNew, &writer), c.write)
        << "OpenForWriting";
  }
  EXPECT_EQ(Get(Path("plain.txt")), "plain");
}

TEST_F(PosixFilesTest, AFolderIsNotAFileToReadWriteOrDelete) {
  ASSERT_EQ(::mkdir(Path("sub").c_str(), 0755), 0);
  std::unique_ptr<ReadableFile> reader;
  // On POSIX systems open accepts a folder for reading, and just the later read fails. The refusal
  // expected here therefore has to come from OpenForReading, before a caller holds a handle.
  EXPECT_EQ(OpenForReading(Path("sub"), &reader), kAccessDenied);
  std::unique_ptr<WritableFile> writer;
  EXPECT_EQ(OpenForWriting(Path("sub"), WriteMode::kTruncate, &writer), kAccessDenied);
  // For a folder, unlink gives EISDIR on Linux and may give EPERM elsewhere. The errno table
  // tested below maps both to kAccessDenied.
  EXPECT_EQ(DeleteFile(Path("sub")), kAccessDenied);
  EXPECT_TRUE(std::filesystem::is_directory(Path("sub")));
}

// A pipe without a writer would block an ordinary open for good, and a
// device may never end: only regular files open for reading.
TEST_F(PosixFilesTest, OnlyRegularFilesOpenForReading) {
  ASSERT_EQ(::mkfifo(Path("pipe.exe").c_str(), 0600), 0);
  std::unique_ptr<ReadableFile> reader;
  EXPECT_EQ(OpenForReading(Path("pipe.exe"), &reader), kAccessDenied);
  EXPECT_EQ(reader, nullptr);
  EXPECT_EQ(OpenForReading("/dev/zero", &reader), kAccessDenied);
  Put(Path("plain.exe"), "plain");
  // This file has the same extension as the pipe, so the different result comes from the kind of
  // the file and not from its name.
  ASSERT_EQ(OpenForReading(Path("plain.exe"), &reader), kOk);
  char buffer[16];
  size_t count = 0;
  ASSERT_EQ(reader->Read(buffer, sizeof buffer, &count), kOk);
  EXPECT_EQ(std::string(buffer, count), "plain");
}

TEST_F(PosixFilesTest, AReadThatWouldWaitWaitsRatherThanFailing) {
  // Files are opened without waiting; one whose reads then answer "try
  // again" (here a pipe, as some network or user-space file systems do)
  // still reads its content rather than an error that would cut its digest.
  int ends[2];
  // With O_NONBLOCK, reading an empty pipe whose write end is still open fails at once with
  // EAGAIN, which is the answer the reader has to wait out.
  ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  std::unique_ptr<ReadableFile> reader = ReadableFileOf(ends[0]);
  std::thread writer([&] {
    // The delay lets the main thread reach the empty pipe first. Without it the bytes could
    // already be there, and the test would pass without any waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The close that follows matters as much as the write: once no writer is left, a read of the
    // drained pipe returns 0 instead of EAGAIN, and that ends the loop in the main thread.
    EXPECT_EQ(::write(ends[1], "late", 4), 4);
    ::close(ends[1]);
  });
  std::string content;
  char buffer[16];
  size_t got = 0;
  while (reader->Read(buffer, sizeof buffer, &got) == kOk && got > 0) content.append(buffer, got);
  // The thread uses locals of this test by reference, and destroying a joinable std::thread ends
  // the program, so it is joined before the checks.
  writer.join();
  EXPECT_EQ(content, "late");
  EXPECT_EQ(got, 0u) << "read to the end, no error";
}

TEST_F(PosixFilesTest, ReadsInChunksToTheEnd) {
  // 10007 is a multiple of neither 7 nor 4096, so those chunk sizes end with a short read.
  const std::string content = Pattern(10007);
  Put(Path("data.bin"), content);
  // The counts hold if Read fills the buffer whenever enough bytes remain. For 4096 the reads give
  // 4096, 4096, 1815 and 0 bytes, so 4; for 20000 they give 10007 and 0, so 2. A Read that
  // returned early with fewer bytes would raise the count even though the text still matched.
  struct Case {
    size_t chunk;
    int reads;  // including the last one, which gets 0 bytes
  } cases[] = {{1, 10008}, {7, 1431}, {4096, 4}, {10007, 2}, {20000, 2}};
  for (const Case& c : cases) {
    std::string text;
    int reads = 0;
    ASSERT_EQ(ReadAll(Path("data.bin"), c.chunk, &text, &reads), kOk) << c.chunk;
    EXPECT_EQ(text, content) << "chunk " << c.chunk;
    EXPECT_EQ(reads, c.reads) << "chunk " << c.chunk;
  }
  // Once at the end, every further read gets nothing.
  std::unique_ptr<ReadableFile> file;
  ASSERT_EQ(OpenForReading(Path("data.bin"), &file), kOk);
  std::string buffer(20000, '\0');
  size_t got = 0;
  ASSERT_EQ(file->Read(buffer.data(), buffer.size(), &got), kOk);
  EXPECT_EQ(got, content.size());
  for (int i = 0; i < 2; ++i) {
    // The value is reset before each call, so the 0 expected below must have been written by this
    // call and not left over from the one before.
    got = 99;
    EXPECT_EQ(file->Read(buffer.data(), buffer.size(), &got), kOk);
    EXPECT_EQ(got, 0u) << "read past the end " << i;
  }
}

TEST_F(PosixFilesTest, WriteModes) {
  // An empty before means that the file does not exist when it is opened. When the open is
  // refused, after equals before, which shows that the refusal did not empty the file on its way.
  struct Case {
    const char* label;
    WriteMode mode;
    std::optional<std::string> before;
    Error open;
    std::string after;
  } cases[] = {
      {"truncate an existing file", WriteMode::kTruncate, "old", kOk, "new"},
      {"truncate creates", WriteMode::kTruncate, std::nullopt, kOk, "new"},
      {"append to an existing file", WriteMode::kAppend, "old", kOk, "oldnew"},
      {"append creates", WriteMode::kAppend, std::nullopt, kOk, "new"},
      {"create-new creates", WriteMode::kCreateNew, std::nullopt, kOk, "new"},
      {"create-new refuses an existing file", WriteMode::kCreateNew, "old",
       kFileExists, "old"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row gets its own name, because the rows that create a file need a name no earlier row
    // has used.
    const std::string path = Path("file" + std::to_string(n++));
    if (c.before) Put(path, *c.before);
    std::unique_ptr<WritableFile> file;
    ASSERT_EQ(OpenForWriting(path, c.mode, &file), c.open);
    if (file) {
      // The content arrives in two calls, so the second must continue where the first ended. In
      // kTruncate mode a restart at the beginning would leave "we" instead of "new".
      EXPECT_EQ(file->Append("ne", 2), kOk);
      EXPECT_EQ(file->Append("w", 1), kOk);
      EXPECT_EQ(file->Sync(), kOk);
      EXPECT_EQ(file->Close(), kOk);
    }
    EXPECT_EQ(Get(path), c.after);
    uint64_t size = 0;
    EXPECT_EQ(FileSize(path, &size), kOk);
    EXPECT_EQ(size, c.after.size());
  }
}

TEST_F(PosixFilesTest, AClosedFileRefusesEveryCall) {
  std::unique_ptr<WritableFile> file;
  ASSERT_EQ(OpenForWriting(Path("f"), WriteMode::kTruncate, &file), kOk);
  ASSERT_EQ(file->Append("abc", 3), kOk);
  ASSERT_EQ(file->Close(), kOk);
  // POSIX gives the lowest free descriptor number to the next open, so a call that still used the
  // old number could reach another file. That is why each call after Close, a second Close
  // included, has to give kInvalidHandle.
  EXPECT_EQ(file->Append("d", 1), kInvalidHandle);
  EXPECT_EQ(file->Sync(), kInvalidHandle);
  EXPECT_EQ(file->Close(), kInvalidHandle);
  EXPECT_EQ(Get(Path("f")), "abc");
}

TEST_F(PosixFilesTest, MoveModes) {
  // rename(2) replaces an existing target without asking. That suits kReplace, but kLegacy has to
  // refuse instead and leave both files as they were, which the second row checks through
  // source_remains and target_after.
  struct Case {
    const char* label;
    MoveMode mode;
    bool target_exists;
    Error result;
    bool source_remains;
    std::string target_after;
  } cases[] = {
      {"legacy to a free name", MoveMode::kLegacy, false, kOk, false, "source"},
      {"legacy refuses an existing target", MoveMode::kLegacy, true,
       kAlreadyExists, true, "target"},
      {"replace to a free name", MoveMode::kReplace, false, kOk, false, "source"},
      {"replace over an existing target", MoveMode::kReplace, true, kOk, false,
       "source"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string from = Path("from" + std::to_string(n));
    // The counter moves on here and not in the line above, so both names of a round share a
    // number, such as from0 and to0.
    const std::string to = Path("to" + std::to_string(n++));
    Put(from, "source");
    if (c.target_exists) Put(to, "target");
    EXPECT_EQ(MoveFile(from, to, c.mode), c.result);
    EXPECT_EQ(Exists(from), c.source_remains);
    if (c.source_remains) {
      EXPECT_EQ(Get(from), "source");
    }
    EXPECT_EQ(Get(to), c.target_after);
  }
}

TEST_F(PosixFilesTest, AMoveIntoAMissingFolderIsPathNotFound) {
  Put(Path("from"), "source");
  for (MoveMode mode : {MoveMode::kLegacy, MoveMode::kReplace}) {
    // rename(2) gives the same ENOENT for a missing source and for a missing target folder. Here
    // the source exists, so kPathNotFound can come just from looking at the target's folder. The
    // source must survive the first round, since the second one moves it again.
    EXPECT_EQ(MoveFile(Path("from"), Path("nofolder/to"), mode), kPathNotFound)
        << "mode " << static_cast<int>(mode);
    EXPECT_EQ(Get(Path("from")), "source");
  }
}

TEST_F(PosixFilesTest, MovesAcrossFileSystems) {
  TempFolder other("/dev/shm");
  struct stat here, there;
  // The order of the conditions matters: an empty path means that mkdtemp failed, and the device
  // numbers may be compared only after both stat calls have filled them. Equal numbers mean one
  // file system, where a plain rename would work and the copying would go untested.
  if (other.path().empty() || ::stat(other.path().c_str(), &there) != 0 ||
      ::stat(folder_.path().c_str(), &here) != 0 || here.st_dev == there.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // Rename cannot cross file systems and fails with EXDEV, which the errno table below maps to the
  // 17 of the first row. kLegacy reports that error, while kReplace goes on to copy the file and
  // remove the source.
  struct Case {
    const char* label;
    MoveMode mode;
    bool target_exists;
    Error result;
    bool source_remains;
    std::optional<std::string> target_after;
  } cases[] = {
      {"legacy refuses another volume", MoveMode::kLegacy, false, 17, true,
       std::nullopt},
      {"replace copies to a free name", MoveMode::kReplace, false, kOk, false,
       "source"},
      {"replace copies over a target", MoveMode::kReplace, true, kOk, false,
       "source"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string from = Path("from" + std::to_string(n));
    const std::string to = other.path() + "/to" + std::to_string(n++);
    Put(from, "source");
    // 0640 is neither the 0644 a new file gets under the common umask nor the 0600 of a mkstemp
    // file, so a copy that kept its default mode would show.
    ASSERT_EQ(::chmod(from.c_str(), 0640), 0);
    if (c.target_exists) Put(to, "target");
    EXPECT_EQ(MoveFile(from, to, c.mode), c.result);
    EXPECT_EQ(Exists(from), c.source_remains);
    EXPECT_EQ(Get(to), c.target_after);
    struct stat info;
    if (c.result == kOk && ::stat(to.c_str(), &info) == 0) {
      // st_mode also holds the type of the file; 07777 leaves the permission, set-id and sticky
      // bits.
      EXPECT_EQ(info.st_mode & 07777, 0640u) << "the copy keeps the mode";
    }
  }

  // A copy that fails (a folder cannot be read as a file) leaves the target
  // as it was and no temporary file beside it.
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0755), 0);
  const std::string target = other.path() + "/kept";
  Put(target, "target");
  // Any error will do, since the point is what remains afterwards: the old target, the source
  // folder and no extra name.
  EXPECT_NE(MoveFile(Path("folder"), target, MoveMode::kReplace), kOk);
  EXPECT_EQ(Get(target), "target");
  EXPECT_TRUE(std::filesystem::is_directory(Path("folder")));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(other.path())) {
    names.push_back(entry.path().filename().string());
  }
  // to0 is absent because the first case was refused, so a fourth name could only be a leftover of
  // a copy.
  EXPECT_EQ(names.size(), 3u) << "to1, to2 and kept only";
}

TEST_F(PosixFilesTest, DeleteRemovesFilesAndLinksButNeverAFolder) {
  Put(Path("file"), "x");
  ASSERT_EQ(::mkdir(Path("sub").c_str(), 0755), 0);
  Put(Path("sub/inside"), "y");
  // The link leads to a folder, so a check that followed it would refuse to delete it, just as
  // DeleteFile refuses "sub" itself.
  ASSERT_EQ(::symlink(Path("sub").c_str(), Path("link").c_str()), 0);

  EXPECT_EQ(DeleteFile(Path("file")), kOk);
  EXPECT_FALSE(Exists(Path("file")));
  EXPECT_EQ(DeleteFile(Path("file")), kFileNotFound) << "deleted twice";
  EXPECT_EQ(DeleteFile(Path("sub")), kAccessDenied);
  EXPECT_TRUE(Exists(Path("sub/inside")));
  EXPECT_EQ(DeleteFile(Path("link")), kOk) << "a link to a folder is a name";
  EXPECT_FALSE(Exists(Path("link")));
  EXPECT_EQ(Get(Path("sub/inside")), "y") << "the folder behind the link stays";
}

TEST_F(PosixFilesTest, ListFolderReportsNamesKindsLinksAndSizes) {
  Put(Path("a.txt"), "12345");
  Put(Path("empty"), "");
  ASSERT_EQ(::mkdir(Path("sub").c_str(), 0755), 0);
  // This file must not appear in the result, which shows that the listing stays in one folder.
  Put(Path("sub/not-listed"), "z");
  ASSERT_EQ(::symlink(Path("sub").c_str(), Path("to-folder").c_str()), 0);
  ASSERT_EQ(::symlink(Path("a.txt").c_str(), Path("to-file").c_str()), 0);
  // symlink(2) does not check its target, so this link to a name that was never made is valid. It
  // must be listed as a link and not as a directory, and must not make the listing fail.
  ASSERT_EQ(::symlink(Path("gone").c_str(), Path("dangling").c_str()), 0);
  // A sparse file of 4 GiB + 7 bytes: the listing gives its whole size.
  Put(Path("big"), "");
  // The size is 4294967303 bytes; kept in 32 bits it would come out as 7. The shift is done in
  // off_t because 1 << 32 does not fit an int.
  ASSERT_EQ(::truncate(Path("big").c_str(), (off_t{1} << 32) + 7), 0);

  // For a link, is_directory describes the target and is_link the name itself, so "to-folder" has
  // both set. Sizes of folders and links are left out because they depend on the file system and
  // on the length of the target's path.
  struct Expected {
    bool is_directory;
    bool is_link;
    int64_t size;  // -1: not checked
  };
  const std::map<std::string, Expected> expected = {
      {"a.txt", {false, false, 5}},    {"empty", {false, false, 0}},
      {"sub", {true, false, -1}},      {"to-folder", {true, true, -1}},
      {"to-file", {false, true, -1}},  {"dangling", {false, true, -1}},
      {"big", {false, false, (int64_t{1} << 32) + 7}},
  };
  // The vector starts with an entry that is not in the folder. If ListFolder appended instead of
  // replacing the content, the map below would hold 8 names instead of 7.
  std::vector<FolderEntry> entries = {FolderEntry{"stale", true, true, 1}};
  ASSERT_EQ(ListFolder(folder_.path(), &entries), kOk);
  std::map<std::string, FolderEntry> seen;
  for (const FolderEntry& entry : entries) {
    EXPECT_TRUE(seen.emplace(entry.name, entry).second) << "twice: " << entry.name;
  }
  EXPECT_EQ(seen.size(), expected.size()) << "no \".\", \"..\" or stale entries";
  for (const auto& [name, want] : expected) {
    auto it = seen.find(name);
    ASSERT_NE(it, seen.end()) << "missing " << name;
    EXPECT_EQ(it->second.is_directory, want.is_directory) << name;
    EXPECT_EQ(it->second.is_link, want.is_link) << name;
    if (want.size >= 0) {
      EXPECT_EQ(it->second.size, static_cast<uint64_t>(want.size)) << name;
    }
  }
  uint64_t size = 0;
  EXPECT_EQ(FileSize(Path("big"), &size), kOk);
  EXPECT_EQ(size, (uint64_t{1} << 32) + 7) << "FileSize keeps all 64 bits";
}

TEST_F(PosixFilesTest, SetNormalAttributesMakesAFileWritableAndNotExecutable) {
  const mode_t modes[] = {0555, 0444, 0755, 0500, 04755, 0600};
  for (mode_t before : modes) {
    const std::string path = Path("file" + std::to_string(before));
    Put(path, "content");
    // The mode is set after the content: a normal user could not open a 0444 file for writing, and
    // a write can clear the set-user-ID bit of 04755. Unlike the mode given to open, chmod is not
    // narrowed by the umask.
    ASSERT_EQ(::chmod(path.c_str(), before), 0);
    EXPECT_EQ(SetNormalAttributes(path), kOk) << std::oct << before;
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    const mode_t after = info.st_mode & 07777;
    EXPECT_NE(after & S_IWUSR, 0u) << "writable, from " << std::oct << before;
    EXPECT_EQ(after & 0111, 0u) << "no execute bit, from " << std::oct << before;
    EXPECT_EQ(after & (S_ISUID | S_ISGID), 0u) << "no set-id, from " << std::oct << before;
    // The read bits may neither shrink nor grow: a file that starts as 0500 must end with 0400 and
    // give the group and others nothing.
    EXPECT_EQ(after & 0444, before & 0444) << "read bits kept, from " << std::oct << before;
    EXPECT_EQ(Get(path), "content");
  }
  EXPECT_EQ(SetNormalAttributes(Path("missing")), kFileNotFound);
}

TEST_F(PosixFilesTest, FileSizeIsTheNumberOfBytes) {
  for (size_t bytes : {size_t{0}, size_t{1}, size_t{70000}}) {
    const std::string path = Path("f" + std::to_string(bytes));
    Put(path, Pattern(bytes));
    // The starting value differs from the three sizes, so for the empty file the 0 must really be
    // written. 70000 does not fit 16 bits.
    uint64_t size = 12345;
    EXPECT_EQ(FileSize(path, &size), kOk) << bytes;
    EXPECT_EQ(size, bytes);
    // The handle of the open file tells the same, by path and by descriptor.
    std::unique_ptr<ReadableFile> reader;
    ASSERT_EQ(OpenForReading(path, &reader), kOk) << bytes;
    size = 12345;
    EXPECT_EQ(reader->Size(&size), kOk) << bytes;
    EXPECT_EQ(size, bytes);
    reader = ReadableFileOf(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    size = 12345;
    EXPECT_EQ(reader->Size(&size), kOk) << bytes;
    EXPECT_EQ(size, bytes);
  }
}

TEST(PosixErrorTest, MapsErrnoToSystemErrorCodes) {
  // Several errno values share one code, such as EACCES, EPERM and EISDIR, so the result cannot be
  // turned back into an errno. Values outside the table give 31, which keeps an unknown failure
  // from looking like success.
  struct Case {
    int error_number;
    const char* name;
    Error expected;
  } cases[] = {
      {0, "0", kOk},
      {ENOENT, "ENOENT", kFileNotFound},
      {ENOTDIR, "ENOTDIR", kPathNotFound},
      {EACCES, "EACCES", kAccessDenied},
      {EPERM, "EPERM", kAccessDenied},
      {EISDIR, "EISDIR", kAccessDenied},
      {EEXIST, "EEXIST", kFileExists},
      {ENOTEMPTY, "ENOTEMPTY", kDirNotEmpty},
      {ENOSPC, "ENOSPC", kDiskFull},
      {EDQUOT, "EDQUOT", kDiskFull},
      {EROFS, "EROFS", 19},
      {EBUSY, "EBUSY", kSharingViolation},
      {ETXTBSY, "ETXTBSY", kSharingViolation},
      {EMFILE, "EMFILE", 4},
      {ENFILE, "ENFILE", 4},
      {ENOMEM, "ENOMEM", kNotEnoughMemory},
      {ENAMETOOLONG, "ENAMETOOLONG", 206},
      {EINVAL, "EINVAL", kInvalidParameter},
      {EXDEV, "EXDEV", 17},
      {ELOOP, "ELOOP", 1921},
      {EBADF, "EBADF", kInvalidHandle},
      {EIO, "EIO", kReadFault},
      {ESRCH, "ESRCH", kInvalidParameter},
      {ECHILD, "ECHILD (not in the table)", 31},
      {EPIPE, "EPIPE (not in the table)", 31},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PosixError(c.error_number), c.expected) << c.name;
  }
}

TEST(PosixErrorTest, EnoentWithAPathTellsAMissingFileFromAMissingFolder) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  Put(folder.path() + "/plain", "x");
  // No system call fails here: ENOENT is passed by hand, and the path alone decides between the
  // two codes. If its parent exists and is a folder, the file is missing; otherwise the folder is,
  // also when the parent is a regular file. The last two rows are the edges of finding that
  // parent: a name without a slash belongs to the current folder, and cutting
  // "/missing-at-the-root" at its slash would leave an empty string instead of "/".
  struct Case {
    std::string path;
    Error expected;
  } cases[] = {
      {folder.path() + "/missing", kFileNotFound},
      {folder.path() + "/nofolder/missing", kPathNotFound},
      {folder.path() + "/plain/missing", kPathNotFound},
      {"missing-in-the-current-folder", kFileNotFound},
      {"/missing-at-the-root", kFileNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PosixError(ENOENT, &c.path), c.expected) << c.path;
  }
}

}  // namespace
}  // namespace vellum::platform::posix

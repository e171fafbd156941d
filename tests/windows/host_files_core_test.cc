// The vellum command's Windows file access (tools/vellum/host_files_win32.cc)
// on the real system: moves that must not replace, the facts a restore puts
// back, copies, atomic writes, digests and the path helpers.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <vector>

#include <cstring>
#include <string>

#include "tools/vellum/host/host_files.h"

namespace host = vellum::cli::host;

namespace {

// Gives each test a folder under the temporary path, named after the process, and empties it
// afterwards. Tests in one process reuse the same name, so anything left behind would be seen by
// the next test.
class HostFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char base[MAX_PATH + 1] = {0};
    ASSERT_NE(GetTempPathA(sizeof base, base), 0u);
    // GetTempPathA ends its result with a backslash, so none is added here.
    folder_ = std::string(base) + "vellum-host-files-" + std::to_string(GetCurrentProcessId());
    std::string error;
    ASSERT_TRUE(host::MakeDirectories(folder_, &error)) << error;
  }

  void TearDown() override {
    // Everything the tests make lies directly in the folder or one below.
    WIN32_FIND_DATAA found;
    // Only this one level is cleared, and RemoveDirectoryA takes only empty folders: a test that
    // nests deeper must remove the inner folders itself.
    const std::string pattern = folder_ + "\\*";
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        const std::string path = folder_ + "\\" + name;
        // DeleteFileA refuses a read-only file, which FactsComeBackOnAnotherFile can leave if it
        // stops early. The folder test below still uses the attributes found by the search.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveDirectoryA(path.c_str());
        } else {
          DeleteFileA(path.c_str());
        }
      } while (FindNextFileA(search, &found));
      // An open search keeps the folder in use, so it is closed before the folder is removed.
      FindClose(search);
    }
    RemoveDirectoryA(folder_.c_str());
  }

  std::string Path(const std::string& name) const { return folder_ + "\\" + name; }

  // Goes through the host's own atomic write, so a fault there shows up in most of these tests.
  // The check is non-fatal because gtest's fatal assertions need a function returning void.
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string path = Path(name);
    std::string error;
    EXPECT_TRUE(host::WriteFileAtomically(path, content, &error)) << error;
    return path;
  }

  static std::string Read(const std::string& path) {
    std::string content;
    EXPECT_TRUE(host::ReadWholeFile(path, &content)) << path;
    return content;
  }

  std::string folder_;
};

TEST_F(HostFilesTest, MoveWithoutReplaceLeavesAnExistingTargetAlone) {
  const std::string from = Write("from.txt", "new");
  const std::string to = Write("to.txt", "old");
  std::string error;
  // The third argument says whether an existing target may be replaced.
  EXPECT_FALSE(host::MoveFile(from, to, false, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Read(from), "new");
  EXPECT_EQ(Read(to), "old");

  EXPECT_TRUE(host::MoveFile(from, to, true, &error)) << error;
  EXPECT_FALSE(host::Exists(from));
  EXPECT_EQ(Read(to), "new");

  // Refusing to replace must not stop a move to a free name.
  const std::string third = Path("third.txt");
  EXPECT_TRUE(host::MoveFile(to, third, false, &error)) << error;
  EXPECT_EQ(Read(third), "new");
}

TEST_F(HostFilesTest, FactsComeBackOnAnotherFile) {
  const std::string original = Write("original.txt", "twelve bytes");
  const std::string copy = Path("copy.txt");
  std::string error;
  ASSERT_TRUE(host::CopyNewFile(original, copy, &error)) << error;
  EXPECT_EQ(Read(copy), "twelve bytes");

  host::FileFacts facts;
  facts.size = 12;
  facts.mode = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  // Nanoseconds since 1970. Windows file times count in steps of 100 ns, so the value ends in 00;
  // a finer one could not come back equal.
  facts.modified_ns = 1000000000LL * 1000000000LL + 123456700;  // 2001-09-09
  facts.accessed_ns = 1100000000LL * 1000000000LL;
  ASSERT_TRUE(host::ApplyFacts(copy, facts, &error)) << error;

  host::FileFacts read;
  ASSERT_TRUE(host::ReadFacts(copy, &read, &error)) << error;
  EXPECT_EQ(read.size, 12u);
  // Single bits are tested because the file system may set further attributes of its own.
  EXPECT_NE(read.mode & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_NE(read.mode & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(read.modified_ns, facts.modified_ns);
  EXPECT_EQ(read.accessed_ns, facts.accessed_ns);

  // A read-only file is removed all the same.
  EXPECT_TRUE(host::RemoveFile(copy));
  EXPECT_FALSE(host::Exists(copy));
}

TEST_F(HostFilesTest, ACopyNeverReplacesAFile) {
  const std::string from = Write("from.txt", "new");
  const std::string to = Write("to.txt", "old");
  std::string error;
  EXPECT_FALSE(host::CopyNewFile(from, to, &error));
  EXPECT_NE(error.find("to.txt"), std::string::npos) << error;
  EXPECT_EQ(Read(to), "old");
}

TEST_F(HostFilesTest, AtomicWritesReplaceTheContentAndLeaveNoTemporary) {
  // The first text is the longer one, so an overwrite in place without truncation would leave its
  // tail behind the second.
  const std::string path = Write("catalogue.txt", "first version, the longer one\n");
  Write("catalogue.txt", "second\n");
  EXPECT_EQ(Read(path), "second\n");
  WIN32_FIND_DATAA found;
  const std::string pattern = Path("catalogue.txt.vellum-*");
  HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  // The search fails when no name matches, which is the result wanted. The found name is read only
  // when the check fails, and then it has been filled in.
  EXPECT_EQ(search, INVALID_HANDLE_VALUE) << found.cFileName;
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

TEST_F(HostFilesTest, TheDigestIsTheMd5OfTheContent) {
  // The newline is part of the digested content, so a write that turned it into a carriage return
  // and newline would change the digest.
  const std::string path = Write("VELLUM-TEST-THREAT.EXE", "vellum sample threat 1\n");
  std::string error;
  EXPECT_EQ(host::DigestOfFile(path, &error), "0E38D44BEB63ADE422835E778C85F77A");
  EXPECT_EQ(host::DigestOfFile(Path("missing"), &error), "");
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

TEST_F(HostFilesTest, FoldersFilesAndLinks) {
  const std::string nested = Path("a\\b\\c");
  std::string error;
  ASSERT_TRUE(host::MakeDirectories(nested, &error)) << error;
  EXPECT_TRUE(host::IsDirectory(nested));
  EXPECT_FALSE(host::IsRegularFile(nested));
  const std::string file = Write("plain.txt", "x");
  EXPECT_TRUE(host::IsRegularFile(file));
  EXPECT_FALSE(host::IsDirectory(file));
  EXPECT_FALSE(host::Exists(Path("nothing")));
  // Nothing on these paths is a reparse point.
  EXPECT_EQ(host::FirstLinkOnPath(nested), "");
  // The last two parts do not exist; a path still to be created must be accepted and reported as
  // free of links.
  EXPECT_EQ(host::FirstLinkOnPath(Path("a\\b\\not-yet\\file.txt")), "");
  // Innermost first, since only empty folders can be removed; "a" itself is left to TearDown.
  RemoveDirectoryA(nested.c_str());
  RemoveDirectoryA(Path("a\\b").c_str());
}

// Makes `link` (a new empty folder) a junction to `target`; false when the
// file system has no junctions.
bool MakeJunction(const std::string& link, const std::string& target) {
  if (!CreateDirectoryA(link.c_str(), nullptr)) return false;
  // Backup semantics are required to open a folder at all, and the reparse flag opens the folder
  // itself instead of following a link.
  HANDLE handle = CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // A mount point stores its target in the system's native form, with this prefix and an absolute
  // path.
  const std::string substitute = "\\??\\" + target;
  std::wstring wide(substitute.begin(), substitute.end());  // an ASCII temporary path
  const WORD name_bytes = static_cast<WORD>(wide.size() * sizeof(wchar_t));
  // Tag, data length, reserved; the mount point's four name fields; the
  // substitute name and an empty print name, each with its terminator.
  const WORD data_bytes = static_cast<WORD>(8 + name_bytes + 2 + 2);
  // The zero fill supplies the reserved field and both terminators, which are not written below.
  std::vector<BYTE> buffer(8 + data_bytes, 0);
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(&buffer[0], &tag, 4);
  std::memcpy(&buffer[4], &data_bytes, 2);
  // Offset and length of the substitute name, then of the print name, in bytes and without
  // terminators: 0, 40, 42, 0 for the 40-byte name.
  const WORD fields[4] = {0, name_bytes, static_cast<WORD>(name_bytes + 2), 0};
  std::memcpy(&buffer[8], fields, sizeof fields);
  // The name starts after the 8-byte header and the 8 bytes of fields; the offsets above count
  // from this point.
  std::memcpy(&buffer[16], wide.data(), name_bytes);
  DWORD returned = 0;
  const BOOL made = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), nullptr, 0, &returned,
                                    nullptr);
  CloseHandle(handle);
  // The handle was opened without sharing, so it has to be closed before the folder can be
  // removed.
  if (!made) RemoveDirectoryA(link.c_str());
  return made != 0;
}

TEST_F(HostFilesTest, FirstLinkOnPathFindsTheReparsePointFromTheRootDown) {
  std::string link = host::Environment("VELLUM_TEST_LINK");  // under Wine
  if (link.empty()) {
    std::string error;
    ASSERT_TRUE(host::MakeDirectories(Path("target\\inner"), &error)) << error;
    link = Path("junction");
    ASSERT_TRUE(MakeJunction(link, Path("target"))) << "no junction: " << GetLastError();
  }
  ASSERT_TRUE(host::Exists(link)) << link;
  EXPECT_EQ(host::FirstLinkOnPath(link), link);
  // The parts below the link need not exist; the answer is the link, not the whole path.
  EXPECT_EQ(host::FirstLinkOnPath(link + "\\inner\\file.txt"), link);
  EXPECT_EQ(host::FirstLinkOnPath(host::FolderOf(link)), "");
  // True when the link lies in this test's folder. One named by the environment variable from
  // elsewhere is left in place.
  if (link.rfind(folder_, 0) == 0) {
    RemoveDirectoryA(link.c_str());
    RemoveDirectoryA(Path("target\\inner").c_str());
  }
}

TEST(HostPathsTest, PartsOfPaths) {
  EXPECT_EQ(host::Separator(), '\\');
  EXPECT_EQ(host::FolderOf("C:\\Users\\me\\file.txt"), "C:\\Users\\me");
  // The root keeps its backslash, because "C:" alone means the current folder of that drive.
  EXPECT_EQ(host::FolderOf("C:\\file.txt"), "C:\\");
  EXPECT_EQ(host::FolderOf("file.txt"), "");
  EXPECT_EQ(host::BaseName("C:\\Users\\me\\file.txt"), "file.txt");
  EXPECT_EQ(host::BaseName("file.txt"), "file.txt");
  // The ".." stays: an absolute path comes back unchanged, and a relative one below is only joined
  // to the current folder.
  EXPECT_EQ(host::AbsolutePath("C:\\x\\..\\y"), "C:\\x\\..\\y");

  char current[MAX_PATH + 1] = {0};
  ASSERT_NE(GetCurrentDirectoryA(sizeof current, current), 0u);
  std::string expected = current;
  // The current directory ends in a backslash only at the root of a drive.
  if (expected.back() != '\\') expected += '\\';
  EXPECT_EQ(host::AbsolutePath("sub\\..\\file.txt"), expected + "sub\\..\\file.txt");
}

TEST(HostPathsTest, TheProgramFolderHoldsThisProgram) {
  const std::string folder = host::ProgramFolder();
  ASSERT_FALSE(folder.empty());
  // Tied to the name this test program is built under; renaming the program breaks the check.
  EXPECT_TRUE(host::IsRegularFile(folder + "\\host_files_core_test.exe")) << folder;
}

TEST(HostPathsTest, EnvironmentVariables) {
  SetEnvironmentVariableA("VELLUM_HOST_FILES_TEST", "a value");
  EXPECT_EQ(host::Environment("VELLUM_HOST_FILES_TEST"), "a value");
  // A null value deletes the variable. Unset must read as empty, which the junction test relies on
  // to decide whether to make its own link.
  SetEnvironmentVariableA("VELLUM_HOST_FILES_TEST", nullptr);
  EXPECT_EQ(host::Environment("VELLUM_HOST_FILES_TEST"), "");
}

}  // namespace

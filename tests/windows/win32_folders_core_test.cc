// The Win32 folder handles and the directory scan over the real system
// (under Wine): a tree whose paths are far longer than MAX_PATH is walked
// through the "\\?\" form, its bottom file read and a threat there found;
// the listing gives sizes whole; a missing folder cannot be opened; the
// volume of a folder is that of its subfolders, and under Wine the /proc of
// Linux (Z:\proc) is another volume than Z:\.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "engine/scan_engine.h"
#include "platform/platform.h"
#include "scan/scan_starts.h"
#include "support/ready_engine.h"

namespace vellum {
namespace {

using platform::DefaultPlatform;

// Widens each char by itself, without a code page, so the result is right for ASCII paths alone.
std::wstring Wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

// Removes a folder and everything below it, by wide long paths.
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      // Entering "." or ".." would recurse without end or climb out of the tree.
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        // The child path extends the caller's, so a "\\?\" prefix given at the top carries down to
        // every level.
        RemoveTree(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &data));
    // Closed before the folder is removed, since an open search handle can keep the folder in use.
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

class Win32FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    // The process id and tick count keep runs apart. CreateDirectoryA fails on an existing folder,
    // so a test never starts on another run's leftovers.
    root_ = std::string(temp) + "vellum-folders-" +
            std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
    ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr));
  }
  // The prefix is needed because DeepFolder builds paths that the ordinary form cannot reach. It
  // also turns off path normalisation, so the path must be absolute and use backslashes.
  void TearDown() override { RemoveTree(L"\\\\?\\" + Wide(root_)); }

  // Builds `levels` folders of 100-character names below the root; the
  // deepest one's ANSI path.
  std::string DeepFolder(int levels) {
    std::string path = root_;
    const std::string name(100, 'n');
    // CreateDirectoryW makes just the last component, hence one call per level. Each level adds
    // 101 characters, so 8 levels add 808, while every single name stays below the usual limit of
    // 255.
    for (int level = 0; level < levels; ++level) {
      path += "\\" + name;
      EXPECT_TRUE(CreateDirectoryW((L"\\\\?\\" + Wide(path)).c_str(), nullptr))
          << "level " << level << ", error " << GetLastError();
    }
    return path;
  }
  static void PutLong(const std::string& path, const std::string& bytes) {
    // Share mode 0 keeps others from opening the file while this handle is open, so it has to be
    // closed before a test reads or scans the file.
    HANDLE file = CreateFileW((L"\\\\?\\" + Wide(path)).c_str(), GENERIC_WRITE, 0,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                          nullptr));
    CloseHandle(file);
  }

  std::string root_;
};

TEST_F(Win32FoldersTest, HandlesReachAFileFarBelowMaxPath) {
  const int levels = 8;
  const std::string deep = DeepFolder(levels);
  // Guards the premise of the test: twice MAX_PATH is 520, and the eight levels alone give 808
  // characters.
  ASSERT_GT(deep.size(), 2u * MAX_PATH);
  PutLong(deep + "\\bottom.bin", "content at the bottom");

  std::unique_ptr<platform::FolderHandle> folder;
  ASSERT_EQ(DefaultPlatform().OpenFolder(root_, &folder), 0u);
  for (int level = 0; level < levels; ++level) {
    std::unique_ptr<platform::FolderHandle> below;
    ASSERT_EQ(folder->OpenSubfolder(std::string(100, 'n'), &below), 0u)
        << "level " << level;
    // The subfolder is opened while its parent's handle is still held; the move then releases the
    // parent. Each step passes a single name, so the test never hands over the long path itself.
    folder = std::move(below);
  }
  std::vector<platform::FolderEntry> entries;
  ASSERT_EQ(folder->List(&entries), 0u);
  // Exactly one entry also shows that "." and ".." are left out of the listing.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "bottom.bin");
  EXPECT_TRUE(entries[0].size_known) << "the listing gives sizes";
  // "content at the bottom" has 21 characters, and PutLong writes no terminating zero.
  EXPECT_EQ(entries[0].size, 21u);
  uint64_t size = 0;
  ASSERT_EQ(folder->FileSize("bottom.bin", &size), 0u);
  EXPECT_EQ(size, 21u);
  // A missing file gives kFileNotFound, whereas a missing folder, below, gives kPathNotFound.
  EXPECT_EQ(folder->FileSize("missing.bin", &size), platform::kFileNotFound);
  std::unique_ptr<platform::ReadableFile> file;
  ASSERT_EQ(folder->OpenFile("bottom.bin", &file), 0u);
  char buffer[64] = {};
  size_t got = 0;
  ASSERT_EQ(file->Read(buffer, sizeof buffer, &got), 0u);
  EXPECT_EQ(std::string(buffer, got), "content at the bottom");

  std::unique_ptr<platform::FolderHandle> missing;
  EXPECT_EQ(DefaultPlatform().OpenFolder(root_ + "\\missing", &missing),
            platform::kPathNotFound);
  EXPECT_EQ(folder->OpenSubfolder("missing", &missing), platform::kPathNotFound);
}

TEST_F(Win32FoldersTest, AFolderAndItsSubfolderShareAVolumeAndAMountDoesNot) {
  ASSERT_TRUE(CreateDirectoryA((root_ + "\\sub").c_str(), nullptr));
  std::unique_ptr<platform::FolderHandle> folder;
  ASSERT_EQ(DefaultPlatform().OpenFolder(root_, &folder), 0u);
  // The two start out different, so the equality below cannot hold merely because neither was
  // written.
  uint64_t own = 0;
  uint64_t sub = 1;
  // An empty name asks for the volume of the open folder itself.
  ASSERT_EQ(folder->Volume("", &own), 0u);
  ASSERT_EQ(folder->Volume("sub", &sub), 0u);
  EXPECT_EQ(own, sub);
  EXPECT_EQ(folder->Volume("missing", &sub), platform::kPathNotFound);

  // The probe comes after the subfolder checks, so those run on every system and just the mount
  // comparison is skipped.
  if (GetFileAttributesA("Z:\\proc\\self") == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "not under Wine with Linux's /proc on Z:";
  }
  std::unique_ptr<platform::FolderHandle> top;
  ASSERT_EQ(DefaultPlatform().OpenFolder("Z:\\", &top), 0u);
  uint64_t drive = 0;
  uint64_t proc = 0;
  ASSERT_EQ(top->Volume("", &drive), 0u);
  ASSERT_EQ(top->Volume("proc", &proc), 0u);
  EXPECT_NE(drive, proc);
}

TEST_F(Win32FoldersTest, ABareDriveNamesItsRoot) {
  // In Win32 a bare "C:" means the current folder of that drive, not its root. The expected names
  // are therefore listed from "C:\*.*", while OpenFolder gets just the two characters.
  const std::string drive = root_.substr(0, 2);
  ASSERT_EQ(drive[1], ':');
  std::vector<std::string> expected;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((drive + "\\*.*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do {
    const std::string name = data.cFileName;
    if (name != "." && name != "..") expected.push_back(name);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  std::unique_ptr<platform::FolderHandle> folder;
  ASSERT_EQ(DefaultPlatform().OpenFolder(drive, &folder), 0u);
  std::vector<platform::FolderEntry> entries;
  ASSERT_EQ(folder->List(&entries), 0u);
  std::vector<std::string> names;
  for (const platform::FolderEntry& entry : entries) names.push_back(entry.name);
  // Neither listing promises an order, so both are sorted. They read the live drive one after the
  // other, so an entry created or deleted in its root in between would make them differ.
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST_F(Win32FoldersTest, AScanFindsAThreatFarBelowMaxPath) {
  const std::string deep = DeepFolder(8);
  // The 23 bytes match the "23" in the inclusion record below, as the file name matches its
  // "bad.exe"; change them together.
  PutLong(deep + "\\bad.exe", std::string(23, 'b'));
  ScanEngine engine(DefaultPlatform(), 3, 0);
  test_support::MakeReady(engine, root_.c_str());
  DefinitionsHeaderTexts header;
  // Puts the record straight into the engine's tables, with no definitions file involved.
  TableHandlers(engine.Tables(), header)
      .OnInclusion(kOperationFull, 4, "bad.exe", "23", "");
  // One thread and four must give the same result; a count of exactly 1 also rules out the file
  // being reported twice when threads share the work.
  for (const int32_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    // Drops the first pass's detection, so that the count belongs to this pass.
    engine.Detections().Clear();
    engine.SetScanThreads(threads);
    ASSERT_EQ(StartDirectoryScan(engine, root_.c_str(), 1), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // StartDirectoryScan returns before the scan is done, so the state is polled. The loop also
    // ends at the 30-second deadline, and the assertion after it tells the two apart.
    while (engine.State() != kStateReady && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(engine.State(), kStateReady);
    ASSERT_EQ(engine.Detections().Count(), 1);
    const ItemRecord& detection = *engine.Detections().begin();
    // The reported path is the plain one, without the "\\?\" prefix, although the file lies beyond
    // MAX_PATH.
    EXPECT_EQ(std::string(*detection.Location()) + std::string(*detection.Name()),
              deep + "\\bad.exe");
    // The engine's lock is held while its unread list is looked at. A count of 0 shows that the
    // scan recorded nothing there on its way down the long path.
    std::lock_guard<std::recursive_mutex> guard(engine.Lock());
    EXPECT_EQ(engine.Unread().Count(), 0u);
  }
}

}  // namespace
}  // namespace vellum

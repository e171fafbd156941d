// The Win32 backend of the platform over the real system (under Wine):
// read sharing, the two move modes, folder listings, attribute words and
// folder creation, the creation of temporaries, a removal that fails, file
// stamps, the
// registry helpers and the 8-bit to wide conversion.
#include <windows.h>
#include <oleauto.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/registry/registry_helpers.h"
#include "engine/scan_engine.h"
#include "platform/atomic_file.h"
#include "platform/platform.h"
#include "records/item_record.h"
#include "remedy/file_actions.h"
#include "remedy/remedy_codes.h"
#include "text/wide_text.h"

namespace vellum {
namespace {

using platform::DefaultPlatform;

// Fixture that gives each test a folder of its own under the system's temporary folder. Path turns
// a bare name into a path inside it, and Put writes a file there through the platform under test.
// Many checks set up or inspect files with raw Win32 calls instead, so that the backend is
// measured against the system and not against itself.
class Win32PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    // GetTempPathA returns a path that ends with a backslash, so none is added here. The process
    // id keeps two running copies of the tests apart, and the tick count separates one run's
    // folder from a folder left by an earlier process with the same id. Should the name exist all
    // the same, CreateDirectoryA fails and the test stops.
    folder_ = std::string(temp) + "vellum-test-" + std::to_string(GetCurrentProcessId()) +
              "-" + std::to_string(GetTickCount());
    ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr));
  }
  void TearDown() override {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((folder_ + "\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = data.cFileName;
        if (name != "." && name != "..") {
          // DeleteFileA refuses a read-only file, and several tests leave such files behind, so
          // the attributes are cleared first.
          SetFileAttributesA((folder_ + "\\" + name).c_str(), FILE_ATTRIBUTE_NORMAL);
          DeleteFileA((folder_ + "\\" + name).c_str());
        }
      } while (FindNextFileA(find, &data));
      // The search handle is closed before the folder is removed, because an open handle on the
      // folder can keep it in place.
      FindClose(find);
    }
    // This succeeds only on an empty folder. The loop above deletes files, not folders, so a test
    // that creates a subfolder has to remove it itself.
    RemoveDirectoryA(folder_.c_str());
  }
  std::string Path(const char* name) const { return folder_ + "\\" + name; }
  // An ASSERT that fails in here records the failure and leaves Put alone; the calling test still
  // runs on to its next line.
  void Put(const char* name, const std::string& bytes) {
    std::unique_ptr<platform::WritableFile> file;
    ASSERT_EQ(DefaultPlatform().OpenForWriting(Path(name), platform::WriteMode::kTruncate,
                                               &file),
              0u);
    ASSERT_EQ(file->Append(bytes.data(), bytes.size()), 0u);
    ASSERT_EQ(file->Close(), 0u);
  }
  std::string folder_;
};

TEST_F(Win32PlatformTest, SeparatorAndVersion) {
  EXPECT_EQ(platform::PathSeparator(), '\\');
  const platform::OsVersion version = DefaultPlatform().GetOsVersion();
  EXPECT_EQ(version.platform, platform::OsVersion::kWindowsNt);
  EXPECT_TRUE(DefaultPlatform().ProcessStatusAvailable());
}

TEST_F(Win32PlatformTest, AProcessIsNamedByItsExecutableWithoutBeingOpened) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  const std::string own(path);
  std::string name;
  ASSERT_EQ(DefaultPlatform().ProcessName(GetCurrentProcessId(), &name), platform::kOk);
  // The expected name is what follows the last separator: "C:\out\core.exe" gives "core.exe".
  // Without a separator, find_last_of returns npos, npos + 1 wraps to 0 and the whole text is
  // kept.
  EXPECT_EQ(name, own.substr(own.find_last_of("\\/") + 1));
  // Process numbers are multiples of 4: this one names no process.
  EXPECT_EQ(DefaultPlatform().ProcessName(0x7FFFFFFEu, &name), platform::kInvalidParameter);
}

TEST_F(Win32PlatformTest, AFileOpenForWritingCannotBeOpenedForReading) {
  Put("held.txt", "content");
  // The writer itself shares both reading and writing, so a refusal can only come from the share
  // mode OpenForReading asks for, which must not admit an existing writer.
  HANDLE writer = CreateFileA(Path("held.txt").c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  std::unique_ptr<platform::ReadableFile> file;
  EXPECT_EQ(DefaultPlatform().OpenForReading(Path("held.txt"), &file),
            platform::kSharingViolation);
  CloseHandle(writer);
  // The same call succeeds once the writer is gone, which ties the earlier refusal to the open
  // handle and not to the file.
  ASSERT_EQ(DefaultPlatform().OpenForReading(Path("held.txt"), &file), 0u);
  char buffer[16];
  size_t got = 0;
  ASSERT_EQ(file->Read(buffer, sizeof buffer, &got), 0u);
  EXPECT_EQ(std::string(buffer, got), "content");
}

// The digest cache's key: the stamp of an open file names the file and
// moves with every write, even one whose last-write time is put back.
TEST_F(Win32PlatformTest, AFileStampMovesWithEveryWrite) {
  Put("stamped.bin", "first content");
  // Opens the file afresh for each stamp and closes it on return; a handle still open here would
  // make the exclusive CreateFileA below fail. ASSERT macros cannot be used in a lambda that
  // returns a value, so a failed open is turned into the non-zero result 1 instead of a call
  // through a null pointer.
  auto stamp_of = [&](const char* name) {
    std::unique_ptr<platform::ReadableFile> file;
    EXPECT_EQ(DefaultPlatform().OpenForReading(Path(name), &file), 0u);
    platform::FileStamp stamp;
    EXPECT_EQ(file ? file->Stamp(&stamp) : 1u, 0u) << name;
    return stamp;
  };
  const platform::FileStamp first = stamp_of("stamped.bin");
  EXPECT_EQ(first.size, 13u);
  EXPECT_NE(first.index, 0u);
  // Nanoseconds since 1970: after 2020, and not in the future.
  const int64_t now = DefaultPlatform().Now() * 1000000000;
  EXPECT_GT(first.modified, int64_t{1577836800} * 1000000000);
  // Now() counts whole seconds, so a file written at 100.7 s may be compared with a clock reading
  // of 100 s. The two seconds added absorb that rounding.
  EXPECT_LE(first.modified, now + 2000000000);
  EXPECT_EQ(stamp_of("stamped.bin"), first) << "an unchanged file keeps its stamp";

  // The pause lets the system's clock advance, so that the write below can get a change time
  // different from the first one.
  Sleep(20);
  HANDLE handle = CreateFileA(Path("stamped.bin").c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                              0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  FILETIME created, accessed, written;
  ASSERT_TRUE(GetFileTime(handle, &created, &accessed, &written));
  DWORD count = 0;
  // Five bytes over the start of "first content" make "other content", still 13 bytes long. Size
  // and last-write time then both match the old stamp, and the change time alone has to reveal the
  // write.
  ASSERT_TRUE(WriteFile(handle, "other", 5, &count, nullptr));
  // This has to follow the write, which would otherwise move the time again. The null arguments
  // leave the creation and access times alone.
  ASSERT_TRUE(SetFileTime(handle, nullptr, nullptr, &written));
  CloseHandle(handle);
  const platform::FileStamp second = stamp_of("stamped.bin");
  EXPECT_EQ(second.index, first.index);
  EXPECT_EQ(second.size, first.size);
  EXPECT_EQ(second.modified, first.modified) << "the last-write time was put back";
  EXPECT_NE(second.changed, first.changed) << "the change time moved";

  // The content is the same as the first file had, so the size cannot tell the two apart and the
  // index must.
  Put("other.bin", "first content");
  EXPECT_NE(stamp_of("other.bin").index, first.index) << "another file";
}

TEST_F(Win32PlatformTest, MoveModes) {
  Put("a", "first");
  Put("b", "second");
  // The legacy move has to refuse an existing target and leave both files in place, since the
  // replacing move below uses the same pair again.
  EXPECT_NE(DefaultPlatform().MoveFile(Path("a"), Path("b"), platform::MoveMode::kLegacy),
            0u);
  EXPECT_EQ(DefaultPlatform().MoveFile(Path("a"), Path("b"), platform::MoveMode::kReplace),
            0u);
  uint64_t size = 0;
  EXPECT_EQ(DefaultPlatform().FileSize(Path("b"), &size), 0u);
  // "first" has 5 bytes and "second" has 6, so a size of 5 shows that the content of a took the
  // place of b.
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(DefaultPlatform().FileSize(Path("a"), &size), platform::kFileNotFound);
}

TEST_F(Win32PlatformTest, ListingAndAttributes) {
  Put("one.txt", "1");
  Put("two.txt", "22");
  SetFileAttributesA(Path("two.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  CreateDirectoryA(Path("sub").c_str(), nullptr);
  std::vector<platform::FolderEntry> entries;
  ASSERT_EQ(DefaultPlatform().ListFolder(folder_, &entries), 0u);
  // Two files and one folder: the entries "." and ".." that the system lists must have been
  // dropped. The loop looks entries up by name, so no order is assumed.
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& entry : entries) {
    if (entry.name == "sub") {
      EXPECT_TRUE(entry.is_directory);
    }
    if (entry.name == "two.txt") {
      EXPECT_EQ(entry.size, 2u);
    }
  }
  EXPECT_NE(DefaultPlatform().DeleteFile(Path("two.txt")), 0u);  // read-only
  EXPECT_EQ(DefaultPlatform().SetNormalAttributes(Path("two.txt")), 0u);
  EXPECT_EQ(DefaultPlatform().DeleteFile(Path("two.txt")), 0u);
  RemoveDirectoryA(Path("sub").c_str());
}

TEST_F(Win32PlatformTest, AttributeWordsAndFolders) {
  Put("f.txt", "1");
  const DWORD odd =
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
  ASSERT_TRUE(SetFileAttributesA(Path("f.txt").c_str(), odd));
  uint32_t word = 0;
  ASSERT_EQ(DefaultPlatform().GetAttributesNoLinks(Path("f.txt"), &word), 0u);
  EXPECT_EQ(word, odd);
  EXPECT_EQ(DefaultPlatform().SetNormalAttributes(Path("f.txt")), 0u);
  // The word read earlier goes back unchanged after the attributes were made normal. This is the
  // round trip a removal relies on when it has to restore a file it could not delete.
  EXPECT_EQ(DefaultPlatform().SetAttributesNoLinks(Path("f.txt"), word), 0u);
  EXPECT_EQ(GetFileAttributesA(Path("f.txt").c_str()), odd);
  EXPECT_EQ(DefaultPlatform().GetAttributesNoLinks(Path("missing"), &word),
            platform::kFileNotFound);

  EXPECT_EQ(DefaultPlatform().CreateFolder(Path("q")), 0u);
  EXPECT_NE(GetFileAttributesA(Path("q").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(DefaultPlatform().CreateFolder(Path("q")), platform::kAlreadyExists);
  // CreateFolder makes one level only: with the parent missing it reports the path as not found
  // and does not create the parent.
  EXPECT_EQ(DefaultPlatform().CreateFolder(Path("missing\\q")), platform::kPathNotFound);
  RemoveDirectoryA(Path("q").c_str());
}

TEST_F(Win32PlatformTest, TemporariesAreCreatedNew) {
  Put("t", "left over");
  std::unique_ptr<platform::WritableFile> file;
  EXPECT_EQ(
      DefaultPlatform().OpenForWriting(Path("t"), platform::WriteMode::kCreateNew, &file),
      platform::kFileExists);
  // A temporary replaces what an earlier run left under its name, where kCreateNew alone is
  // refused. The final size of 3 proves it: appending to "left over" would give 12 bytes, and
  // writing over its start would leave 9.
  ASSERT_EQ(platform::CreateTemporaryFile(DefaultPlatform(), Path("t"), &file), 0u);
  ASSERT_EQ(file->Append("new", 3), 0u);
  ASSERT_EQ(file->Close(), 0u);
  uint64_t size = 0;
  EXPECT_EQ(DefaultPlatform().FileSize(Path("t"), &size), 0u);
  EXPECT_EQ(size, 3u);
}

// A file held open without delete sharing cannot be deleted: RemoveFile
// leaves it with the attributes it had, not normal ones.
TEST_F(Win32PlatformTest, ARemovalThatFailsPutsTheAttributesBack) {
  Put("bad.exe", "spyware bytes");
  const DWORD set = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  ASSERT_TRUE(SetFileAttributesA(Path("bad.exe").c_str(), set));
  const DWORD odd = GetFileAttributesA(Path("bad.exe").c_str());  // the system may add some
  ASSERT_EQ(odd & set, set);
  HANDLE holder = CreateFileA(Path("bad.exe").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  {
    // The block ends the engine's life before the attributes are checked, so the check sees the
    // state the engine finally leaves behind.
    ScanEngine engine(DefaultPlatform(), 0, 0);
    engine.OpenDataFolder(folder_.c_str(), "key");
    engine.SetState(kStateReady);
    ItemRecord detection;
    detection.SetType(0);
    detection.SetLocation(folder_ + "\\");
    detection.SetName("bad.exe");
    {
      // The engine's lock is held just for the change to the detection list and is released before
      // RemoveCurrentFile runs.
      std::lock_guard<std::recursive_mutex> guard(engine.Lock());
      engine.Detections().Add(detection);
    }
    // The call reports kActionOk although the held file stays, so its result says nothing about
    // the attributes; the comparison after the block does.
    EXPECT_EQ(RemoveCurrentFile(engine), kActionOk);
  }
  CloseHandle(holder);
  EXPECT_EQ(GetFileAttributesA(Path("bad.exe").c_str()), odd) << "still there, as it was";
}

TEST_F(Win32PlatformTest, RegistryTextHasItsTerminator) {
  const std::string key_path =
      "Software\\VellumTest\\" + std::to_string(GetCurrentProcessId());
  ASSERT_EQ(WriteRegistryText(DefaultPlatform(), platform::kCurrentUser, key_path,
                              "hello", "Greeting"),
            0u);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key_path.c_str(), 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // With a null data pointer the call returns just the type and the size in bytes. "hello" is 5
  // bytes, so the expected 6 shows that the terminating zero was stored with the text.
  ASSERT_EQ(RegQueryValueExA(key, "Greeting", nullptr, &type, nullptr, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 6u);
  RegCloseKey(key);
  RegDeleteKeyA(HKEY_CURRENT_USER, key_path.c_str());
}

TEST_F(Win32PlatformTest, WideTextsAreSystemStrings) {
  char16_t* wide = ToWideText(DefaultPlatform(), "abc", -1);
  ASSERT_NE(wide, nullptr);
  // SysStringLen reads the length stored in front of the characters, so it gives 3 only for a real
  // system string. The u16string comparison below stops at the first zero unit and so checks the
  // terminator as well.
  EXPECT_EQ(SysStringLen(reinterpret_cast<BSTR>(wide)), 3u);
  EXPECT_EQ(std::u16string(wide), u"abc");
  DefaultPlatform().FreeWideString(wide);
  // An empty text is not a null one: the converter counts 1 unit for the terminator, ToWideText
  // takes it off, and a string of 0 units is allocated.
  char16_t* empty = ToWideText(DefaultPlatform(), "", -1);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(reinterpret_cast<BSTR>(empty)), 0u);
  DefaultPlatform().FreeWideString(empty);
}

TEST_F(Win32PlatformTest, ThreadsRunAndJoin) {
  std::unique_ptr<platform::Thread> thread;
  volatile LONG ran = 0;
  ASSERT_EQ(DefaultPlatform().StartThread([&] { InterlockedExchange(&ran, 1); }, -2, &thread),
            0u);
  // The thread writes to a local variable of this test through a reference, so it must be joined
  // before ran is read or goes out of scope.
  thread->Join();
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(thread->IsCurrent());
}

}  // namespace
}  // namespace vellum

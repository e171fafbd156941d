// The quarantine store and the file actions on the real system (under
// Wine): module unregistration through the system's tool in a child
// process, quarantine and restore of real files (read-only, hidden and
// system ones too) byte for byte, the attributes left behind, the two move
// modes, and RemoveFile against RemoveCookie on a read-only file.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cipher/blowfish.h"
#include "engine/os_kind.h"
#include "engine/scan_engine.h"
#include "platform/platform.h"
#include "records/item_record.h"
#include "remedy/file_actions.h"
#include "remedy/quarantine_store.h"
#include "remedy/remedy_codes.h"

namespace vellum {
namespace {

using platform::DefaultPlatform;

// The folder of this program, where the test modules lie.
std::string ProgramFolder() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string text(path, length);
  // The cut falls before the last backslash, so the result has no trailing separator and
  // CopyModule adds its own: "C:\t\core.exe" gives "C:\t".
  return text.substr(0, text.find_last_of('\\'));
}

// Deletes depth first, because RemoveDirectoryA takes only an empty directory. Results are not
// checked, and a folder that does not exist is passed over silently.
void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = data.cFileName;
      // In a do-while loop, continue still evaluates the condition, so FindNextFileA moves on.
      // Without this skip the recursion would enter the folder itself and then its parent.
      if (name == "." || name == "..") continue;
      const std::string path = folder + "\\" + name;
      // DeleteFileA and RemoveDirectoryA refuse read-only entries, which these tests create on
      // purpose. The directory test below reads the attributes captured by the search, so this
      // reset does not affect it.
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(find, &data));
    // The search handle has to be closed before RemoveDirectoryA, since an open handle on the
    // folder would keep it in place.
    FindClose(find);
  }
  // The round-trip test makes its quarantine folder hidden and read-only, and a test that stops
  // early can leave it so.
  SetFileAttributesA(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryA(folder.c_str());
}

// A file that cannot be opened gives nullopt, while an empty file gives an empty string. A
// comparison with expected content therefore fails for a missing file even when that content is
// empty.
std::optional<std::string> Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Binary mode keeps newline bytes as they are, and trunc replaces earlier content. The stream
// closes on return, so callers can set attributes or move the file straight away.
void Put(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Asks for attributes instead of opening the file, so hidden and system files count as present,
// and so do directories.
bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  // A repeatable pattern: 3, 74, 145, 216, 31 and so on. As 71 is odd, each full run of 256 bytes
  // holds every byte value once, including zero and the newline characters, so a copy that treated
  // the data as text would show up.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 71 + 3) % 256);
  return bytes;
}

// The size of the sealed copy of `size` bytes: records of 4096 bytes and a
// shorter last one, each with 8 bytes of lengths, padded to whole blocks.
size_t SealedSize(size_t size) {
  const size_t rest = size % 4096;
  // 4096 is a multiple of 8, so only the last record needs rounding up. For 4097 bytes: one full
  // record of 4104, then a rest of 1 padded to 8 plus 8 for the lengths, 4120 in all. For 100
  // bytes: 8 + 104 = 112. An empty file seals to 0 bytes.
  return size / 4096 * (8 + 4096) + (rest > 0 ? 8 + (rest + 7) / 8 * 8 : 0);
}

// Gives each test a fresh folder with a "victim" folder for source files and a "q" folder for
// sealed ones, plus one keyed cipher shared by quarantine and restore. TearDown removes the whole
// folder, so tests may leave files behind.
class QuarantineCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    // GetTempPathA returns a path that ends in a backslash, so none is added. Creating the folder
    // must succeed, so a name that already exists stops the test instead of mixing in old files.
    folder_ = std::string(temp) + "vellum-quarantine-" +
              std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
    ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(Path("victim").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(Path("q").c_str(), nullptr));
    cipher_.SetKey("windows quarantine key");
    marker_ = Path("marker.txt");
    // Child processes inherit this variable. The tests look at the file it names to learn whether
    // a module's entry point ran, and in which process.
    SetEnvironmentVariableA("VELLUM_TEST_UNREGISTER_MARKER", marker_.c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableA("VELLUM_TEST_UNREGISTER_MARKER", nullptr);
    RemoveTree(folder_);
  }
  std::string Path(const std::string& name) const { return folder_ + "\\" + name; }
  QuarantineContext Context(int32_t os_kind) {
    // The context borrows the fixture's cipher by address, so it must not outlive the test. The
    // tests vary os_kind, which decides how an existing destination is treated.
    return QuarantineContext{DefaultPlatform(), &cipher_, os_kind, true};
  }
  // A copy of one of the test modules beside this program.
  void CopyModule(const char* module, const std::string& to) {
    // FALSE allows an existing target to be overwritten. A failed assertion here returns from this
    // helper only, and the calling test continues.
    ASSERT_TRUE(CopyFileA((ProgramFolder() + "\\" + module).c_str(), to.c_str(), FALSE))
        << module;
  }

  std::string folder_;
  std::string marker_;
  BlowfishCipher cipher_;
};

TEST_F(QuarantineCoreTest, UnregistrationRunsTheSystemsToolInAChildProcess) {
  // The results separate how far the attempt got: -2 when the path names no usable module, -3 when
  // the module is there but no entry point ran, -4 when it ran and failed, 0 on success. A quote
  // cannot occur in a Windows file name, and such a path gets the same -2 as an absent file.
  const struct {
    const char* module;  // null: a path that names no module
    const char* name;
    int32_t result;
    bool ran;
  } cases[] = {
      {"vellum_test_server.dll", "server.dll", 0, true},
      {"vellum_test_failing_server.dll", "failing.dll", -4, true},
      {"vellum_test_plain_module.dll", "plain.dll", -3, false},
      {nullptr, "absent.dll", -2, false},
      {nullptr, "quote\".dll", -2, false},
  };
  for (const auto& c : cases) {
    const std::string path = Path(std::string("victim\\") + c.name);
    if (c.module != nullptr) CopyModule(c.module, path);
    // Without this, the marker left by the first case would make the later ones look as if their
    // entry point had run.
    DeleteFileA(marker_.c_str());
    EXPECT_EQ(DefaultPlatform().UnregisterModule(path), c.result) << c.name;
    const std::optional<std::string> ran_in = Get(marker_);
    EXPECT_EQ(ran_in.has_value(), c.ran) << c.name << ": DllUnregisterServer ran";
    if (ran_in) {
      EXPECT_NE(*ran_in, std::to_string(GetCurrentProcessId()))
          << c.name << ": in another process";
    }
    // The marker says something only about modules that ran. This check also covers the others, by
    // asking whether the file is mapped into the test's own process.
    EXPECT_EQ(GetModuleHandleA(path.c_str()), nullptr) << c.name << ": never loaded here";
  }
}

TEST_F(QuarantineCoreTest, ModulesAreUnregisteredBeforeTheirQuarantine) {
  // Extensions match in any case ("a.Dll", "b.OCX"), and only the last one counts, so "e.dll.bak"
  // is moved without unregistration. A module that cannot be unregistered is still quarantined,
  // and the code reports the difference.
  const struct {
    const char* module;
    const char* name;
    int32_t code;
    bool ran;
  } cases[] = {
      {"vellum_test_server.dll", "a.Dll", kActionOk, true},
      {"vellum_test_server.dll", "b.OCX", kActionOk, true},
      {"vellum_test_plain_module.dll", "c.dll", kActionNotUnregistered, false},
      {"vellum_test_failing_server.dll", "d.dll", kActionNotUnregistered, true},
      {"vellum_test_server.dll", "e.dll.bak", kActionOk, false},
  };
  for (const auto& c : cases) {
    const std::string source = Path(std::string("victim\\") + c.name);
    const std::string destination = Path(std::string("q\\") + c.name + ".qrt");
    CopyModule(c.module, source);
    // Read before the move, because the source is gone afterwards and this copy is what the
    // restored file is compared with.
    const std::optional<std::string> content = Get(source);
    DeleteFileA(marker_.c_str());
    EXPECT_EQ(MoveIntoQuarantine(Context(kOsWindowsXp), source.c_str(), destination.c_str()),
              c.code)
        << c.name;
    EXPECT_EQ(Exists(marker_), c.ran) << c.name << ": unregistered";
    EXPECT_FALSE(Exists(source)) << c.name << ": quarantined all the same";
    ASSERT_EQ(RestoreFromQuarantine(Context(kOsWindowsXp), destination.c_str(),
                                    source.c_str()),
              kActionOk)
        << c.name;
    EXPECT_TRUE(Get(source) == content) << c.name << ": byte for byte";
  }
}

TEST_F(QuarantineCoreTest, RealFilesRoundTripByteForByte) {
  const struct {
    const char* name;
    DWORD attributes;
    size_t size;
  } cases[] = {
      {"plain.exe", FILE_ATTRIBUTE_NORMAL, 4097},
      {"empty.exe", FILE_ATTRIBUTE_NORMAL, 0},
      {"readonly.exe", FILE_ATTRIBUTE_READONLY, 9000},
      {"hidden.exe", FILE_ATTRIBUTE_HIDDEN, 100},
      {"all.exe", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, 5000},
  };
  for (int32_t os_kind : {kOsWindowsNt4, kOsWindowsXp}) {
    for (const auto& c : cases) {
      const std::string what = std::string(c.name) + ", kind " + std::to_string(os_kind);
      const std::string source = Path(std::string("victim\\") + c.name);
      const std::string destination = Path(std::string("q\\") + c.name + ".qrt");
      const std::string content = Bytes(c.size);
      Put(source, content);
      ASSERT_TRUE(SetFileAttributesA(source.c_str(), c.attributes)) << what;
      // The system reports FILE_ATTRIBUTE_NORMAL only when no other attribute is set, so it is
      // left out of the mask. For the plain cases the mask is 0 and the check below holds
      // trivially.
      const DWORD bits = c.attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
      ASSERT_EQ(GetFileAttributesA(source.c_str()) & bits, bits) << what;
      // Set again in every round, so that the later check on the folder proves this move cleared
      // the bits.
      ASSERT_TRUE(SetFileAttributesA(Path("q").c_str(),
                                     FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY))
          << what;

      ASSERT_EQ(MoveIntoQuarantine(Context(os_kind), source.c_str(), destination.c_str()),
                kActionOk)
          << what;
      EXPECT_FALSE(Exists(source)) << what;
      EXPECT_FALSE(Exists(destination + ".ase")) << what;
      const std::optional<std::string> sealed = Get(destination);
      ASSERT_TRUE(sealed.has_value()) << what;
      EXPECT_EQ(sealed->size(), SealedSize(c.size)) << what;
      // Searching for an empty string finds it at position 0, so the check would fail for the
      // empty file.
      if (c.size > 0) {
        EXPECT_EQ(sealed->find(content), std::string::npos) << what << ": enciphered";
      }
      // Had the query failed, it would return all bits set, so the comparison with 0 would fail as
      // well.
      const DWORD sealed_attributes = GetFileAttributesA(destination.c_str());
      EXPECT_EQ(sealed_attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM),
                0u)
          << what << ": the sealed copy";
      EXPECT_EQ(GetFileAttributesA(Path("q").c_str()) &
                    (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
                0u)
          << what << ": the quarantine folder is archive only";

      ASSERT_EQ(RestoreFromQuarantine(Context(os_kind), destination.c_str(), source.c_str()),
                kActionOk)
          << what;
      EXPECT_TRUE(Get(source) == content) << what << ": byte for byte";
      EXPECT_FALSE(Exists(destination)) << what;
      EXPECT_FALSE(Exists(source + ".ase")) << what;
      // The second os_kind round uses the same names, and Put could not reopen a restored file
      // that is still read-only or hidden.
      SetFileAttributesA(source.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(source.c_str());
    }
  }
}

TEST_F(QuarantineCoreTest, TheMoveModeDecidesAboutAnExistingDestination) {
  const struct {
    int32_t os_kind;
    int32_t code;
  } cases[] = {{kOsWindowsNt4, ERROR_ALREADY_EXISTS}, {kOsWindowsXp, kActionOk}};
  for (const auto& c : cases) {
    const std::string what = "kind " + std::to_string(c.os_kind);
    const std::string source = Path("victim\\bad.exe");
    const std::string destination = Path("q\\bad.qrt");
    Put(source, "new");
    Put(destination, "an earlier quarantine");
    EXPECT_EQ(MoveIntoQuarantine(Context(c.os_kind), source.c_str(), destination.c_str()),
              c.code)
        << what;
    // Both branches must end with "new" at the source: a refused move never took it away, and an
    // accepted one is undone here by the restore.
    if (c.code == kActionOk) {
      EXPECT_FALSE(Exists(source)) << what;
      ASSERT_EQ(RestoreFromQuarantine(Context(c.os_kind), destination.c_str(), source.c_str()),
                kActionOk)
          << what;
    } else {
      EXPECT_EQ(Get(destination), "an earlier quarantine") << what;
    }
    EXPECT_EQ(Get(source), "new") << what;
    // The refused round leaves the earlier quarantine in place, so it is cleared before the next
    // round.
    DeleteFileA(destination.c_str());
  }
}

TEST_F(QuarantineCoreTest, APathThroughAReparsePointIsRefused) {
  // The system shows a symbolic link of the host (Z:\bin on a merged /usr)
  // as a reparse point; the file named below it does not exist, so only
  // the link test can answer 5.
  const DWORD link = GetFileAttributesA("Z:\\bin");
  // INVALID_FILE_ATTRIBUTES has all bits set, including the reparse bit, so a missing path must be
  // ruled out first.
  if (link == INVALID_FILE_ATTRIBUTES || (link & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "no link at Z:\\bin";
  }
  const std::string through = "Z:\\bin\\vellum-absent-file.dll";
  const std::string plain = Path("victim\\absent.dll");
  const struct {
    const char* what;
    platform::Error through_link;
    // The calls run while the table is being built. Neither path names an existing file, so a
    // different answer can come only from the link.
    platform::Error without_link;
  } cases[] = {
      {"DeleteFileNoLinks", DefaultPlatform().DeleteFileNoLinks(through),
       DefaultPlatform().DeleteFileNoLinks(plain)},
      {"SetNormalAttributesNoLinks", DefaultPlatform().SetNormalAttributesNoLinks(through),
       DefaultPlatform().SetNormalAttributesNoLinks(plain)},
      {"MoveFileNoLinks from", DefaultPlatform().MoveFileNoLinks(through, Path("q\\x"),
                                                                 platform::MoveMode::kReplace),
       DefaultPlatform().MoveFileNoLinks(plain, Path("q\\x"), platform::MoveMode::kReplace)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.through_link, platform::kAccessDenied) << c.what;
    EXPECT_EQ(c.without_link, platform::kFileNotFound) << c.what;
  }
  EXPECT_EQ(DefaultPlatform().UnregisterModule(through), -2);
  // Now the link is on the destination side. The source has to exist, or its absence could explain
  // the failure, and a refused move must leave its content alone.
  Put(Path("victim\\kept.exe"), "kept");
  EXPECT_EQ(DefaultPlatform().MoveFileNoLinks(Path("victim\\kept.exe"), through,
                                              platform::MoveMode::kReplace),
            platform::kAccessDenied)
      << "MoveFileNoLinks to";
  EXPECT_EQ(Get(Path("victim\\kept.exe")), "kept");
}

TEST_F(QuarantineCoreTest, RemoveFileTakesAReadOnlyFileAndRemoveCookieLeavesIt) {
  // The engine is prepared by hand instead of through a scan: a data folder, the ready state and a
  // single detection for both actions to work on.
  ScanEngine engine(DefaultPlatform(), 0, 0);
  engine.OpenDataFolder(folder_.c_str(), "key");
  engine.SetState(kStateReady);
  ItemRecord detection;
  detection.SetType(0);
  // The location ends in a backslash, so that location and name joined give the path of the cookie
  // file planted below.
  detection.SetLocation(Path("victim") + "\\");
  detection.SetName("cookie.txt");
  {
    // The detection list is changed under the engine's lock, and the inner block releases it
    // before the actions are called.
    std::lock_guard<std::recursive_mutex> guard(engine.Lock());
    engine.Detections().Add(detection);
  }
  const std::string cookie = Path("victim\\cookie.txt");
  Put(cookie, "user@site");
  ASSERT_TRUE(SetFileAttributesA(cookie.c_str(), FILE_ATTRIBUTE_READONLY));
  // The cookie action goes first because the file action consumes the file. It reports kActionOk
  // even though the file stays, so content and attribute are checked as well as the code.
  EXPECT_EQ(RemoveCurrentCookie(engine), kActionOk);
  EXPECT_EQ(Get(cookie), "user@site") << "RemoveCookie leaves a read-only file";
  EXPECT_EQ(GetFileAttributesA(cookie.c_str()) & FILE_ATTRIBUTE_READONLY,
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(RemoveCurrentFile(engine), kActionOk);
  EXPECT_FALSE(Exists(cookie)) << "RemoveFile takes it";
}

}  // namespace
}  // namespace vellum

// A Wine prefix as the POSIX registry (posix_registry.h), over files written
// here as Wine writes them: what is read (UTF-16 texts with Wine's escapes
// through the 8-bit interface as UTF-8, HKEY_CLASSES_ROOT as
// HKEY_LOCAL_MACHINE\Software\Classes, HKEY_USERS\.Default from
// userdef.reg), what a change writes (only its root's file, keeping the
// header lines and every key's #time, #class and #link lines), a file
// changed by someone else read again before a change, and every change
// refused while a Wine server holds the prefix's lock; a file that cannot
// be read or parsed named until it is mended.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/disk_files.h"
#include "platform/posix/posix_registry.h"
#include "platform/registry/registry_text.h"

namespace vellum::platform::posix {
namespace {

using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

// The C++ literal doubles each backslash, and Wine's key lines double them again, so four here are
// one separator in the key path. The two keys between them carry a time, a class and a link line,
// which a rewrite has to keep.
constexpr char kSystem[] =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\Machine\n"
    "\n"
    "#arch=win32\n"
    "\n"
    "[Software\\\\Classes\\\\CLSID\\\\{B002}] 1700000000\n"
    "#time=1d9a0b0c0d0e0f0\n"
    "#class=\"Vellum class\"\n"
    "@=\"caf\\xe9 \\x263aA\"\n"
    "\"Multi\"=str(7):\"a\\0b\\0\"\n"
    "\"Raw\"=hex(7):61,00,62,00\n"
    "\n"
    "[System\\\\CurrentControlSet] 1700000000\n"
    "#time=1d9a0b0c0d0e0f1\n"
    "#link\n"
    "\"SymbolicLinkValue\"=hex(6):5c,00,52,00\n";

// The dword 0000002a is expected back as the four bytes 2a 00 00 00, lowest first.
constexpr char kUser[] =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
    "\n"
    "#arch=win32\n"
    "\n"
    "[Software\\\\VellumTest] 1700000000\n"
    "#time=1d9a0b0c0d0e0f2\n"
    "\"Counter\"=dword:0000002a\n";

// Its key has no #time line, so a key without option lines is read as well.
constexpr char kUserDefault[] =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\User\\\\.Default\n"
    "\n"
    "[Control Panel] 1700000000\n"
    "\"Beep\"=\"Yes\"\n";

class WinePrefixStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vellum-prefix-store-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    WriteFileBytes(folder_ + "/system.reg", kSystem);
    WriteFileBytes(folder_ + "/user.reg", kUser);
    WriteFileBytes(folder_ + "/userdef.reg", kUserDefault);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Opens the key, reads one value and closes the key again. A missing key and a missing value
  // give different marker texts, so a failed comparison shows which step went wrong.
  static std::string Text(PosixRegistry& registry, RegKey root, const std::string& path,
                          const std::string& name, uint32_t* type = nullptr) {
    RegKey key = 0;
    if (registry.OpenKey(root, path, kKeyRead, &key) != kOk) return "<no key>";
    char data[256] = {};
    // Goes in as the capacity of data and comes back as the length of the value, terminators
    // included: "Yes" is 4 bytes.
    uint32_t size = sizeof data;
    const Error error = registry.QueryValue(key, name, type, data, &size);
    // Closed before the error is examined, so a missing value leaves no open key behind.
    registry.CloseKey(key);
    return error == kOk ? std::string(data, size) : "<no value>";
  }

  std::string folder_;
};

TEST_F(WinePrefixStoreTest, ReadsWinesFilesAsTheSystemShowsThem) {
  PosixRegistry registry(folder_, true);
  uint32_t type = 0;
  // UTF-16 text, reached as UTF-8: é, ☺ and an "A" after a four-digit escape.
  EXPECT_EQ(Text(registry, kLocalMachine, "Software\\Classes\\CLSID\\{B002}", "", &type),
            std::string("caf\xc3\xa9 \xe2\x98\xba" "A", 10) + std::string(1, '\0'));
  EXPECT_EQ(type, kRegSz);
  // The str(7) text in the file stands for a, 0, b, 0, and reading adds one more terminator: 5
  // bytes.
  EXPECT_EQ(Text(registry, kLocalMachine, "Software\\Classes\\CLSID\\{B002}", "Multi"),
            std::string("a\0b\0\0", 5));
  // The hex(7) form is taken as it stands: two UTF-16 units give two bytes, and no terminator is
  // added.
  EXPECT_EQ(Text(registry, kLocalMachine, "Software\\Classes\\CLSID\\{B002}", "Raw"),
            std::string("ab"));
  // HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\Software\Classes.
  EXPECT_EQ(Text(registry, registry.Map(kClassesRoot), "CLSID\\{B002}", "Multi"),
            std::string("a\0b\0\0", 5));
  EXPECT_EQ(Text(registry, kCurrentUser, "Software\\VellumTest", "Counter"),
            std::string("\x2a\0\0\0", 4));
  EXPECT_EQ(Text(registry, kUsers, ".Default\\Control Panel", "Beep"), std::string("Yes\0", 4));
}

TEST_F(WinePrefixStoreTest, AChangeRewritesOnlyItsRootsFileAndKeepsWhatWasThere) {
  const std::string user_before = ReadFileBytes(folder_ + "/user.reg");
  {
    PosixRegistry registry(folder_, true);
    ASSERT_EQ(registry.BeginChange(), kOk);
    RegKey key = 0;
    ASSERT_EQ(registry.OpenKey(kLocalMachine, "Software\\Classes\\CLSID\\{B002}", kKeyAllAccess,
                               &key),
              kOk);
    const std::string text = "\xc3\xa9t\xc3\xa9";
    Error error = registry.SetValue(key, "New", kRegSz, text.c_str(),
                                    static_cast<uint32_t>(text.size() + 1));
    registry.CloseKey(key);
    ASSERT_EQ(registry.EndChange(error), kOk);
  }
  const std::string system = ReadFileBytes(folder_ + "/system.reg");
  // The header lines, the key's options, the untouched texts as Wine wrote
  // them, and the new value in Wine's escapes.
  EXPECT_EQ(system.rfind("WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
                         "#arch=win32\n",
                         0),
            0u)
      << system;
  for (const char* line :
       {"#time=1d9a0b0c0d0e0f0\n#class=\"Vellum class\"\n", "@=\"caf\\xe9 \\x263aA\"\n",
        "\"Multi\"=str(7):\"a\\0b\\0\"\n", "\"Raw\"=hex(7):61,00,62,00\n",
        "#time=1d9a0b0c0d0e0f1\n#link\n", "\"New\"=\"\\xe9t\\xe9\"\n"}) {
    EXPECT_NE(system.find(line), std::string::npos) << line << " in\n" << system;
  }
  EXPECT_EQ(ReadFileBytes(folder_ + "/user.reg"), user_before);
  // Wine's form reads back to the same text.
  std::vector<RegistryTextKey> keys;
  std::vector<std::string> header;
  ASSERT_EQ(ParseRegistryText(system, RegistryTextForm::kWine, &keys, &header), kOk);
  RegistryTextWriter writer(header, RegistryTextForm::kWine);
  std::vector<std::string_view> path;
  for (const RegistryTextKey& key : keys) {
    path.assign(key.path.begin(), key.path.end());
    writer.AddKey(path, key.time, key.options);
    for (const RegistryTextValue& value : key.values) {
      writer.AddValue(value.name(), value.type(), value.data());
    }
  }
  EXPECT_EQ(writer.Finish(), system);
}

// Keys a change does not touch keep their text as it was read, even in the
// forms the writer never writes; what it writes is in Wine's own spelling.
TEST_F(WinePrefixStoreTest, AChangeKeepsTheTextOfEveryKeyItDidNotTouch) {
  const std::string untouched =
      "\n[Software\\\\WKept] 1700000000\n"
      "#time=1d9a0b0c0d0e0f3\n"
      "\"Octal\"=\"a\\033b\\7\"\n"
      "\"Upper\"=dword:0000002A\n"
      "\"Spaced\" = \"v\"   \n"
      "\"Short\"=hex:01,02,\\\n  03\n"
      "\"Bytes\"=hex(1):61,00\n";
  const std::string changed_before =
      "\n[Software\\\\XTouched] 1700000000\n"
      "\"Old\"=\"\\033\"\n";
  WriteFileBytes(folder_ + "/user.reg", std::string(kUser) + untouched + changed_before);
  {
    PosixRegistry registry(folder_, true);
    ASSERT_EQ(registry.BeginChange(), kOk);
    RegKey key = 0;
    ASSERT_EQ(registry.OpenKey(kCurrentUser, "Software\\XTouched", kKeyAllAccess, &key), kOk);
    const std::string controls = "\a\b\v\f\x1b\x01";
    // 22 bytes: after the 21st comma the line is exactly 76 characters.
    const std::string blob(22, '\x5a');
    Error error = registry.SetValue(key, "New", kRegSz, controls.c_str(),
                                    static_cast<uint32_t>(controls.size() + 1));
    if (error == kOk) {
      error = registry.SetValue(key, "Blob22", kRegBinary, blob.data(),
                                static_cast<uint32_t>(blob.size()));
    }
    registry.CloseKey(key);
    ASSERT_EQ(registry.EndChange(error), kOk);
  }
  const std::string user = ReadFileBytes(folder_ + "/user.reg");
  const std::string kept = std::string(kUser) + untouched;
  EXPECT_EQ(user.substr(0, kept.size()), kept) << "the untouched keys as they were";
  const std::string touched = user.substr(std::min(kept.size(), user.size()));
  EXPECT_NE(touched.find("\"Old\"=\"\\e\"\n"), std::string::npos) << touched;
  EXPECT_NE(touched.find("\"New\"=\"\\a\\b\\v\\f\\e\\1\"\n"), std::string::npos) << touched;
  std::string hex = "\"Blob22\"=hex:";
  for (int i = 0; i < 22; ++i) hex += i == 0 ? "5a" : ",5a";
  ASSERT_EQ(hex.size(), 78u);
  EXPECT_NE(touched.find(hex + "\n"), std::string::npos) << "not wrapped at 76:\n" << touched;
}

TEST_F(WinePrefixStoreTest, AFileChangedByAnotherIsReadAgainBeforeAChange) {
  PosixRegistry registry(folder_, true);
  std::string changed = kUser;
  changed += "\n[Software\\\\Other] 1700000001\n\"Added\"=\"by Wine\"\n";
  WriteFileBytes(folder_ + "/user.reg", changed);
  ASSERT_EQ(registry.BeginChange(), kOk);
  RegKey key = 0;
  Error error = registry.CreateKey(kCurrentUser, "Software\\Mine", kKeyAllAccess, &key, nullptr);
  registry.CloseKey(key);
  ASSERT_EQ(registry.EndChange(error), kOk);
  const std::string user = ReadFileBytes(folder_ + "/user.reg");
  EXPECT_NE(user.find("\"Added\"=\"by Wine\""), std::string::npos) << user;
  EXPECT_NE(user.find("[Software\\\\Mine]"), std::string::npos) << user;
}

// The file the registry could not read or parse is named, whichever root
// it holds; a missing file is not one; a file mended since is read again
// and no longer named.
TEST_F(WinePrefixStoreTest, AFileThatCannotBeReadOrParsedIsNamedUntilMended) {
  {
    PosixRegistry registry(folder_, true);
    EXPECT_EQ(registry.UnreadableFile(), "") << "every file read";
  }
  const struct {
    const char* file;
    const char* good;
    bool folder;  // a folder in the file's place: present, but no file to read
  } cases[] = {
      {"user.reg", kUser, false},
      {"system.reg", kSystem, false},
      {"userdef.reg", kUserDefault, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = folder_ + "/" + c.file;
    std::filesystem::remove(path);
    {
      PosixRegistry registry(folder_, true);
      EXPECT_EQ(registry.UnreadableFile(), "") << "a missing file is no damaged one";
    }
    if (c.folder) {
      std::filesystem::create_directory(path);
    } else {
      WriteFileBytes(path, "\x7f" "ELF not a registry at all\n");
    }
    PosixRegistry registry(folder_, true);
    EXPECT_EQ(registry.UnreadableFile(), path);
    EXPECT_EQ(registry.BeginChange(), kRegistryTextInvalid) << "changes stay refused";
    std::filesystem::remove_all(path);
    WriteFileBytes(path, c.good);
    EXPECT_EQ(registry.UnreadableFile(), "") << "mended, and read again";
  }
  PosixRegistry emulated(folder_ + "/own");
  EXPECT_EQ(emulated.UnreadableFile(), "") << "outside a prefix nothing is named";
}

TEST_F(WinePrefixStoreTest, WhileAWineServerHoldsThePrefixEveryChangeIsRefused) {
  struct stat status {};
  ASSERT_EQ(::stat(folder_.c_str(), &status), 0);
  char name[128];
  std::snprintf(name, sizeof name, "/tmp/wine-vellum-test-%d", static_cast<int>(getpid()));
  const std::string server_root = name;
  std::snprintf(name, sizeof name, "/server-%llx-%llx",
                static_cast<unsigned long long>(status.st_dev),
                static_cast<unsigned long long>(status.st_ino));
  const std::string server = server_root + name;
  std::filesystem::create_directories(server);
  WriteFileBytes(server + "/lock", "");
  // The lock is held by another process, as a server holds it.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = ::open((server + "/lock").c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) _exit(1);
    if (::write(ready[1], "x", 1) != 1) _exit(1);
    ::pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  PosixRegistry registry(folder_, true);
  const std::string system_before = ReadFileBytes(folder_ + "/system.reg");
  EXPECT_TRUE(PosixRegistry::WineServerRuns(folder_));
  EXPECT_EQ(registry.BeginChange(), kRegistryHeldByServer);
  // Reading goes on.
  EXPECT_EQ(Text(registry, kCurrentUser, "Software\\VellumTest", "Counter"),
            std::string("\x2a\0\0\0", 4));
  EXPECT_EQ(ReadFileBytes(folder_ + "/system.reg"), system_before);

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_FALSE(PosixRegistry::WineServerRuns(folder_));
  ASSERT_EQ(registry.BeginChange(), kOk);
  registry.EndChange(kOk);
  std::filesystem::remove_all(server_root);
}

}  // namespace
}  // namespace vellum::platform::posix

// What a change of a Wine prefix's registry writes, and when it writes
// nothing, with a real wineserver where one matters: a server is found
// wherever it keeps its folder (under the TMPDIR it was started with, for
// another user) and a server folder that cannot be looked into counts as a
// running server; right before the rename the file must still be the one
// read and no server may have started, else nothing is written and the
// registry shows the file as it is; the rewritten file keeps its mode and
// owner, and a file that is a symbolic link is never replaced.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "support/disk_files.h"
#include "platform/posix/posix_registry.h"
#include "platform/posix/posix_wine_server.h"

namespace vellum::platform::posix {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

constexpr char kUser[] =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
    "\n"
    "#arch=win32\n"
    "\n"
    "[Software\\\\VellumTest] 1700000000\n"
    "#time=1d9a0b0c0d0e0f2\n"
    "\"Counter\"=dword:0000002a\n";

constexpr char kSystem[] =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\Machine\n"
    "\n"
    "#arch=win32\n"
    "\n"
    "[Software\\\\Classes] 1700000000\n";

// Waits until no server is found for `prefix` (an ended server's process
// may be seen for a moment after it let its lock go); false after a minute.
bool WaitUntilIdle(const std::string& prefix) {
  for (int i = 0; i < 6000; ++i) {
    if (FindWineServer(prefix) == WineServerState::kIdle) return true;
    ::usleep(10000);
  }
  return false;
}

bool HaveWineServer() {
  return std::system("command -v wineserver >/dev/null 2>&1") == 0;
}

// Keeps TMPDIR as it was when made, whatever a test sets.
class TmpdirKept {
 public:
  TmpdirKept() {
    if (const char* value = std::getenv("TMPDIR")) saved_ = value, had_ = true;
  }
  ~TmpdirKept() {
    if (had_) {
      ::setenv("TMPDIR", saved_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// A real Wine server for a prefix, started with `wineserver -p` (it answers
// once the server holds its lock) and ended with `wineserver -k` and `-w`.
class WineServer {
 public:
  WineServer(std::string prefix, std::string tmpdir, bool as_nobody)
      : prefix_(std::move(prefix)), tmpdir_(std::move(tmpdir)), as_nobody_(as_nobody) {}
  ~WineServer() {
    if (started_) Stop();
  }
  bool Start() {
    started_ = Run("-p");
    return started_;
  }
  void Stop() {
    Run("-k");
    Run("-w");
    started_ = false;
  }

 private:
  bool Run(const std::string& option) const {
    const std::string line =
        "env -i PATH=/usr/bin:/bin WINEDEBUG=-all WINEPREFIX='" + prefix_ + "' TMPDIR='" +
        tmpdir_ + "' " +
        (as_nobody_ ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
        "wineserver " + option + " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
  }

  std::string prefix_, tmpdir_;
  bool as_nobody_;
  bool started_ = false;
};

class WinePrefixWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vellum-prefix-writes-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    tmpdir_ = root_ + "/tmp";
    std::filesystem::create_directories(tmpdir_);
    UsePrefix("prefix");
  }
  // Makes the prefix `name` of the test's folder the one tested.
  void UsePrefix(const std::string& name) {
    folder_ = root_ + "/" + name;
    std::filesystem::create_directories(folder_);
    WriteFileBytes(folder_ + "/system.reg", kSystem);
    WriteFileBytes(folder_ + "/user.reg", kUser);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Gives the prefix and the temporary folder to nobody.
  void GiveToNobody() {
    for (const std::string& path :
         {folder_, tmpdir_, folder_ + "/system.reg", folder_ + "/user.reg"}) {
      ASSERT_EQ(::chown(path.c_str(), kNobody, kNogroup), 0) << path;
    }
  }

  // Sets HKCU\Software\Mine "Value" through a change; the change's result.
  static Error ChangeUser(PosixRegistry& registry) {
    if (Error refused = registry.BeginChange()) return refused;
    RegKey key = 0;
    Error error = registry.CreateKey(kCurrentUser, "Software\\Mine", kKeyAllAccess, &key, nullptr);
    if (error == kOk) {
      error = registry.SetValue(key, "Value", kRegSz, "mine", 5);
      registry.CloseKey(key);
    }
    return registry.EndChange(error);
  }

  static bool HasKey(PosixRegistry& registry, const std::string& path) {
    registry.Refresh();
    RegKey key = 0;
    if (registry.OpenKey(kCurrentUser, path, kKeyRead, &key) != kOk) return false;
    registry.CloseKey(key);
    return true;
  }

  std::string root_, folder_, tmpdir_;
};

TEST_F(WinePrefixWritesTest, ARealServerIsFoundWhereverItKeepsItsFolder) {
  if (!HaveWineServer()) GTEST_SKIP() << "wineserver is not installed";
  struct Case {
    const char* name;
    bool tmpdir_here;  // this process has the server's TMPDIR too
    bool as_nobody;    // the server is another user's (needs root)
  };
  const Case cases[] = {
      {"a server started with TMPDIR, looked for without it", false, false},
      {"a server started with TMPDIR, looked for with the same", true, false},
      {"another user's server, started with TMPDIR", false, true},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.as_nobody && ::getuid() != 0) continue;  // only root may start it as nobody
    // A prefix of its own: a server writes its files when it ends.
    UsePrefix("prefix-" + std::to_string(++number));
    if (c.as_nobody) GiveToNobody();
    TmpdirKept kept;
    if (c.tmpdir_here) {
      ::setenv("TMPDIR", tmpdir_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    PosixRegistry registry(folder_, true);
    WineServer server(folder_, tmpdir_, c.as_nobody);
    ASSERT_TRUE(server.Start());
    const std::string user_before = ReadFileBytes(folder_ + "/user.reg");
    EXPECT_EQ(FindWineServer(folder_), WineServerState::kRuns);
    EXPECT_EQ(ChangeUser(registry), kRegistryHeldByServer);
    EXPECT_EQ(ReadFileBytes(folder_ + "/user.reg"), user_before);
    EXPECT_FALSE(HasKey(registry, "Software\\Mine"));
    server.Stop();
    EXPECT_TRUE(WaitUntilIdle(folder_));
    EXPECT_EQ(ChangeUser(registry), kOk);
    EXPECT_NE(ReadFileBytes(folder_ + "/user.reg").find("[Software\\\\Mine]"), std::string::npos);
  }
}

// The running processes, over a made-up /proc: a wineserver is the
// prefix's by its working folder, a Wine program by the server folder's
// file it maps or the prefix its environment names.
TEST_F(WinePrefixWritesTest, TheProcessesOfThePrefixAreFoundByWhatTheyUse) {
  namespace fs = std::filesystem;
  struct stat status {};
  ASSERT_EQ(::stat(folder_.c_str(), &status), 0);
  char name[64];
  std::snprintf(name, sizeof name, "server-%llx-%llx",
                static_cast<unsigned long long>(status.st_dev),
                static_cast<unsigned long long>(status.st_ino));
  const std::string server = tmpdir_ + "/wine-Xy12Z/" + name;
  fs::create_directories(root_ + "/other");
  fs::create_directories(root_ + "/home");
  fs::create_symlink(folder_, root_ + "/home/.wine");
  fs::create_symlink(folder_, root_ + "/prefix-by-another-name");
  struct Case {
    const char* name;
    std::string comm, exe, cwd, environment, maps;
    WineServerState expected;
  };
  const std::string wine = "/usr/lib/wine/wine";
  const Case cases[] = {
      {"a wineserver in the prefix's server folder", "wineserver32", "", server, "", "",
       WineServerState::kRuns},
      {"a wineserver of another prefix", "wineserver32", "", tmpdir_ + "/wine-Q/server-1-2", "",
       "", WineServerState::kIdle},
      {"a Wine program whose WINEPREFIX names the prefix", "notepad.exe", wine, "/",
       "WINEPREFIX=" + root_ + "/prefix-by-another-name", "", WineServerState::kRuns},
      {"a Wine program with a WINEPREFIX relative to its folder", "notepad.exe", wine, root_,
       "WINEPREFIX=prefix", "", WineServerState::kRuns},
      {"a Wine program of ~/.wine", "notepad.exe", wine, "/", "HOME=" + root_ + "/home", "",
       WineServerState::kRuns},
      {"a Wine program mapping the server folder's file", "notepad.exe", wine, "/",
       "WINEPREFIX=" + root_ + "/other", server + "/tmpmap-0001", WineServerState::kRuns},
      {"a Wine program of another prefix", "notepad.exe", wine, "/",
       "WINEPREFIX=" + root_ + "/other", "", WineServerState::kIdle},
      {"a Linux program whose WINEPREFIX names the prefix", "bash", "/usr/bin/bash", "/",
       "WINEPREFIX=" + folder_, "", WineServerState::kIdle},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string proc = root_ + "/proc-" + std::to_string(++number);
    const std::string entry = proc + "/4242";
    fs::create_directories(entry);
    WriteFileBytes(entry + "/comm", c.comm + "\n");
    if (!c.exe.empty()) fs::create_symlink(c.exe, entry + "/exe");
    fs::create_symlink(c.cwd, entry + "/cwd");
    WriteFileBytes(entry + "/environ", "PATH=/usr/bin" + std::string(1, '\0') + c.environment +
                                  std::string(1, '\0'));
    WriteFileBytes(entry + "/maps", c.maps.empty() ? std::string()
                                          : "10000-11000 r--s 00000000 fe:00 4242    " +
                                                c.maps + "\n");
    WriteFileBytes(entry + "/status", "Name:\t" + c.comm + "\nUid:\t0\t0\t0\t0\n");
    EXPECT_EQ(FindWineServer(folder_, proc), c.expected);
  }
}

// A Wine folder of the prefix owner's that cannot be looked into may hold
// the server's: checked as a user without root's right to read everything
// (nobody, when the test runs as root).
TEST_F(WinePrefixWritesTest, AServerFolderThatCannotBeLookedIntoCountsAsARunningServer) {
  const bool root = ::getuid() == 0;
  if (root) GiveToNobody();
  const std::string hidden = tmpdir_ + "/wine-Hidden1";
  ASSERT_EQ(::mkdir(hidden.c_str(), 0700), 0);
  if (root) {
    ASSERT_EQ(::chown(hidden.c_str(), kNobody, kNogroup), 0);
  }
  ASSERT_EQ(::chmod(hidden.c_str(), 0), 0);
  const std::string user_before = ReadFileBytes(folder_ + "/user.reg");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (root && (::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0)) _exit(10);
    ::setenv("TMPDIR", tmpdir_.c_str(), 1);
    PosixRegistry registry(folder_, true);
    const bool cannot_tell = FindWineServer(folder_) == WineServerState::kCannotTell;
    const bool refused = ChangeUser(registry) == kRegistryHeldByServer;
    _exit((cannot_tell ? 0 : 1) | (refused ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 10) << "the test could not become nobody";
  EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "the folder was taken for no server";
  EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the change was not refused";
  EXPECT_EQ(ReadFileBytes(folder_ + "/user.reg"), user_before);
}

// Between the check before a change and its rename, a Wine program may
// change the file (and its server end), or a server may start: the check
// made right before the rename sees it.
TEST_F(WinePrefixWritesTest, WhatHappensBeforeTheRenameRefusesTheChange) {
  const std::string by_wine = std::string(kUser) + "\n[Software\\\\ByWine] 1700000001\n" +
                              "\"Added\"=\"by a Wine program\"\n";
  struct Case {
    const char* name;
    bool needs_wine;
    std::function<void(WineServer&)> meanwhile;
    std::string user_after;
  };
  std::string user;
  int number = 0;
  const Case cases[] = {
      {"a Wine program wrote user.reg anew", false,
       [&](WineServer&) {
         WriteFileBytes(user + ".wine-new", by_wine);
         std::filesystem::rename(user + ".wine-new", user);
       },
       by_wine},
      {"a Wine program changed user.reg in place", false,
       [&](WineServer&) { WriteFileBytes(user, by_wine); }, by_wine},
      {"a Wine server started", true, [](WineServer& server) { server.Start(); }, kUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_wine && !HaveWineServer()) continue;
    UsePrefix("prefix-" + std::to_string(++number));
    user = folder_ + "/user.reg";
    TmpdirKept kept;
    ::unsetenv("TMPDIR");  // the server is found by its process
    WineServer server(folder_, tmpdir_, false);
    PosixRegistry registry(folder_, true);
    int checks = 0;
    registry.SetServerCheck([&](const std::string& prefix) {
      if (++checks == 2) c.meanwhile(server);
      return FindWineServer(prefix);
    });
    EXPECT_EQ(ChangeUser(registry), kRegistryHeldByServer);
    EXPECT_EQ(checks, 2) << "checked before the change and right before the rename";
    EXPECT_EQ(ReadFileBytes(user), c.user_after);
    EXPECT_FALSE(std::filesystem::exists(user + ".vellum-tmp"));
    // The registry shows the file as it is, not the refused change.
    EXPECT_FALSE(HasKey(registry, "Software\\Mine"));
    EXPECT_EQ(HasKey(registry, "Software\\ByWine"), c.user_after == by_wine);
  }
}

TEST_F(WinePrefixWritesTest, ARewrittenFileKeepsItsModeAndOwner) {
  const bool root = ::getuid() == 0;
  const std::string user = folder_ + "/user.reg";
  if (root) {
    ASSERT_EQ(::chown(user.c_str(), kNobody, kNogroup), 0);
  }
  ASSERT_EQ(::chmod(user.c_str(), 0600), 0);
  struct stat before {};
  ASSERT_EQ(::stat(user.c_str(), &before), 0);
  PosixRegistry registry(folder_, true);
  ASSERT_EQ(ChangeUser(registry), kOk);
  struct stat after {};
  ASSERT_EQ(::stat(user.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_NE(ReadFileBytes(user).find("[Software\\\\Mine]"), std::string::npos);
}

TEST_F(WinePrefixWritesTest, AFileThatIsALinkIsNeverReplaced) {
  const std::string user = folder_ + "/user.reg";
  const std::string target = root_ + "/elsewhere-user.reg";
  std::filesystem::rename(user, target);
  std::filesystem::create_symlink(target, user);
  PosixRegistry registry(folder_, true);
  EXPECT_TRUE(HasKey(registry, "Software\\VellumTest")) << "read through the link";
  EXPECT_EQ(ChangeUser(registry), kAccessDenied);
  EXPECT_TRUE(std::filesystem::is_symlink(user));
  EXPECT_EQ(std::filesystem::read_symlink(user), target);
  EXPECT_EQ(ReadFileBytes(target), kUser);
  EXPECT_FALSE(HasKey(registry, "Software\\Mine"));
  EXPECT_FALSE(std::filesystem::exists(user + ".vellum-tmp"));
}

}  // namespace
}  // namespace vellum::platform::posix

// A Windows program running under Wine on Linux, judged as the Windows
// program it is: the test builds a small program with the mingw cross
// compiler, starts it under Wine in a prefix of its own, finds it by its
// digest with FileCheckProcess (its .exe is the process's first module,
// though the process's executable is Wine's loader) and with ScanMemory,
// stops it and quarantines its file. Skipped where Wine or the cross
// compiler is missing. The prefix's Wine server is ended with the test.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/api/api_fixture.h"

#ifndef VELLUM_DEFS_COMMAND
#error "VELLUM_DEFS_COMMAND names the built vellum-defs"
#endif

namespace vellum::test {
namespace {

bool Runs(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string Md5Of(const std::string& path) {
  FILE* pipe = ::popen(("md5sum '" + path + "'").c_str(), "r");
  char digest[33] = {};
  if (pipe == nullptr) return {};
  const size_t got = std::fread(digest, 1, 32, pipe);
  ::pclose(pipe);
  return got == 32 ? std::string(digest, 32) : std::string();
}

class WineProgram : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!Runs("command -v wine >/dev/null 2>&1 && command -v wineserver >/dev/null 2>&1 && "
              "command -v i686-w64-mingw32-gcc >/dev/null 2>&1")) {
      GTEST_SKIP() << "no wine or no mingw cross compiler";
    }
    prefix_ = folder_ + "/prefix";
    program_ = folder_ + "/planted/winevil.exe";
    std::ofstream(folder_ + "/sleeper.c")
        << "#include <windows.h>\nint main(void) { Sleep(600000); return 0; }\n";
    ASSERT_TRUE(Runs("mkdir -p '" + folder_ + "/planted' && i686-w64-mingw32-gcc -O1 -o '" +
                     program_ + "' '" + folder_ + "/sleeper.c'"));
    std::ofstream source(folder_ + "/wine.defs", std::ios::binary);
    source << "version = 2026.01.0001\ndate = 21 Jan 26\nkind = full\n"
           << "[SpywareInfo]\n1|WinEvil|1|x|a Windows program\n[End]\n"
           << "[Threats]\n1|Kind\n[End]\n[Extensions]\nexe\n[End]\n[MD5]\n1|" << Md5Of(program_)
           << "\n[End]\n";
    source.close();
    ASSERT_TRUE(Runs(std::string(VELLUM_DEFS_COMMAND) + " compile '" + folder_ +
                     "/wine.defs' -o '" + folder_ + "/Vod.DAT' 2>/dev/null"));
    started_ = true;
    child_ = ::fork();
    if (child_ == 0) {
      ::setenv("WINEPREFIX", prefix_.c_str(), 1);
      ::setenv("WINEDEBUG", "-all", 1);
      ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
      ::execlp("wine", "wine", program_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }

  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    // Ends the Wine server of this test's own prefix, and what runs in it.
    if (started_) Runs("WINEPREFIX='" + prefix_ + "' wineserver -k >/dev/null 2>&1");
    EngineTest::TearDown();
  }

  std::string prefix_, program_;
  pid_t child_ = -1;
  bool started_ = false;
};

TEST_F(WineProgram, IsJudgedAsTheWindowsProgramItRuns) {
  CreateAndLoad();
  // A new prefix is made on the first start: allow it five minutes (it
  // takes two and more on a loaded machine).
  vellum_long found = VELLUM_CHECK_NOT_FOUND;
  for (int i = 0; i < 3000 && found != VELLUM_CHECK_FOUND; ++i) {
    found = FileCheckProcess(1, program_.c_str());
    if (found != VELLUM_CHECK_FOUND) ::usleep(100000);
  }
  ASSERT_EQ(found, VELLUM_CHECK_FOUND) << "the .exe is the process's first module";

  ASSERT_EQ(ClearSpywareList(), 0);
  ASSERT_EQ(ScanMemory(0), VELLUM_OK);
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(GetSpywareFirst(), VELLUM_QUERY_OK);
  std::string name(4096, '\0'), location(4096, '\0'), threats(4096, '\0');
  vellum_long id = 0, kind = 0, lengths[3] = {};
  ASSERT_EQ(GetSpywareObject(&id, &kind, &lengths[0], &lengths[1], &lengths[2], name.data(),
                             location.data(), threats.data()),
            VELLUM_QUERY_OK);
  EXPECT_EQ(location.c_str() + std::string(name.c_str()), program_) << "found in mode 0";
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(threats.c_str(), std::string("WinEvil"));

  const std::string quarantine = folder_ + "/winevil.qrt";
  EXPECT_EQ(QuarantineMemory(quarantine.c_str()), VELLUM_ACTION_OK);
  EXPECT_NE(::access(program_.c_str(), F_OK), 0);
  EXPECT_EQ(::access(quarantine.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace vellum::test

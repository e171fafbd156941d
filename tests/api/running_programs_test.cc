// The memory scan, FileCheckProcess and the process actions on real
// processes that the test starts and owns: copies of /bin/sleep at planted
// paths, each loading a planted library (LD_PRELOAD), judged by digest with
// definitions compiled by vellum-defs.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/api/api_fixture.h"

#ifndef VELLUM_DEFS_COMMAND
#error "VELLUM_DEFS_COMMAND names the built vellum-defs"
#endif

namespace vellum::test {
namespace {

// Starts real child processes, has the engine look for them, and checks what it reports and what
// its actions do to the process and its file. SetUp plants two programs and two libraries in
// folder_ and compiles definitions that hold the digests of one program and of the library bytes,
// so engines are created and loaded after it. Start forks a program and notes it in children_, and
// Detected walks the engine's detection list. EndedByKill reaps a child and takes it out of
// children_, which leaves TearDown to kill and reap the rest.
constexpr char kLibrary[] = "/usr/lib/x86_64-linux-gnu/libdl.so.2";

// Reads to the end of the stream instead of asking for a size, because files in /proc report size
// 0. A file that can't be opened gives an empty string, which Start's polling relies on.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// md5sum prints the 32 hex digits first and the file name after them, so reading 32 bytes takes
// just the digest. A short read, as for a missing file, gives an empty string. The path stands in
// single quotes and so must not contain one.
std::string Md5Of(const std::string& path) {
  std::string command = "md5sum '" + path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  char digest[33] = {};
  if (pipe == nullptr) return {};
  const size_t got = std::fread(digest, 1, 32, pipe);
  ::pclose(pipe);
  return got == 32 ? std::string(digest, 32) : std::string();
}

class RunningPrograms : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (::access(kLibrary, R_OK) != 0) GTEST_SKIP() << "no " << kLibrary;
    ASSERT_EQ(std::system(("mkdir -p '" + folder_ + "/bin' '" + folder_ + "/lib' '" + folder_ +
                           "/q'").c_str()),
              0);
    program_ = folder_ + "/bin/sleeper.exe";
    host_ = folder_ + "/bin/svchost.exe";
    program_library_ = folder_ + "/lib/p.dll";
    host_library_ = folder_ + "/lib/h.dll";
    // sleep with a tail of this test's own: its digest is known to these
    // definitions alone, never to those of tests that run beside it.
    std::string sleep = ReadAll("/bin/sleep");
    ASSERT_FALSE(sleep.empty());
    sleep += std::string(1, '\0') + "vellum test program " + std::to_string(::getpid());
    WriteAll(program_, sleep);
    WriteAll(host_, sleep + "another program");  // runs as well; another digest
    ASSERT_EQ(::chmod(program_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(host_.c_str(), 0755), 0);
    WriteAll(program_library_, ReadAll(kLibrary));
    WriteAll(host_library_, ReadAll(kLibrary));

    std::ostringstream source;
    source << "version = 2026.01.0001\ndate = 21 Jan 26\nkind = full\n"
           << "[SpywareInfo]\n1|Sleeper|1|x|a sleeper\n2|Preload|1|x|a library\n[End]\n"
           << "[Threats]\n1|Kind\n[End]\n[Extensions]\nexe\ndll\n[End]\n[MD5]\n"
           << "1|" << Md5Of(program_) << "\n2|" << Md5Of(program_library_) << "\n[End]\n";
    CompileDefinitions("running.defs", source.str());
  }

  void TearDown() override {
    // Children that EndedByKill already reaped are no longer listed, so a process number the
    // system has since given to another process is not signalled.
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    EngineTest::TearDown();
  }

  // Starts `path` with `library` preloaded; returns once the library is
  // mapped.
  pid_t Start(const std::string& path, const std::string& library) {
    // The child sets LD_PRELOAD after the fork, so the test process keeps its own environment. If
    // exec fails, _exit leaves without running the exit handlers the child inherited from the
    // test.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("LD_PRELOAD", library.c_str(), 1);
      ::execl(path.c_str(), path.c_str(), "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid > 0) children_.push_back(pid);
    const std::string maps = "/proc/" + std::to_string(pid) + "/maps";
    // Until exec and the dynamic loader are done, a scan would not find the library in this
    // process. The wait ends after 2000 rounds of 5 ms, about 10 seconds; then the expectation
    // below fails, but the process number is still returned.
    for (int i = 0; i < 2000 && ReadAll(maps).find(library) == std::string::npos; ++i) {
      ::usleep(5000);
    }
    EXPECT_NE(ReadAll(maps).find(library), std::string::npos) << path << " never started";
    return pid;
  }

  // Whether the child ended by SIGKILL (it is reaped).
  bool EndedByKill(pid_t pid) {
    // waitpid blocks until the child ends, so a child that was not killed holds the test until its
    // sleep of 600 seconds is over. A second call for the same child fails here and returns before
    // the erase.
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    children_.erase(std::find(children_.begin(), children_.end(), pid));
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // The file (location + name) and kind of the current detection; false
  // when there is none.
  static bool CurrentFile(std::string* file, vellum_long* kind) {
    std::string name(4096, '\0'), location(4096, '\0'), threats(4096, '\0');
    vellum_long id = 0, lengths[3] = {};
    if (GetSpywareObject(&id, kind, &lengths[0], &lengths[1], &lengths[2], name.data(),
                         location.data(), threats.data()) != VELLUM_QUERY_OK) {
      return false;
    }
    *file = location.c_str() + std::string(name.c_str());
    return true;
  }

  // The detected files inside the test's folder.
  std::multiset<std::string> Detected() {
    std::multiset<std::string> files;
    for (vellum_long r = GetSpywareFirst(); r == VELLUM_QUERY_OK; r = GetSpywareNext()) {
      std::string file;
      vellum_long kind = 0;
      if (!CurrentFile(&file, &kind)) break;
      if (file.rfind(folder_, 0) == 0) {
        EXPECT_EQ(kind, 2) << file << ": a process module";
        files.insert(file);
      }
    }
    return files;
  }

  // Makes the detection of `path` the current one. A memory scan finds
  // every program on the machine that runs a listed file (another test's
  // copies of the same program too): an action must take the test's own.
  static bool SelectDetectionOf(const std::string& path) {
    for (vellum_long r = GetSpywareFirst(); r == VELLUM_QUERY_OK; r = GetSpywareNext()) {
      std::string file;
      vellum_long kind = 0;
      if (!CurrentFile(&file, &kind)) return false;
      if (file == path) return true;
    }
    return false;
  }

  std::string program_, host_, program_library_, host_library_;
  std::vector<pid_t> children_;
};

TEST_F(RunningPrograms, EachModeFindsItsModules) {
  CreateAndLoad();
  RegisterStatusEvent(&StatusLog::Record);
  Start(program_, program_library_);
  Start(host_, host_library_);
  // Mode 0 expects programs alone. Mode 1 adds libraries, but not those of a process whose program
  // is itself detected, and mode 2 adds them all.
  const struct {
    vellum_long mode;
    std::multiset<std::string> detected;
  } cases[] = {
      {0, {program_}},
      {1, {program_, host_library_}},  // the host's modules, not the program's
      {2, {program_, program_library_, host_library_}},
  };
  for (const auto& c : cases) {
    // List and log start empty for each mode, so what is compared below comes from this scan
    // alone.
    ASSERT_EQ(ClearSpywareList(), 0);
    StatusLog::Get().Clear();
    ASSERT_EQ(ScanMemory(c.mode), VELLUM_OK);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Detected(), c.detected) << "mode " << c.mode;
    EXPECT_EQ(StatusLog::Get().Codes(), std::vector<vellum_long>{2}) << "mode " << c.mode;
  }
}

TEST_F(RunningPrograms, FileCheckProcessMatchesTheWholePathInAnyCase) {
  CreateAndLoad();
  Start(program_, program_library_);
  std::string upper = program_;
  // The folders are upper-cased too, not just the file name. toupper is undefined for negative
  // values, hence the cast to unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(FileCheckProcess(1, upper.c_str()), VELLUM_CHECK_FOUND);
  EXPECT_EQ(Detected(), (std::multiset<std::string>{program_, program_library_}));
  EXPECT_EQ(FileCheckProcess(1, "sleeper.exe"), VELLUM_CHECK_NOT_FOUND) << "a bare name";
  EXPECT_TRUE(Detected().empty()) << "the clear flag emptied the list";
}

TEST_F(RunningPrograms, TheDataTextOfAProcessDetectionIsItsProcessNumber) {
  CreateAndLoad();
  const pid_t pid = Start(program_, program_library_);
  char buffer[VELLUM_TEXT_BUFFER_SIZE];
  vellum_long length = -1;
  ASSERT_EQ(FileCheckProcess(1, program_.c_str()), VELLUM_CHECK_FOUND);
  int modules = 0;
  for (vellum_long r = GetSpywareFirst(); r == VELLUM_QUERY_OK; r = GetSpywareNext()) {
    // With the buffer full of 'z', the comparison holds only if the call also writes the closing
    // zero: process 4711 must give "4711" and length 4.
    std::memset(buffer, 'z', sizeof buffer);
    ASSERT_EQ(GetSpywareDataText(&length, buffer), VELLUM_QUERY_OK);
    EXPECT_EQ(std::string(buffer), std::to_string(pid));
    EXPECT_EQ(length, static_cast<vellum_long>(std::to_string(pid).size()));
    ++modules;
  }
  EXPECT_EQ(modules, 2) << "the program and its library";
  EXPECT_EQ(GetSpywareDataText(&length, nullptr), VELLUM_QUERY_NONE) << "a null buffer";
  ASSERT_EQ(ClearSpywareList(), 0);
  std::strcpy(buffer, "host");
  EXPECT_EQ(GetSpywareDataText(&length, buffer), VELLUM_QUERY_NONE) << "no current detection";
  EXPECT_EQ(std::string(buffer), "host");
}

TEST_F(RunningPrograms, QuarantineStopsTheProcessAndRestoreBringsTheFileBack) {
  CreateAndLoad();
  const pid_t pid = Start(program_, program_library_);
  const std::string bytes = ReadAll(program_);
  ASSERT_EQ(FileCheckProcess(1, program_.c_str()), VELLUM_CHECK_FOUND);
  // FileCheckProcess leaves the library, found last, as the current detection; this goes back to
  // the program, so that QuarantineMemory acts on that file.
  ASSERT_EQ(GetSpywareFirst(), VELLUM_QUERY_OK);  // the executable
  const std::string quarantine = folder_ + "/q/sleeper.qrt";
  EXPECT_EQ(QuarantineMemory(quarantine.c_str()), VELLUM_ACTION_OK);
  EXPECT_TRUE(EndedByKill(pid));
  EXPECT_NE(::access(program_.c_str(), F_OK), 0) << "moved into quarantine";
  EXPECT_NE(ReadAll(quarantine), bytes) << "sealed";
  EXPECT_EQ(RestoreMemory(quarantine.c_str(), program_.c_str()), VELLUM_ACTION_OK);
  EXPECT_EQ(ReadAll(program_), bytes);
}

TEST_F(RunningPrograms, RemoveStopsTheProcessAndDeletesTheLibrary) {
  CreateAndLoad();
  const pid_t pid = Start(program_, program_library_);
  ASSERT_EQ(FileCheckProcess(1, program_.c_str()), VELLUM_CHECK_FOUND);
  // The current detection is the last one found: the library.
  EXPECT_EQ(RemoveMemory(), 1);
  EXPECT_TRUE(EndedByKill(pid));
  // Only the file of the current detection goes; the program stays on disk although its process
  // was stopped.
  EXPECT_NE(::access(program_library_.c_str(), F_OK), 0);
  EXPECT_EQ(::access(program_.c_str(), F_OK), 0);
}

TEST_F(RunningPrograms, AProcessThatEndedIsNotStoppedAndItsFileStays) {
  CreateAndLoad();
  const pid_t pid = Start(program_, program_library_);
  ASSERT_EQ(FileCheckProcess(1, program_.c_str()), VELLUM_CHECK_FOUND);
  ASSERT_EQ(GetSpywareFirst(), VELLUM_QUERY_OK);
  ::kill(pid, SIGKILL);
  // A killed child keeps its process number and its /proc entry until it is waited for, so it must
  // be reaped before RemoveMemory looks for it.
  ASSERT_TRUE(EndedByKill(pid));
  const pid_t other = Start(host_, host_library_);
  EXPECT_EQ(RemoveMemory(), 5);
  EXPECT_EQ(::access(program_.c_str(), F_OK), 0);
  // Signal 0 delivers nothing and only asks whether the process exists.
  EXPECT_EQ(::kill(other, 0), 0) << "the other program runs on";
}

TEST_F(RunningPrograms, AProgramWhosePathNowNamesAnotherFileIsJudgedByWhatRuns) {
  CreateAndLoad();
  // The planted program runs; then its path is given to a harmless file.
  const pid_t planted = Start(program_, program_library_);
  const std::string bytes = ReadAll(program_);
  WriteAll(program_ + ".new", "a harmless file of another content");
  ASSERT_EQ(::rename((program_ + ".new").c_str(), program_.c_str()), 0);
  // A harmless program runs; then its path is given to a copy of the
  // planted program.
  const pid_t harmless = Start(host_, host_library_);
  WriteAll(host_ + ".new", bytes);
  ASSERT_EQ(::rename((host_ + ".new").c_str(), host_.c_str()), 0);

  ASSERT_EQ(ScanMemory(0), VELLUM_OK);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Detected(), std::multiset<std::string>{program_})
      << "the program that runs is read, under the path it had; the new file is not";
  ASSERT_TRUE(SelectDetectionOf(program_));
  EXPECT_EQ(RemoveMemory(), 5) << "the file at the path is not the one that runs";
  EXPECT_EQ(::kill(planted, 0), 0);
  EXPECT_EQ(ReadAll(program_), "a harmless file of another content");
  EXPECT_EQ(::kill(harmless, 0), 0);
}

// A program whose own name ends in " (deleted)", the text /proc writes after
// the path of a deleted program, beside a harmless file of the shorter name:
// the program is found, stopped and removed under its own name, and the
// other file is never touched.
TEST_F(RunningPrograms, AProgramNamedLikeADeletedOneIsActedOnUnderItsOwnName) {
  const std::string named = folder_ + "/bin/named.exe (deleted)";
  const std::string shorter = folder_ + "/bin/named.exe";
  const std::string harmless = "a harmless file of the shorter name";
  // Known by its digest (under the shorter name, were it taken for that)
  // and by a rule for its own name.
  {
    std::ifstream in(folder_ + "/running.defs");
    std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    source += "[Inclusions]\n1|NAMED.EXE (DELETED)||BIN\n[End]\n";
    ASSERT_NO_FATAL_FAILURE(CompileDefinitions("running.defs", source));
  }
  CreateAndLoad();
  struct Case {
    const char* action;
    std::function<vellum_long()> act;
    vellum_long result;
    bool stops;
  };
  const std::string quarantine = folder_ + "/q/named.qrt";
  const std::vector<Case> cases = {
      {"RemoveMemory", [] { return RemoveMemory(); }, 1, true},
      {"QuarantineMemory", [&] { return QuarantineMemory(quarantine.c_str()); },
       VELLUM_ACTION_OK, true},
      {"RemoveFile", [] { return RemoveFile(); }, VELLUM_ACTION_OK, false},
  };
  for (const Case& c : cases) {
    WriteAll(named, ReadAll(program_));
    ASSERT_EQ(::chmod(named.c_str(), 0755), 0);
    WriteAll(shorter, harmless);
    ::unlink(quarantine.c_str());
    const pid_t pid = Start(named, program_library_);

    ClearSpywareList();
    ASSERT_EQ(ScanMemory(0), VELLUM_OK) << c.action;
    ASSERT_TRUE(WaitIdle()) << c.action;
    EXPECT_EQ(Detected(), std::multiset<std::string>{named})
        << c.action << ": the memory scan records the program's own path";
    ASSERT_EQ(FileCheckProcess(1, named.c_str()), VELLUM_CHECK_FOUND) << c.action;
    ASSERT_EQ(FileCheckProcess(1, shorter.c_str()), VELLUM_CHECK_NOT_FOUND)
        << c.action << ": no program runs from the shorter name";
    ASSERT_EQ(FileCheckProcess(1, named.c_str()), VELLUM_CHECK_FOUND) << c.action;
    ASSERT_EQ(GetSpywareFirst(), VELLUM_QUERY_OK) << c.action;  // the executable
    EXPECT_EQ(c.act(), c.result) << c.action;
    if (c.stops) {
      EXPECT_TRUE(EndedByKill(pid)) << c.action;
    } else {
      EXPECT_EQ(::kill(pid, 0), 0) << c.action << ": the program runs on";
    }
    EXPECT_NE(::access(named.c_str(), F_OK), 0) << c.action << ": the program's file is gone";
    EXPECT_EQ(ReadAll(shorter), harmless) << c.action << ": the other file is untouched";
    if (!c.stops) {
      ::kill(pid, SIGKILL);
      EndedByKill(pid);
    }
  }
}

}  // namespace
}  // namespace vellum::test

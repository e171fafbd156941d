// vellum.dll and a running program on the real system: the test plants a
// copy of a program that only sleeps, writes definitions that know its
// digest with the project's writer, starts it, and lets the library find
// it (FileCheckProcess, ScanMemory in each mode), stop it and quarantine
// its file, and restore the file.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "cipher/md5.h"
#include "definitions/definition_tables.h"
#include "definitions/definitions_writer.h"
#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "definitions/table_sources.h"
#include "support/definitions_builder.h"
#include "vellum/build_keys.h"
#include "vellum/vellum.h"

namespace {

// Cuts the test program's own path at its last separator: "C:\out\tests.exe" gives "C:\out". There
// is no trailing backslash, so callers add one before a file name.
std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string text(path);
  return text.substr(0, text.find_last_of("\\/"));
}

HMODULE Library() {
  // The static makes one load serve every test, and the module is never freed, so the entry
  // pointers taken from it stay valid until the process ends.
  static const HMODULE module = LoadLibraryA((ProgramFolder() + "\\vellum.dll").c_str());
  return module;
}

template <class Pointer>
Pointer Entry(const char* name) {
  // The lookup is by exported name and yields null for a name the module does not export. Copying
  // the pointer's bytes avoids a cast between unrelated function types.
  FARPROC entry = GetProcAddress(Library(), name);
  Pointer typed = nullptr;
  std::memcpy(&typed, &entry, sizeof typed);
  return typed;
}
// VELLUM_API(IsIdle) declares the member IsIdle_, typed from the header's declaration and filled
// by name at run time. decltype does not evaluate its operand, so the macro itself calls for no
// import library.
#define VELLUM_API(name) decltype(&::name) name##_ = Entry<decltype(&::name)>(#name)

std::string ReadAll(const std::string& path) {
  // Binary mode matters: text mode would turn CR LF into LF, and the digest would no longer be
  // that of the file on disk. A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class RunningProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Library(), nullptr);
    char base[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, base);
    folder_ = std::string(base) + "vellum-running-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder_.c_str(), nullptr);
    CreateDirectoryA((folder_ + "\\planted").c_str(), nullptr);
    program_ = folder_ + "\\planted\\evil.exe";
    ASSERT_TRUE(CopyFileA((ProgramFolder() + "\\vellum_test_sleeper.exe").c_str(),
                          program_.c_str(), FALSE));
    // The digest is taken from the planted copy itself, so a rebuilt sleeper needs no change here.
    // The definitions must be on disk before CreateAndLoad has the library load them.
    WriteDefinitions(ReadAll(program_));

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    // The quotes keep a temporary path with spaces together as one argument. CreateProcessA takes
    // the command line as a non-const buffer, hence a string of its own.
    std::string line = "\"" + program_ + "\"";
    ASSERT_TRUE(CreateProcessA(program_.c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &startup, &child_));
    CloseHandle(child_.hThread);
    // The result is ignored: a program without a message loop makes this wait fail at once, which
    // is no error here. The test itself polls until the process can be found.
    WaitForInputIdle(child_.hProcess, 2000);
  }

  void TearDown() override {
    // Runs after a failed SetUp too, where the handle is still null. The process has to end before
    // its file can be deleted; if the test already stopped it, TerminateProcess merely fails and
    // the wait returns at once.
    if (child_.hProcess != nullptr) {
      TerminateProcess(child_.hProcess, 1);
      WaitForSingleObject(child_.hProcess, 5000);
      CloseHandle(child_.hProcess);
    }
    DisposeScanEngine_();
    for (const char* name : {"\\planted\\evil.exe", "\\q.qrt", "\\Vod.DAT", "\\spyware.dat"}) {
      DeleteFileA((folder_ + name).c_str());
    }
    // Succeeds on an empty folder alone, so it follows the deletion of evil.exe.
    RemoveDirectoryA((folder_ + "\\planted").c_str());
  }

  void WriteDefinitions(const std::string& content) {
    using namespace vellum;
    ASSERT_TRUE(test_support::WriteDefinitions(
        platform::DefaultPlatform(), folder_ + "\\Vod.DAT", "2026.01.0001", "21 Jan 26", false,
        [&](TableHandlers& handlers) {
          // The information record and the MD5 record share the id 1, which ties the digest to the
          // name "Evil". The extension record lists "exe", the extension of the planted file.
          handlers.OnSpywareInfo(kOperationFull, 1, "Evil", "data", 1, "info");
          handlers.OnText(kSectionExtensions, kOperationFull, "exe");
          handlers.OnIdText(kSectionMd5, kOperationFull, 1,
                            DigestBuffer(content.data(), content.size()));
        }));
  }

  bool WaitIdle() {
    const DWORD start = GetTickCount();
    // Unsigned subtraction keeps the 20-second limit right when the tick count wraps: from
    // 0xFFFFFFF0 to 0x00000010 is 0x20, or 32 ms.
    while (GetTickCount() - start < 20000) {
      if (IsIdle_() == VELLUM_IDLE) return true;
      Sleep(10);
    }
    return false;
  }

  void CreateAndLoad() {
    // The engine is given the folder where SetUp wrote Vod.DAT. Loading may go on after LoadDat
    // returns, so nothing may be scanned before the engine is idle again.
    ASSERT_EQ(CreateScanEngine_(folder_.c_str(), 0, 3, 0), VELLUM_OK);
    ASSERT_EQ(LoadDat_(0, 0), VELLUM_OK);
    ASSERT_TRUE(WaitIdle());
  }

  // The number of detections of the planted program.
  int PlantedDetections() {
    int count = 0;
    // This walk moves the library's current detection and runs to the end of the list, so a caller
    // that needs a certain detection current must select it again afterwards.
    for (vellum_long r = GetSpywareFirst_(); r == VELLUM_QUERY_OK; r = GetSpywareNext_()) {
      char name[4096] = {}, location[4096] = {}, threats[4096] = {};
      vellum_long id = 0, kind = 0, lengths[3] = {};
      if (GetSpywareObject_(&id, &kind, &lengths[0], &lengths[1], &lengths[2], name, location,
                            threats) != VELLUM_QUERY_OK) {
        break;
      }
      // A detection's path comes in two parts, and the location already ends in its separator. The
      // comparison ignores letter case, as Windows paths do.
      if (_stricmp((std::string(location) + name).c_str(), program_.c_str()) == 0) {
        EXPECT_EQ(kind, 2);
        ++count;
      }
    }
    return count;
  }

  // These members are initialised when the fixture is constructed, before SetUp runs, so the first
  // of them is what loads the library.
  VELLUM_API(CreateScanEngine);
  VELLUM_API(DisposeScanEngine);
  VELLUM_API(LoadDat);
  VELLUM_API(IsIdle);
  VELLUM_API(ScanMemory);
  VELLUM_API(FileCheckProcess);
  VELLUM_API(ClearSpywareList);
  VELLUM_API(GetSpywareFirst);
  VELLUM_API(GetSpywareNext);
  VELLUM_API(GetSpywareObject);
  VELLUM_API(QuarantineMemory);
  VELLUM_API(RemoveMemory);
  VELLUM_API(RestoreMemory);

  std::string folder_, program_;
  // Zeroed so that TearDown can tell whether a process was started.
  PROCESS_INFORMATION child_ = {};
};

TEST_F(RunningProgram, FoundInEveryModeThenStoppedQuarantinedAndRestored) {
  CreateAndLoad();
  std::string lower = program_;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // The program may take a moment to show its modules.
  vellum_long found = VELLUM_CHECK_NOT_FOUND;
  // At most 200 tries with 20 ms between them, about four seconds, and it ends at the first
  // success.
  for (int i = 0; i < 200 && found != VELLUM_CHECK_FOUND; ++i) {
    found = FileCheckProcess_(1, lower.c_str());
    if (found != VELLUM_CHECK_FOUND) Sleep(20);
  }
  ASSERT_EQ(found, VELLUM_CHECK_FOUND) << "another letter case";
  EXPECT_EQ(FileCheckProcess_(1, "evil.exe"), VELLUM_CHECK_NOT_FOUND) << "a bare name";
  for (vellum_long mode : {0, 1, 2}) {
    // Without this, a detection left by the previous mode could satisfy the count of one.
    ASSERT_EQ(ClearSpywareList_(), 0);
    ASSERT_EQ(ScanMemory_(mode), VELLUM_OK);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(PlantedDetections(), 1) << "mode " << mode;
  }

  ASSERT_EQ(PlantedDetections(), 1);
  // The current detection is the planted program (the walk ended on it or
  // past it: find it again).
  vellum_long r = GetSpywareFirst_();
  // QuarantineMemory takes no detection, just the quarantine file's path, so the walk has to stop
  // while the planted program is current. If no detection matches, r ends as something other than
  // VELLUM_QUERY_OK and the assertion below stops the test.
  for (; r == VELLUM_QUERY_OK; r = GetSpywareNext_()) {
    char name[4096] = {}, location[4096] = {}, threats[4096] = {};
    vellum_long id = 0, kind = 0, lengths[3] = {};
    GetSpywareObject_(&id, &kind, &lengths[0], &lengths[1], &lengths[2], name, location, threats);
    if (_stricmp((std::string(location) + name).c_str(), program_.c_str()) == 0) break;
  }
  ASSERT_EQ(r, VELLUM_QUERY_OK);
  // Read before the quarantine removes the file; the restored file is compared with these bytes at
  // the end.
  const std::string bytes = ReadAll(program_);
  const std::string quarantine = folder_ + "\\q.qrt";
  EXPECT_EQ(QuarantineMemory_(quarantine.c_str()), VELLUM_ACTION_OK);
  // The test's own handle remains usable after the process has ended, so this wait proves that the
  // quarantine stopped the program rather than just moving its file.
  EXPECT_EQ(WaitForSingleObject(child_.hProcess, 5000), WAIT_OBJECT_0) << "the program was stopped";
  EXPECT_FALSE(Exists(program_));
  EXPECT_TRUE(Exists(quarantine));
  EXPECT_EQ(RemoveMemory_(), 5) << "it has ended: nothing more to stop";
  EXPECT_EQ(RestoreMemory_(quarantine.c_str(), program_.c_str()), VELLUM_ACTION_OK);
  EXPECT_EQ(ReadAll(program_), bytes);
}

}  // namespace

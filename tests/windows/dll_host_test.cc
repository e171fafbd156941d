// vellum.dll as a host sees it: loaded with LoadLibraryA from the folder of
// this program, every entry found with GetProcAddress (by name and by
// ordinal) and called through standard-calling-convention pointers. No
// import library is linked: the declarations of vellum.h serve only for the
// types of the pointers and for the result codes.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vellum/vellum.h"

// Calls `entry` with `arguments` zero 32-bit words pushed and reports in
// `removed` how many bytes of them the callee took off the stack; the
// caller's stack is restored whatever the callee did.
extern "C" long __cdecl vellum_host_probe_call(FARPROC entry, long arguments,
                                               long* removed);
// On entry 8(%ebp) is the entry to call, 12(%ebp) the number of words and 16(%ebp) the place for
// the result. The stack pointer is kept in %edi, which a callee must preserve, and subtracted from
// its value after the call. With 3 words pushed, a callee that cleans up gives 12 and one that
// leaves them gives 0. The leal sets the stack back to the two saved registers whatever was
// removed, and %eax still holds the entry's result.
asm(".text\n"
    ".globl _vellum_host_probe_call\n"
    "_vellum_host_probe_call:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 12(%ebp), %ecx\n"
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jle 2f\n"
    "  pushl $0\n"
    "  decl %ecx\n"
    "  jmp 1b\n"
    "2:\n"
    "  movl %esp, %edi\n"
    "  call *8(%ebp)\n"
    "  movl %esp, %ecx\n"
    "  subl %edi, %ecx\n"
    "  movl 16(%ebp), %edx\n"
    "  movl %ecx, (%edx)\n"
    "  leal -8(%ebp), %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebp\n"
    "  ret\n");

namespace {

// ---- the export table -------------------------------------------------------

enum class Shape {
  kResult,    // returns a code; with no engine, `no_engine`
  kNoResult,  // returns nothing; with no engine nothing happens
  kCreates,   // CreateScanEngine: with no engine it makes one
};

// One row drives several tests: the lookup by name and ordinal, the check of the bytes removed,
// and the calls with zero arguments. `no_engine` is therefore the answer to zero arguments, not
// just to any call without an engine.
struct Export {
  WORD ordinal;
  const char* name;  // as exported: four of them compiler-decorated
  int arguments;     // 32-bit words the entry takes (and removes)
  Shape shape;
  vellum_long no_engine;
};

// `arguments` counts stack words of 4 bytes, with pointers and longs taking one each.
// SetAutoAction takes three numbers and five texts and so has 8. A wrong count here makes
// CallWithZeros call through a pointer of the wrong arity.
constexpr Export kExports[] = {
    {1, "CreateScanEngine", 4, Shape::kCreates, 0},
    {2, "DisposeScanEngine", 0, Shape::kResult, VELLUM_NO_ENGINE},
    {3, "LoadDat", 2, Shape::kResult, VELLUM_LOAD_NO_ENGINE},
    {4, "UnloadDat", 0, Shape::kResult, VELLUM_LOAD_NO_ENGINE},
    {5, "ScanRegistry", 0, Shape::kResult, VELLUM_SCAN_NO_ENGINE},
    {6, "ScanDirectory", 2, Shape::kResult, VELLUM_SCAN_NO_ENGINE},
    {7, "ScanMemory", 1, Shape::kResult, VELLUM_SCAN_NO_ENGINE},
    {8, "ScanCookies", 0, Shape::kResult, VELLUM_SCAN_NO_ENGINE},
    {9, "FileCheck", 3, Shape::kResult, VELLUM_CHECK_NO_ENGINE},
    {10, "FileCheckMem", 2, Shape::kResult, VELLUM_CHECK_NO_ENGINE},
    {11, "GetSpywareNext", 0, Shape::kResult, VELLUM_QUERY_NONE},
    {12, "GetSpywareFirst", 0, Shape::kResult, VELLUM_QUERY_NONE},
    {13, "GetSpywareByID", 1, Shape::kResult, 0},
    {14, "GetSpywareObject", 8, Shape::kResult, VELLUM_QUERY_NONE},
    {15, "GetSpywareData", 7, Shape::kResult, VELLUM_QUERY_NONE},
    {16, "QuarantineMemory", 1, Shape::kResult, VELLUM_ACTION_NO_ENGINE},
    {17, "RestoreMemory", 2, Shape::kResult, VELLUM_ACTION_NO_ENGINE},
    {18, "RemoveMemory", 0, Shape::kResult, VELLUM_ACTION_NO_ENGINE},
    {19, "QuarantineRegistry", 1, Shape::kResult, VELLUM_ACTION_NO_ENGINE},
    {20, "RestoreRegistry", 1, Shape::kResult, VELLUM_ACTION_NO_ENGINE},
    {21, "RemoveRegistry", 0, Shape::kResult, VELLUM_ACTION_NO_ENGINE},
    {22, "QuarantineFile", 1, Shape::kResult, VELLUM_ACTION_NO_ENGINE},
    {23, "RestoreFile", 2, Shape::kResult, VELLUM_ACTION_NO_ENGINE},
    {24, "RemoveFile", 0, Shape::kResult, VELLUM_ACTION_NO_ENGINE},
    {25, "QuarantineCookie", 1, Shape::kResult, VELLUM_ACTION_NO_ENGINE},
    {26, "RemoveCookie", 0, Shape::kResult, VELLUM_ACTION_NO_ENGINE},
    {27, "ClearSpywareList", 0, Shape::kResult, VELLUM_CLEAR_NO_ENGINE},
    {28, "RestoreCookie", 2, Shape::kResult, VELLUM_ACTION_NO_ENGINE},
    {29, "GetSpywareDetected", 0, Shape::kResult, 0},
    {30, "AddTrust", 1, Shape::kResult, VELLUM_TRUST_NO_ENGINE},
    {31, "RemoveTrust", 1, Shape::kResult, VELLUM_TRUST_NO_ENGINE},
    {32, "GetRIPRangeFirst", 2, Shape::kResult, VELLUM_QUERY_NONE},
    {33, "GetRIPRangeNext", 2, Shape::kResult, VELLUM_QUERY_NONE},
    {34, "GetRZoneFirst", 2, Shape::kResult, VELLUM_QUERY_NONE},
    {35, "GetRZoneNext", 2, Shape::kResult, VELLUM_QUERY_NONE},
    {36, "RegistryCheck", 3, Shape::kResult, VELLUM_CHECK_NO_ENGINE},
    {37, "IsIdle", 0, Shape::kResult, VELLUM_CONTROL_NO_ENGINE},
    {38, "GetError", 0, Shape::kResult, VELLUM_ERROR_NO_ENGINE},
    {39, "Pause", 0, Shape::kResult, VELLUM_CONTROL_NO_ENGINE},
    {40, "Resume", 0, Shape::kResult, VELLUM_CONTROL_NO_ENGINE},
    {41, "Cancel", 0, Shape::kResult, VELLUM_CONTROL_NO_ENGINE},
    {42, "RemoveAllTrusts", 0, Shape::kResult, VELLUM_TRUST_NO_ENGINE},
    {43, "GetVariantFirst", 2, Shape::kResult, VELLUM_QUERY_NONE},
    {44, "GetVariantNext", 2, Shape::kResult, VELLUM_QUERY_NONE},
    {45, "?AutoRestore@@YGJXZ", 0, Shape::kResult, 1},
    {46, "?GetAutoAction@@YGJPAJ00PAPAG1111@Z", 8, Shape::kResult, VELLUM_QUERY_NONE},
    {47, "?GetSpywareAutoStatus@@YGJPAJ@Z", 1, Shape::kResult, VELLUM_QUERY_NONE},
    {48, "?SetAutoAction@@YGJJJJPAD0000@Z", 8, Shape::kResult, VELLUM_SETTINGS_NO_ENGINE},
    // A null command is no command: -1 with or without an engine.
    {55, "SCommand", 3, Shape::kResult, VELLUM_COMMAND_UNKNOWN},
    {56, "FileCheckProcess", 2, Shape::kResult, VELLUM_CHECK_NO_ENGINE},
    {57, "RegisterStatusEvent", 1, Shape::kNoResult, 0},
    {58, "UnRegisterStatusEvent", 0, Shape::kNoResult, 0},
    {59, "RegisterScanningEvent", 1, Shape::kNoResult, 0},
    {60, "UnRegisterScanningEvent", 0, Shape::kNoResult, 0},
    {61, "RegisterDiscoveryEvent", 1, Shape::kNoResult, 0},
    {62, "UnRegisterDiscoveryEvent", 0, Shape::kNoResult, 0},
    {63, "GetTrustedFirst", 2, Shape::kResult, VELLUM_QUERY_NONE},
    {64, "GetTrustedNext", 2, Shape::kResult, VELLUM_QUERY_NONE},
    {65, "GetActiveXFirst", 4, Shape::kResult, VELLUM_QUERY_NONE},
    {66, "GetActiveXNext", 4, Shape::kResult, VELLUM_QUERY_NONE},
    {67, "GetSpywareInfo", 7, Shape::kResult, VELLUM_QUERY_NONE},
    {68, "GetSpywareDataW", 4, Shape::kResult, VELLUM_QUERY_NONE},
    {69, "GetSpywareInfoEx", 7, Shape::kResult, VELLUM_QUERY_NONE},
    {70, "GetSpywareDataEx", 7, Shape::kResult, VELLUM_QUERY_NONE},
    {71, "GetSpywareDiscoveryTimeT", 0, Shape::kResult, 1},
    {72, "GetSpywareDiscoveryTime", 6, Shape::kResult, VELLUM_QUERY_NONE},
    {73, "SaveSpywareList", 1, Shape::kResult, 1},
    {74, "LoadSpywareList", 1, Shape::kResult, 1},
    {75, "SetScanThreads", 1, Shape::kResult, VELLUM_THREADS_NO_ENGINE},
    {76, "GetUnreadEntry", 3, Shape::kResult, VELLUM_QUERY_NONE},
    {77, "GetSpywareDataText", 2, Shape::kResult, VELLUM_QUERY_NONE},
    {78, "SetScanFilter", 2, Shape::kResult, VELLUM_FILTER_NO_ENGINE},
    {79, "SetDigestCache", 1, Shape::kResult, VELLUM_CACHE_NO_ENGINE},
    {80, "GetSkippedLink", 3, Shape::kResult, VELLUM_QUERY_NONE},
};
// Ordinals 1 to 48 give 48 rows and 55 to 80 give 26, together 74. A row added or dropped by
// accident stops the build.
static_assert(sizeof(kExports) / sizeof(kExports[0]) == 74);

// Names a row in failure messages, for example "LoadDat (ordinal 3)".
std::string Describe(const Export& row) {
  return std::string(row.name) + " (ordinal " + std::to_string(row.ordinal) + ")";
}

// ---- the library --------------------------------------------------------------

std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string text(path, length);
  // Accepts both kinds of slash and cuts at the last one: "C:\tests\host.exe" gives "C:\tests".
  // Without a slash the current folder is used.
  const size_t slash = text.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : text.substr(0, slash);
}

// A path with its folder makes the loader take this very file instead of searching its usual
// places for the name.
std::string LibraryPath() { return ProgramFolder() + "\\vellum.dll"; }

HMODULE Library() {
  // Loaded on first use and never freed, so the addresses found in it stay valid for the whole
  // run. A failed load is remembered as null and not tried again; SetUp reports it.
  static const HMODULE module = LoadLibraryA(LibraryPath().c_str());
  return module;
}

// Copies the address bit by bit into a pointer of the wanted type, which avoids a cast between
// unrelated function types. Nothing checks the signature: the caller must name the right arguments
// and calling convention. A null address stays null.
template <class Pointer>
Pointer As(FARPROC entry) {
  static_assert(sizeof(Pointer) == sizeof(FARPROC));
  Pointer typed;
  std::memcpy(&typed, &entry, sizeof typed);
  return typed;
}

FARPROC ByName(const char* name) { return GetProcAddress(Library(), name); }
FARPROC ByOrdinal(WORD ordinal) {
  // MAKEINTRESOURCEA puts the number in the low word of the pointer with the high word zero, which
  // is how GetProcAddress tells an ordinal from a name.
  return GetProcAddress(Library(), MAKEINTRESOURCEA(ordinal));
}

// The entries the tests call by their own signatures; the pointer types are
// those of the declarations in vellum.h.
struct Api {
// decltype does not evaluate its operand, so naming the function here needs no import library. The
// leading :: reaches the declared function, as the member being declared has the same name.
#define VELLUM_ENTRY(name) decltype(&::name) name = nullptr
  VELLUM_ENTRY(CreateScanEngine);
  VELLUM_ENTRY(DisposeScanEngine);
  VELLUM_ENTRY(LoadDat);
  VELLUM_ENTRY(UnloadDat);
  VELLUM_ENTRY(IsIdle);
  VELLUM_ENTRY(GetError);
  VELLUM_ENTRY(AutoRestore);
  VELLUM_ENTRY(ScanCookies);
  VELLUM_ENTRY(ScanDirectory);
  VELLUM_ENTRY(FileCheck);
  VELLUM_ENTRY(FileCheckMem);
  VELLUM_ENTRY(FileCheckProcess);
  VELLUM_ENTRY(RegistryCheck);
  VELLUM_ENTRY(GetSpywareData);
  VELLUM_ENTRY(GetSpywareDataEx);
  VELLUM_ENTRY(GetSpywareDataW);
  VELLUM_ENTRY(GetSpywareInfo);
  VELLUM_ENTRY(GetSpywareInfoEx);
  VELLUM_ENTRY(SaveSpywareList);
  VELLUM_ENTRY(LoadSpywareList);
  VELLUM_ENTRY(QuarantineFile);
  VELLUM_ENTRY(QuarantineCookie);
  VELLUM_ENTRY(QuarantineRegistry);
  VELLUM_ENTRY(QuarantineMemory);
  VELLUM_ENTRY(RestoreFile);
  VELLUM_ENTRY(RestoreCookie);
  VELLUM_ENTRY(RestoreRegistry);
  VELLUM_ENTRY(RestoreMemory);
  VELLUM_ENTRY(AddTrust);
  VELLUM_ENTRY(RemoveTrust);
  VELLUM_ENTRY(SCommand);
  VELLUM_ENTRY(RegisterStatusEvent);
  VELLUM_ENTRY(UnRegisterStatusEvent);
  VELLUM_ENTRY(RegisterScanningEvent);
  VELLUM_ENTRY(RegisterDiscoveryEvent);
  VELLUM_ENTRY(GetAutoAction);
  VELLUM_ENTRY(SetAutoAction);
  VELLUM_ENTRY(Pause);
  VELLUM_ENTRY(Resume);
  VELLUM_ENTRY(Cancel);
  VELLUM_ENTRY(SetScanThreads);
  VELLUM_ENTRY(UnRegisterScanningEvent);
  VELLUM_ENTRY(GetUnreadEntry);
  VELLUM_ENTRY(GetSkippedLink);
#undef VELLUM_ENTRY
  // Stays false unless each pointer above was found. SetUp checks it before a test calls through
  // one of them.
  bool complete = false;
};

// Resolves the entries once, on the first call, through the static's initializer. Library() must
// have succeeded before that, which is why SetUp asserts it first.
const Api& TheApi() {
  static const Api api = [] {
    Api a;
// The exported name is passed apart from the member's because AutoRestore, GetAutoAction and
// SetAutoAction are exported under decorated names only.
#define VELLUM_RESOLVE(name, exported) \
  a.name = As<decltype(a.name)>(ByName(exported))
    VELLUM_RESOLVE(CreateScanEngine, "CreateScanEngine");
    VELLUM_RESOLVE(DisposeScanEngine, "DisposeScanEngine");
    VELLUM_RESOLVE(LoadDat, "LoadDat");
    VELLUM_RESOLVE(UnloadDat, "UnloadDat");
    VELLUM_RESOLVE(IsIdle, "IsIdle");
    VELLUM_RESOLVE(GetError, "GetError");
    VELLUM_RESOLVE(AutoRestore, "?AutoRestore@@YGJXZ");
    VELLUM_RESOLVE(ScanCookies, "ScanCookies");
    VELLUM_RESOLVE(ScanDirectory, "ScanDirectory");
    VELLUM_RESOLVE(FileCheck, "FileCheck");
    VELLUM_RESOLVE(FileCheckMem, "FileCheckMem");
    VELLUM_RESOLVE(FileCheckProcess, "FileCheckProcess");
    VELLUM_RESOLVE(RegistryCheck, "RegistryCheck");
    VELLUM_RESOLVE(GetSpywareData, "GetSpywareData");
    VELLUM_RESOLVE(GetSpywareDataEx, "GetSpywareDataEx");
    VELLUM_RESOLVE(GetSpywareDataW, "GetSpywareDataW");
    VELLUM_RESOLVE(GetSpywareInfo, "GetSpywareInfo");
    VELLUM_RESOLVE(GetSpywareInfoEx, "GetSpywareInfoEx");
    VELLUM_RESOLVE(SaveSpywareList, "SaveSpywareList");
    VELLUM_RESOLVE(LoadSpywareList, "LoadSpywareList");
    VELLUM_RESOLVE(QuarantineFile, "QuarantineFile");
    VELLUM_RESOLVE(QuarantineCookie, "QuarantineCookie");
    VELLUM_RESOLVE(QuarantineRegistry, "QuarantineRegistry");
    VELLUM_RESOLVE(QuarantineMemory, "QuarantineMemory");
    VELLUM_RESOLVE(RestoreFile, "RestoreFile");
    VELLUM_RESOLVE(RestoreCookie, "RestoreCookie");
    VELLUM_RESOLVE(RestoreRegistry, "RestoreRegistry");
    VELLUM_RESOLVE(RestoreMemory, "RestoreMemory");
    VELLUM_RESOLVE(AddTrust, "AddTrust");
    VELLUM_RESOLVE(RemoveTrust, "RemoveTrust");
    VELLUM_RESOLVE(SCommand, "SCommand");
    VELLUM_RESOLVE(RegisterStatusEvent, "RegisterStatusEvent");
    VELLUM_RESOLVE(UnRegisterStatusEvent, "UnRegisterStatusEvent");
    VELLUM_RESOLVE(RegisterScanningEvent, "RegisterScanningEvent");
    VELLUM_RESOLVE(RegisterDiscoveryEvent, "RegisterDiscoveryEvent");
    VELLUM_RESOLVE(GetAutoAction, "?GetAutoAction@@YGJPAJ00PAPAG1111@Z");
    VELLUM_RESOLVE(SetAutoAction, "?SetAutoAction@@YGJJJJPAD0000@Z");
    VELLUM_RESOLVE(Pause, "Pause");
    VELLUM_RESOLVE(Resume, "Resume");
    VELLUM_RESOLVE(Cancel, "Cancel");
    VELLUM_RESOLVE(SetScanThreads, "SetScanThreads");
    VELLUM_RESOLVE(UnRegisterScanningEvent, "UnRegisterScanningEvent");
    VELLUM_RESOLVE(GetUnreadEntry, "GetUnreadEntry");
    VELLUM_RESOLVE(GetSkippedLink, "GetSkippedLink");
#undef VELLUM_RESOLVE
    // A new entry has to be added in three places: the members of Api, the lookups above and this
    // condition. Left out here, a missing export would show up as a call through null instead of a
    // clear failure in SetUp.
    a.complete = a.CreateScanEngine && a.DisposeScanEngine && a.LoadDat &&
                 a.UnloadDat && a.IsIdle && a.GetError && a.AutoRestore &&
                 a.ScanCookies && a.ScanDirectory && a.FileCheck &&
                 a.FileCheckMem && a.FileCheckProcess && a.RegistryCheck &&
                 a.GetSpywareData && a.GetSpywareDataEx && a.GetSpywareDataW &&
                 a.GetSpywareInfo && a.GetSpywareInfoEx && a.SaveSpywareList &&
                 a.LoadSpywareList && a.QuarantineFile && a.QuarantineCookie &&
                 a.QuarantineRegistry && a.QuarantineMemory && a.RestoreFile &&
                 a.RestoreCookie && a.RestoreRegistry && a.RestoreMemory &&
                 a.AddTrust && a.RemoveTrust && a.SCommand &&
                 a.RegisterStatusEvent && a.UnRegisterStatusEvent &&
                 a.RegisterScanningEvent && a.RegisterDiscoveryEvent &&
                 a.GetAutoAction && a.SetAutoAction && a.Pause && a.Resume &&
                 a.Cancel && a.SetScanThreads && a.UnRegisterScanningEvent &&
                 a.GetUnreadEntry && a.GetSkippedLink;
    return a;
  }();
  return api;
}

// Calls an entry with zero (null) arguments, as many as it takes, through a
// pointer of that arity.
using Word = std::intptr_t;
// With the standard calling convention the callee removes its arguments, so the pointer's arity
// must match the entry or the stack is left unbalanced. There are cases just for the counts in the
// table, in which no row takes 5 words.
vellum_long CallWithZeros(const Export& row, FARPROC entry) {
  const bool result = row.shape != Shape::kNoResult;
  switch (row.arguments) {
    case 0:
      // The comma expression makes the call and then yields 0 for an entry that returns nothing.
      // This is needed for 0 and 1 arguments alone, as no row without a result takes more.
      if (!result) return As<void(WINAPI*)()>(entry)(), 0;
      return As<vellum_long(WINAPI*)()>(entry)();
    case 1:
      if (!result) return As<void(WINAPI*)(Word)>(entry)(0), 0;
      return As<vellum_long(WINAPI*)(Word)>(entry)(0);
    case 2:
      return As<vellum_long(WINAPI*)(Word, Word)>(entry)(0, 0);
    case 3:
      return As<vellum_long(WINAPI*)(Word, Word, Word)>(entry)(0, 0, 0);
    case 4:
      return As<vellum_long(WINAPI*)(Word, Word, Word, Word)>(entry)(0, 0, 0, 0);
    case 6:
      return As<vellum_long(WINAPI*)(Word, Word, Word, Word, Word, Word)>(entry)(
          0, 0, 0, 0, 0, 0);
    case 7:
      return As<vellum_long(WINAPI*)(Word, Word, Word, Word, Word, Word, Word)>(
          entry)(0, 0, 0, 0, 0, 0, 0);
    case 8:
      return As<vellum_long(WINAPI*)(Word, Word, Word, Word, Word, Word, Word,
                                     Word)>(entry)(0, 0, 0, 0, 0, 0, 0, 0);
  }
  // Reached when a row has an argument count without a case. The test fails here by name, and the
  // value returned is meant to match no result code.
  ADD_FAILURE() << "no caller for " << row.arguments << " arguments: " << Describe(row);
  return -12345;
}

// ---- host-side helpers ---------------------------------------------------------

// A fresh, empty folder under the system's temporary folder, removed with
// whatever the engine wrote into it.
class TempFolder {
 public:
  TempFolder() {
    static int counter = 0;
    char base[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, base);
    // GetTempPathA ends its path with a backslash, so the name follows directly. The process
    // number separates test programs and the counter separates the folders within one, for example
    // "vellum-host-312-1" and "vellum-host-312-2".
    path_ = std::string(base) + "vellum-host-" + std::to_string(GetCurrentProcessId()) +
            "-" + std::to_string(++counter);
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~TempFolder() { RemoveTree(path_); }
  const char* c_str() const { return path_.c_str(); }
  // Only builds the path; no file is created.
  std::string File(const char* name) const { return path_ + "\\" + name; }

 private:
  // Works from the bottom up, because RemoveDirectoryA refuses a folder that is not empty. A
  // folder that cannot be listed skips the loop and goes straight to its own removal.
  static void RemoveTree(const std::string& folder) {
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = entry.cFileName;
        // The listing includes the folder itself and its parent. Following them would recurse
        // without end or delete outside the folder.
        if (name == "." || name == "..") continue;
        const std::string path = folder + "\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveTree(path);
        } else {
          // DeleteFileA refuses a read-only file, so its attributes are reset first.
          SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
          DeleteFileA(path.c_str());
        }
      } while (FindNextFileA(find, &entry));
      // The search handle is closed before the folder is removed, since an open one can keep the
      // folder in use.
      FindClose(find);
    }
    RemoveDirectoryA(folder.c_str());
  }
  std::string path_;
};

// What the status callback saw, and on which threads.
struct StatusLog {
  // Guards both lists: the load's callback runs on another thread than the test that reads them.
  std::mutex mutex;
  std::vector<vellum_long> codes;
  std::vector<DWORD> threads;
};
// The callback receives no context of its own, so its log has to be reachable without one. It is
// shared by the whole process, and SetUp empties it for each test.
StatusLog& TheStatusLog() {
  static StatusLog log;
  return log;
}
void WINAPI RecordStatus(vellum_long* code) {
  StatusLog& log = TheStatusLog();
  std::lock_guard<std::mutex> guard(log.mutex);
  // A null pointer is recorded as -999 instead of being followed, so it shows up as a wrong code
  // in the comparison. One code and one thread are added per call under the same lock, which keeps
  // the two lists in step.
  log.codes.push_back(code != nullptr ? *code : -999);
  log.threads.push_back(GetCurrentThreadId());
}
// Returns a copy made under the lock, so the caller can compare it while further callbacks arrive.
std::vector<vellum_long> StatusCodes() {
  StatusLog& log = TheStatusLog();
  std::lock_guard<std::mutex> guard(log.mutex);
  return log.codes;
}
std::vector<DWORD> StatusThreads() {
  StatusLog& log = TheStatusLog();
  std::lock_guard<std::mutex> guard(log.mutex);
  return log.threads;
}
void ClearStatusLog() {
  StatusLog& log = TheStatusLog();
  std::lock_guard<std::mutex> guard(log.mutex);
  log.codes.clear();
  log.threads.clear();
}

// These two do nothing; they give a registration a valid address of the right signature.
void WINAPI IgnoreScanning(BSTR) {}
void WINAPI IgnoreDiscovery(vellum_long*, BSTR) {}

// The system's BSTR functions, taken from OLEAUT32 at run time.
struct Bstrs {
  UINT(WINAPI* length)(BSTR) = nullptr;
  void(WINAPI* free)(BSTR) = nullptr;
};
const Bstrs& TheBstrs() {
  static const Bstrs bstrs = [] {
    Bstrs b;
    const HMODULE oleaut = LoadLibraryA("oleaut32.dll");
    if (oleaut != nullptr) {
      // Either pointer stays null if the library or the function is missing. SetUp refuses to run
      // a test then, so the two wrappers below call without checking.
      b.length = As<decltype(b.length)>(GetProcAddress(oleaut, "SysStringLen"));
      b.free = As<decltype(b.free)>(GetProcAddress(oleaut, "SysFreeString"));
    }
    return b;
  }();
  return bstrs;
}
// SysStringLen gives the length in characters, without the terminator, and 0 for a null string. An
// empty and a null text therefore look the same here, and tests that care check the pointer first.
UINT BstrLength(BSTR text) { return TheBstrs().length(text); }
void FreeBstr(BSTR text) { TheBstrs().free(text); }

// Writes the codes for a failure message: 3 and 5 give "{3, 5}", and no codes give "{}".
std::string Codes(const std::vector<vellum_long>& codes) {
  std::string text = "{";
  for (size_t i = 0; i < codes.size(); ++i) {
    text += (i ? ", " : "") + std::to_string(codes[i]);
  }
  return text + "}";
}

// ---- the fixture ----------------------------------------------------------------

class DllHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the entries are looked up in the library, and GetError is called through
    // one of them. A fatal failure here skips the test's body, but TearDown still runs.
    ASSERT_NE(Library(), nullptr) << "LoadLibraryA(" << LibraryPath()
                                  << ") failed, error " << GetLastError();
    ASSERT_TRUE(api().complete) << "an entry of vellum.dll is missing";
    ASSERT_TRUE(TheBstrs().length != nullptr && TheBstrs().free != nullptr)
        << "OLEAUT32's string functions are missing";
    // The library holds one engine at a time for the whole process, so one left behind would
    // change the answers of the next test.
    ASSERT_EQ(api().GetError(), VELLUM_ERROR_NO_ENGINE)
        << "an engine was left over by an earlier test";
    ClearStatusLog();
  }
  void TearDown() override {
    // Repeats the checks of SetUp because it also runs after SetUp has failed. It disposes of an
    // engine that a test left behind, for example when an assertion ended it early, after giving
    // running work time to finish.
    if (Library() != nullptr && api().complete &&
        api().GetError() != VELLUM_ERROR_NO_ENGINE) {
      WaitUntilIdle();
      api().DisposeScanEngine();
    }
  }

  static const Api& api() { return TheApi(); }

  // Polls IsIdle for up to 10 s; true once it answered 0 (ready and idle).
  static bool WaitUntilIdle() {
    const DWORD start = GetTickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32 ms.
    while (GetTickCount() - start < 10000) {
      // An engine without definitions loaded answers VELLUM_NOT_IDLE, so waiting before LoadDat or
      // after UnloadDat uses up the full 10 s and returns false.
      if (api().IsIdle() == VELLUM_IDLE) return true;
      Sleep(10);
    }
    return false;
  }

  // An engine over `folder` whose first definitions load has ended.
  static void CreateAndLoad(const TempFolder& folder) {
    // The folder of a test normally holds no definitions file, so the load fails with
    // VELLUM_LOAD_ERROR_READ. The engine still becomes idle and accepts scans, which is what these
    // tests need. The assertions end this helper alone, not the test that called it.
    ASSERT_EQ(api().CreateScanEngine(folder.c_str(), 0, 3, 0), VELLUM_OK);
    ASSERT_EQ(api().LoadDat(0, 0), VELLUM_OK);
    ASSERT_TRUE(WaitUntilIdle()) << "the load did not end within 10 s";
  }

  // Every export but CreateScanEngine answers its no-engine code and no
  // engine appears.
  static void ExpectNoEngineCodes(const char* when) {
    for (const Export& row : kExports) {
      // Skipped because it would succeed and make an engine, and the rows after it would then no
      // longer answer their no-engine codes.
      if (row.shape == Shape::kCreates) continue;
      const FARPROC entry = ByName(row.name);
      ASSERT_NE(entry, nullptr) << Describe(row);
      const vellum_long result = CallWithZeros(row, entry);
      // An entry without a result has nothing to compare. For those the check is that the call
      // returns and that GetError still finds no engine afterwards.
      if (row.shape == Shape::kResult) {
        EXPECT_EQ(result, row.no_engine) << Describe(row) << " " << when;
      }
    }
    EXPECT_EQ(api().GetError(), VELLUM_ERROR_NO_ENGINE)
        << "no call may create an engine " << when;
  }
};

// ---- loading and resolving ----------------------------------------------------

TEST_F(DllHost, LoadsTheLibraryBesideTheProgram) {
  char loaded[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(Library(), loaded, MAX_PATH);
  ASSERT_GT(length, 0u);
  // Compared without regard to case, as Windows treats paths, since the loader may report the path
  // in another case than it was asked for.
  EXPECT_EQ(_stricmp(loaded, LibraryPath().c_str()), 0)
      << "loaded " << loaded << ", expected " << LibraryPath();
}

TEST_F(DllHost, EveryExportResolvesByNameAndByOrdinalToOneAddress) {
  for (const Export& row : kExports) {
    const FARPROC by_name = ByName(row.name);
    const FARPROC by_ordinal = ByOrdinal(row.ordinal);
    EXPECT_NE(by_name, nullptr) << Describe(row) << " by name";
    EXPECT_NE(by_ordinal, nullptr) << Describe(row) << " by ordinal";
    EXPECT_EQ(by_name, by_ordinal) << Describe(row);
  }
  // Two names and two ordinals share one entry, so a change to the one function changes both.
  // Their rows accordingly agree on two arguments and on the no-engine code.
  EXPECT_EQ(ByName("RestoreCookie"), ByName("RestoreFile"));
  EXPECT_EQ(ByOrdinal(28), ByOrdinal(23)) << "RestoreCookie and RestoreFile";
}

TEST_F(DllHost, EmptyOrdinalsAndOtherNamesResolveToNothing) {
  // These six numbers are the gap in the table between 48 and 55; 81 below is the first after its
  // end.
  for (WORD ordinal = 49; ordinal <= 54; ++ordinal) {
    EXPECT_EQ(ByOrdinal(ordinal), nullptr) << "ordinal " << ordinal;
  }
  EXPECT_EQ(ByOrdinal(81), nullptr) << "ordinal 81";
  // The first four are exported under decorated names only, so the plain ones must not resolve.
  // The forms with @ are those of the standard calling convention, the number being the bytes of
  // arguments: 4 words make @16 for CreateScanEngine and 2 make @8 for RestoreFile. The last two
  // must not leak out of the library.
  const char* const absent[] = {
      "AutoRestore",          "GetAutoAction",       "GetSpywareAutoStatus",
      "SetAutoAction",        "CreateScanEngine@16", "_CreateScanEngine@16",
      "RestoreFile@8",        "SysFreeString",       "DllMain",
  };
  for (const char* name : absent) {
    EXPECT_EQ(ByName(name), nullptr) << name;
  }
}

// Each entry takes exactly its arguments off the stack: a host that calls it
// with the standard calling convention keeps a balanced stack.
TEST_F(DllHost, EveryExportRemovesExactlyItsArguments) {
  for (const Export& row : kExports) {
    const FARPROC entry = ByName(row.name);
    ASSERT_NE(entry, nullptr) << Describe(row);
    // Starts at -1 so that an unwritten result cannot pass for the 0 expected of an entry without
    // arguments.
    long removed = -1;
    const long result = vellum_host_probe_call(entry, row.arguments, &removed);
    // Four bytes for each word: GetSpywareObject with 8 arguments must remove 32, and GetError
    // with none must remove 0.
    EXPECT_EQ(removed, 4L * row.arguments) << Describe(row);
    if (row.shape == Shape::kResult) {
      EXPECT_EQ(result, row.no_engine) << Describe(row) << " with no engine";
    }
    if (row.shape == Shape::kCreates) {
      // All-zero arguments: a null data folder, which is allowed.
      EXPECT_EQ(result, VELLUM_OK) << Describe(row);
      // Disposed of at once, because CreateScanEngine is the first row and the rows after it
      // expect to find no engine.
      EXPECT_EQ(api().DisposeScanEngine(), VELLUM_OK) << "after " << Describe(row);
    }
  }
}

// ---- without an engine ----------------------------------------------------------

TEST_F(DllHost, EveryExportAnswersItsNoEngineCode) {
  ExpectNoEngineCodes("before any engine");
  EXPECT_EQ(api().AutoRestore(), 1);
  EXPECT_EQ(api().GetError(), VELLUM_ERROR_NO_ENGINE);
}

// One SCommand call and what it must leave behind. A null `text` means that neither the length nor
// the buffer may change. `length` is kept apart from the text because without an engine DEFDATE
// gives an empty text but reports 9.
struct CommandCase {
  const char* command;
  vellum_long result;
  vellum_long length;  // after the call; -1: left as it was
  const char* text;    // at the buffer's start, or null when untouched
  int cleared;         // bytes the command zeroes before it copies
};

// A filler other than zero, so a byte that was zeroed can be told from one that was never written.
constexpr unsigned char kFill = 0x5A;
constexpr vellum_long kUntouchedLength = 777;

// Checks the buffer in three stretches: the text, the zeros up to `cleared`, and the filler from
// there to the end. For VERSION these are bytes 0 to 7, 8 to 9 and 10 to 31, which shows that the
// command writes no more than its 10 bytes.
void ExpectCommand(const Api& api, const CommandCase& c, const char* when) {
  unsigned char buffer[32];
  std::memset(buffer, kFill, sizeof buffer);
  vellum_long length = kUntouchedLength;
  const vellum_long result =
      api.SCommand(c.command, &length, reinterpret_cast<char*>(buffer));
  const std::string name = std::string("SCommand(\"") + c.command + "\") " + when;
  EXPECT_EQ(result, c.result) << name;
  if (c.text == nullptr) {
    EXPECT_EQ(length, kUntouchedLength) << name << ": length";
    for (size_t i = 0; i < sizeof buffer; ++i) {
      // Fatal, so the first changed byte ends the check instead of up to 32 failures being listed.
      ASSERT_EQ(buffer[i], kFill) << name << ": byte " << i << " was written";
    }
    return;
  }
  EXPECT_EQ(length, c.length) << name << ": length";
  const size_t text_length = std::strlen(c.text);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), text_length), c.text)
      << name;
  for (int i = static_cast<int>(text_length); i < c.cleared; ++i) {
    EXPECT_EQ(buffer[i], 0) << name << ": byte " << i << " not zeroed";
  }
  for (size_t i = c.cleared; i < sizeof buffer; ++i) {
    ASSERT_EQ(buffer[i], kFill) << name << ": byte " << i << " beyond the buffer";
  }
}

TEST_F(DllHost, SCommandWithoutAnEngine) {
  // Command names must match exactly: another case, a trailing blank or an empty name is unknown.
  // Without an engine the two definitions queries still clear their bytes and report one less than
  // that number, 9 of 10 and 13 of 14.
  const CommandCase cases[] = {
      {"VERSION", 0, 8, "v1.02.14", 10},
      {"DEFDATE", VELLUM_COMMAND_NO_ENGINE, 9, "", 10},
      {"DEFVERSION", VELLUM_COMMAND_NO_ENGINE, 13, "", 14},
      {"version", VELLUM_COMMAND_UNKNOWN, -1, nullptr, 0},
      {"Version", VELLUM_COMMAND_UNKNOWN, -1, nullptr, 0},
      {"VERSION ", VELLUM_COMMAND_UNKNOWN, -1, nullptr, 0},
      {"defdate", VELLUM_COMMAND_UNKNOWN, -1, nullptr, 0},
      {"", VELLUM_COMMAND_UNKNOWN, -1, nullptr, 0},
  };
  for (const CommandCase& c : cases) ExpectCommand(api(), c, "without an engine");
  EXPECT_EQ(api().GetError(), VELLUM_ERROR_NO_ENGINE) << "no engine was made";
}

TEST_F(DllHost, SCommandWithAnEngine) {
  TempFolder folder;
  CreateAndLoad(folder);
  const CommandCase fixed[] = {
      {"VERSION", 0, 8, "v1.02.14", 10},
      {"version", VELLUM_COMMAND_UNKNOWN, -1, nullptr, 0},
      {"DEFVERSION ", VELLUM_COMMAND_UNKNOWN, -1, nullptr, 0},
  };
  for (const CommandCase& c : fixed) ExpectCommand(api(), c, "with an engine");

  // The definitions texts: whatever the load left, terminated, within the
  // buffer, with their length.
  const struct {
    const char* command;
    size_t buffer_size;
  } queries[] = {{"DEFVERSION", 14}, {"DEFDATE", 10}};
  for (const auto& q : queries) {
    unsigned char buffer[32];
    std::memset(buffer, kFill, sizeof buffer);
    vellum_long length = kUntouchedLength;
    EXPECT_EQ(api().SCommand(q.command, &length, reinterpret_cast<char*>(buffer)), 0)
        << q.command;
    // The search is bounded by the size the command may use. If there is no terminator it returns
    // that size, and the next check fails instead of the read running on.
    const size_t text_length = strnlen(reinterpret_cast<char*>(buffer), q.buffer_size);
    EXPECT_LT(text_length, q.buffer_size) << q.command << ": not terminated";
    EXPECT_EQ(length, static_cast<vellum_long>(text_length)) << q.command;
    for (size_t i = q.buffer_size; i < sizeof buffer; ++i) {
      ASSERT_EQ(buffer[i], kFill) << q.command << ": byte " << i << " beyond the buffer";
    }
  }
}

TEST_F(DllHost, RegistrationsWithoutAnEngineAreNotKept) {
  api().RegisterStatusEvent(&RecordStatus);
  api().RegisterScanningEvent(&IgnoreScanning);
  api().RegisterDiscoveryEvent(&IgnoreDiscovery);
  TempFolder folder;
  CreateAndLoad(folder);
  // A load does raise its start to a registered callback, as the life-cycle test shows. An empty
  // log after this one therefore means that the early registration was dropped.
  EXPECT_EQ(StatusCodes(), std::vector<vellum_long>{})
      << "a callback registered before the engine existed was raised: "
      << Codes(StatusCodes());
  EXPECT_EQ(api().DisposeScanEngine(), VELLUM_OK);
}

// ---- the life cycle --------------------------------------------------------------

TEST_F(DllHost, LifeCycleFromCreationToDisposal) {
  TempFolder folder;  // holds no definitions file: every load fails to read it
  ASSERT_EQ(api().CreateScanEngine(folder.c_str(), 0, 3, 0), VELLUM_OK);
  EXPECT_EQ(api().CreateScanEngine(folder.c_str(), 0, 3, 0), VELLUM_ENGINE_EXISTS)
      << "second CreateScanEngine";
  EXPECT_EQ(api().IsIdle(), VELLUM_NOT_IDLE) << "state 1: no definitions loaded";
  EXPECT_EQ(api().GetError(), 0) << "before any load";
  EXPECT_EQ(api().ScanCookies(), VELLUM_SCAN_NOT_READY) << "before any load";
  EXPECT_EQ(api().AutoRestore(), 1) << "with an engine";

  // Registered after the engine is made, since a registration without one is not kept, and before
  // LoadDat so that the start of the load is caught.
  api().RegisterStatusEvent(&RecordStatus);
  EXPECT_EQ(api().LoadDat(0, 0), VELLUM_OK) << "first LoadDat";
  ASSERT_TRUE(WaitUntilIdle()) << "the first load did not end within 10 s";
  EXPECT_EQ(StatusCodes(), std::vector<vellum_long>{VELLUM_STATUS_LOAD_STARTED})
      << "a failed load announces its start and no end: " << Codes(StatusCodes());
  for (DWORD thread : StatusThreads()) {
    // Codes alone would not show this: the callback has to come from another thread than the one
    // that called LoadDat, so a host must expect it at any time.
    EXPECT_NE(thread, GetCurrentThreadId()) << "the load's callback ran on the host's thread";
  }
  EXPECT_EQ(api().GetError(), VELLUM_LOAD_ERROR_READ) << "after the failed load";
  // A load that failed still counts as done, so a second one is refused until UnloadDat has taken
  // the engine back to its first state.
  EXPECT_EQ(api().LoadDat(0, 0), VELLUM_LOAD_REFUSED) << "LoadDat in state 3";

  EXPECT_EQ(api().UnloadDat(), VELLUM_OK);
  EXPECT_EQ(api().IsIdle(), VELLUM_NOT_IDLE) << "after UnloadDat: state 1";
  EXPECT_EQ(api().LoadDat(0, 0), VELLUM_OK) << "LoadDat after UnloadDat";
  ASSERT_TRUE(WaitUntilIdle()) << "the second load did not end within 10 s";
  // The log is not cleared between the loads, so the second adds its start to the first. The third
  // load, after the callback is unregistered, must leave the count at 2.
  EXPECT_EQ(StatusCodes(), (std::vector<vellum_long>{VELLUM_STATUS_LOAD_STARTED,
                                                     VELLUM_STATUS_LOAD_STARTED}))
      << Codes(StatusCodes());
  EXPECT_EQ(api().GetError(), VELLUM_LOAD_ERROR_READ) << "after the second load";

  // Once unregistered, the callback is no longer raised.
  api().UnRegisterStatusEvent();
  EXPECT_EQ(api().UnloadDat(), VELLUM_OK);
  EXPECT_EQ(api().LoadDat(0, 0), VELLUM_OK) << "third LoadDat";
  ASSERT_TRUE(WaitUntilIdle()) << "the third load did not end within 10 s";
  EXPECT_EQ(StatusCodes().size(), 2u) << Codes(StatusCodes());

  EXPECT_EQ(api().DisposeScanEngine(), VELLUM_OK) << "first DisposeScanEngine";
  EXPECT_EQ(api().DisposeScanEngine(), VELLUM_NO_ENGINE) << "second DisposeScanEngine";
  // Runs the whole table again, to show that a disposed engine leaves no trace that changes an
  // answer.
  ExpectNoEngineCodes("after DisposeScanEngine");

  // A new engine can follow the disposed one.
  EXPECT_EQ(api().CreateScanEngine(folder.c_str(), 0, 3, 0), VELLUM_OK)
      << "CreateScanEngine after disposal";
  EXPECT_EQ(api().GetError(), 0) << "the new engine starts with no error";
  EXPECT_EQ(api().DisposeScanEngine(), VELLUM_OK);
}

// ---- a directory scan's pause and what it could not read ----------------------

// Pauses and cancels from the first scanning event while armed.
std::atomic<bool> g_pause_armed{false};
std::atomic<int> g_scanned{0};
std::atomic<vellum_long> g_paused{-1}, g_cancelled{-1};
// Runs during the scan, possibly on several scan threads at once, hence the atomics. The exchange
// lets a single call see the armed flag, so Pause and Cancel are each called once per arming,
// while the count includes each event. Pausing first and cancelling second leaves the scan paused
// when it is cancelled.
void WINAPI PauseAndCancelOnce(BSTR) {
  ++g_scanned;
  if (!g_pause_armed.exchange(false)) return;
  g_paused = TheApi().Pause();
  g_cancelled = TheApi().Cancel();
}

TEST_F(DllHost, APauseEndsWithItsCancelledScan) {
  TempFolder folder;
  // The scan goes over a folder of its own below the data folder, so files the engine may write
  // beside it cannot change the count of three.
  const std::string tree = std::string(folder.c_str()) + "\\tree";
  ASSERT_TRUE(CreateDirectoryA(tree.c_str(), nullptr));
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    HANDLE file = CreateFileA((tree + "\\" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
    CloseHandle(file);
  }
  CreateAndLoad(folder);
  api().RegisterStatusEvent(&RecordStatus);
  api().RegisterScanningEvent(&PauseAndCancelOnce);
  // Run with one scan thread and with four, as pausing has to hold back the other threads too.
  for (const vellum_long threads : {1, 4}) {
    SCOPED_TRACE(threads);
    ASSERT_EQ(api().SetScanThreads(threads), VELLUM_THREADS_OK);
    ClearStatusLog();
    g_scanned = 0;
    // Armed before the scan starts, because the first event may arrive before ScanDirectory
    // returns.
    g_pause_armed = true;
    ASSERT_EQ(api().ScanDirectory(tree.c_str(), 1), VELLUM_SCAN_STARTED);
    ASSERT_TRUE(WaitUntilIdle()) << "the cancelled scan did not end";
    EXPECT_EQ(g_paused.load(), VELLUM_OK);
    EXPECT_EQ(g_cancelled.load(), VELLUM_OK);
    // One event although there are three files, and with four threads as well: after the pause no
    // other file may be announced.
    EXPECT_EQ(g_scanned.load(), 1);
    EXPECT_EQ(api().Resume(), VELLUM_CONTROL_REFUSED) << "no scan runs";
    g_scanned = 0;
    ASSERT_EQ(api().ScanDirectory(tree.c_str(), 1), VELLUM_SCAN_STARTED);
    ASSERT_TRUE(WaitUntilIdle()) << "the next scan started paused";
    // The flag was used up by the first scan, so this one runs to its end and announces the three
    // files. A pause left over from the cancelled scan would keep it from becoming idle.
    EXPECT_EQ(g_scanned.load(), 3);
    // One end for the cancelled scan and one for the complete one. The status alone does not tell
    // a host which of the two it was.
    EXPECT_EQ(StatusCodes(), (std::vector<vellum_long>{VELLUM_STATUS_ENDED, VELLUM_STATUS_ENDED}))
        << Codes(StatusCodes());
  }
  api().UnRegisterScanningEvent();
}

TEST_F(DllHost, AScanFolderThatCannotBeReadIsCounted) {
  TempFolder folder;
  CreateAndLoad(folder);
  const std::string missing = std::string(folder.c_str()) + "\\missing";
  // The start succeeds although the folder is missing. The failure shows up afterwards, in the
  // list of unread entries.
  ASSERT_EQ(api().ScanDirectory(missing.c_str(), 1), VELLUM_SCAN_STARTED);
  ASSERT_TRUE(WaitUntilIdle());
  vellum_long count = -1;
  // With a null path the last argument receives the number of entries; with a buffer it receives
  // the length of the path at that index. An index past the end gives VELLUM_QUERY_NONE.
  EXPECT_EQ(api().GetUnreadEntry(0, nullptr, &count), VELLUM_QUERY_OK);
  EXPECT_EQ(count, 1);
  char path[VELLUM_UNREAD_PATH_MAX];
  vellum_long length = -1;
  ASSERT_EQ(api().GetUnreadEntry(0, path, &length), VELLUM_QUERY_OK);
  EXPECT_EQ(std::string(path), missing);
  EXPECT_EQ(length, static_cast<vellum_long>(missing.size()));
  EXPECT_EQ(api().GetUnreadEntry(1, path, &length), VELLUM_QUERY_NONE);
  // A scan of a folder that exists must replace the earlier list, not add to it, so the count goes
  // from 1 back to 0.
  ASSERT_EQ(api().ScanDirectory(folder.c_str(), 1), VELLUM_SCAN_STARTED);
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ(api().GetUnreadEntry(0, nullptr, &count), VELLUM_QUERY_OK);
  EXPECT_EQ(count, 0) << "the next scan starts from nothing";
}

// A reparse point below a scanned folder is not entered and is counted by
// its path. Wine makes none, but shows a symbolic link of the system below
// it as one: the build names such a link (VELLUM_TEST_LINK, beside its
// target folder); elsewhere the test is skipped.
TEST_F(DllHost, AReparsePointTheScanDidNotEnterIsCounted) {
  const char* link = std::getenv("VELLUM_TEST_LINK");
  if (link == nullptr || *link == '\0') GTEST_SKIP() << "no link of the system to scan";
  const std::string named = link;
  // Scans the folder that holds the link: for "Z:\data\link" that is "Z:\data". The link has to be
  // the one reparse point there, as the count below must be 1.
  const std::string tree = named.substr(0, named.find_last_of('\\'));
  TempFolder folder;
  CreateAndLoad(folder);
  for (const vellum_long threads : {1, 4}) {
    SCOPED_TRACE(threads);
    ASSERT_EQ(api().SetScanThreads(threads), VELLUM_THREADS_OK);
    ASSERT_EQ(api().ScanDirectory(tree.c_str(), 1), VELLUM_SCAN_STARTED);
    ASSERT_TRUE(WaitUntilIdle());
    vellum_long count = -1;
    EXPECT_EQ(api().GetSkippedLink(0, nullptr, &count), VELLUM_QUERY_OK);
    // Still 1 in the second round, with four threads: each scan starts its list anew, and the
    // threads must not count the link twice.
    EXPECT_EQ(count, 1);
    char path[VELLUM_UNREAD_PATH_MAX];
    vellum_long length = -1;
    ASSERT_EQ(api().GetSkippedLink(0, path, &length), VELLUM_QUERY_OK);
    EXPECT_EQ(std::string(path), named);
    EXPECT_EQ(api().GetSkippedLink(1, path, &length), VELLUM_QUERY_NONE);
  }
}

TEST_F(DllHost, ANullDataFolderMakesAnEngine) {
  ASSERT_EQ(api().CreateScanEngine(nullptr, 0, 3, 0), VELLUM_OK);
  // Not idle because nothing has been loaded yet, the same answer an engine with a real folder
  // gives before its first load.
  EXPECT_EQ(api().IsIdle(), VELLUM_NOT_IDLE) << "state 1";
  EXPECT_EQ(api().GetError(), 0);
  EXPECT_EQ(api().DisposeScanEngine(), VELLUM_OK);
}

// ---- null texts ------------------------------------------------------------------

// Every export that takes a text, given null for it, with an engine whose
// load has ended: nothing crashes, and the result is the code for a missing
// text, or (where none is defined) the result for a text that names nothing.
TEST_F(DllHost, NullTextsWithALoadedEngine) {
  TempFolder folder;
  CreateAndLoad(folder);
  const Api& a = api();
  // Names a file that does not exist, so a restore given one real text and one null has nothing it
  // could move.
  const std::string nowhere = folder.File("no-such-file.qrt");
  const char* const there = nowhere.c_str();
  vellum_long length = 0;
  char buffer[64] = {};

  // Null texts with one fixed answer. Many of them give the no-engine code although an engine
  // exists, so a host cannot take that code as proof that there is none. The closures refer to the
  // locals above and must run within this test.
  const struct {
    const char* call;
    std::function<vellum_long()> run;
    vellum_long expected;
  } exact[] = {
      {"CreateScanEngine(null, 0, 3, 0)", [&] { return a.CreateScanEngine(nullptr, 0, 3, 0); },
       VELLUM_ENGINE_EXISTS},
      {"ScanDirectory(null, 1)", [&] { return a.ScanDirectory(nullptr, 1); }, VELLUM_SCAN_NO_ENGINE},
      {"ScanDirectory(null, 0)", [&] { return a.ScanDirectory(nullptr, 0); }, VELLUM_SCAN_NO_ENGINE},
      {"FileCheck(0, null, 0)", [&] { return a.FileCheck(0, nullptr, 0); }, VELLUM_CHECK_NULL},
      {"FileCheck(0, null, 500)", [&] { return a.FileCheck(0, nullptr, 500); }, VELLUM_CHECK_NULL},
      {"FileCheckMem(null, 16)", [&] { return a.FileCheckMem(nullptr, 16); }, VELLUM_CHECK_NULL},
      {"QuarantineFile(null)", [&] { return a.QuarantineFile(nullptr); }, VELLUM_ACTION_NO_ENGINE},
      {"QuarantineRegistry(null)", [&] { return a.QuarantineRegistry(nullptr); },
       VELLUM_ACTION_NO_ENGINE},
      {"QuarantineMemory(null)", [&] { return a.QuarantineMemory(nullptr); },
       VELLUM_ACTION_NO_ENGINE},
      // The cookie quarantine leaves the destination to the move; with no
      // current detection it stops before that.
      {"QuarantineCookie(null)", [&] { return a.QuarantineCookie(nullptr); },
       VELLUM_ACTION_NO_ITEM},
      {"RestoreFile(null, null)", [&] { return a.RestoreFile(nullptr, nullptr); },
       VELLUM_ACTION_NO_ENGINE},
      {"RestoreFile(null, path)", [&] { return a.RestoreFile(nullptr, there); },
       VELLUM_ACTION_NO_ENGINE},
      {"RestoreFile(path, null)", [&] { return a.RestoreFile(there, nullptr); },
       VELLUM_ACTION_NO_ENGINE},
      {"RestoreCookie(null, null)", [&] { return a.RestoreCookie(nullptr, nullptr); },
       VELLUM_ACTION_NO_ENGINE},
      {"RestoreCookie(null, path)", [&] { return a.RestoreCookie(nullptr, there); },
       VELLUM_ACTION_NO_ENGINE},
      {"RestoreMemory(null, null)", [&] { return a.RestoreMemory(nullptr, nullptr); },
       VELLUM_ACTION_NO_ENGINE},
      {"RestoreMemory(path, null)", [&] { return a.RestoreMemory(there, nullptr); },
       VELLUM_ACTION_NO_ENGINE},
      {"RestoreRegistry(null)", [&] { return a.RestoreRegistry(nullptr); },
       VELLUM_ACTION_NO_ENGINE},
      {"AddTrust(null)", [&] { return a.AddTrust(nullptr); }, VELLUM_TRUST_UNKNOWN},
      {"SaveSpywareList(null)", [&] { return a.SaveSpywareList(nullptr); }, 1},
      {"LoadSpywareList(null)", [&] { return a.LoadSpywareList(nullptr); }, 1},
      {"SCommand(null, &length, buffer)", [&] { return a.SCommand(nullptr, &length, buffer); },
       VELLUM_COMMAND_UNKNOWN},
  };
  for (const auto& c : exact) {
    EXPECT_EQ(c.run(), c.expected) << c.call;
  }

  // Where a null text has no code of its own it names nothing: the answer
  // is that for a text that matches nothing.
  const char* const unknown_threat = "No Such Threat Vellum";
  const char* const missing_program = "C:\\no\\such\\folder\\vellum-none.exe";
  const char* const root = "HKEY_LOCAL_MACHINE";
  const char* const key = "SOFTWARE\\Vellum No Such Key";
  const char* const value = "No Such Value";
  char empty[5][1] = {{0}, {0}, {0}, {0}, {0}};

  using Describe5 = vellum_long (WINAPI*)(const char*, vellum_long*, vellum_long*,
                                          vellum_long*, char*, char*, char*);
  // The threat descriptions: null and unknown names answer alike and leave
  // the caller's buffers as they were.
  auto describe = [](Describe5 entry, const char* name, const char* call) {
    // A known text in each buffer shows whether the call wrote to it. An unknown or null name must
    // leave all three as they are.
    char first[64] = "untouched", second[64] = "untouched", third[64] = "untouched";
    vellum_long l1 = 0, l2 = 0, l3 = 0;
    const vellum_long result = entry(name, &l1, &l2, &l3, first, second, third);
    EXPECT_STREQ(first, "untouched") << call;
    EXPECT_STREQ(second, "untouched") << call;
    EXPECT_STREQ(third, "untouched") << call;
    return result;
  };
  auto described_wide = [&](const char* name, const char* call) {
    BSTR data = nullptr, code = nullptr, info = nullptr;
    const vellum_long result = a.GetSpywareDataW(name, &data, &code, &info);
    // The call may leave a pointer null or hand back an empty string. One that was handed back
    // belongs to the caller, who frees it.
    for (BSTR text : {data, code, info}) {
      if (text != nullptr) {
        EXPECT_EQ(BstrLength(text), 0u) << call << ": a text for no threat";
        FreeBstr(text);
      }
    }
    return result;
  };

  // Pairs of calls that must agree: one with null and one with a text that matches nothing.
  // Comparing the two answers avoids fixing the code itself, so the table holds whatever value
  // stands for "not found".
  const struct {
    const char* call;
    std::function<vellum_long()> with_null;
    std::function<vellum_long()> with_unknown;
  } alike[] = {
      {"FileCheckProcess(0, null)", [&] { return a.FileCheckProcess(0, nullptr); },
       [&] { return a.FileCheckProcess(0, missing_program); }},
      {"RegistryCheck(null, null, null)", [&] { return a.RegistryCheck(nullptr, nullptr, nullptr); },
       [&] { return a.RegistryCheck(root, key, value); }},
      {"RegistryCheck(null, key, value)", [&] { return a.RegistryCheck(nullptr, key, value); },
       [&] { return a.RegistryCheck(root, key, value); }},
      {"RegistryCheck(root, null, value)", [&] { return a.RegistryCheck(root, nullptr, value); },
       [&] { return a.RegistryCheck(root, key, value); }},
      {"RegistryCheck(root, key, null)", [&] { return a.RegistryCheck(root, key, nullptr); },
       [&] { return a.RegistryCheck(root, key, value); }},
      {"RemoveTrust(null)", [&] { return a.RemoveTrust(nullptr); },
       [&] { return a.RemoveTrust(unknown_threat); }},
      {"GetSpywareData(null, ...)",
       [&] { return describe(a.GetSpywareData, nullptr, "GetSpywareData(null)"); },
       [&] { return describe(a.GetSpywareData, unknown_threat, "GetSpywareData(unknown)"); }},
      {"GetSpywareDataEx(null, ...)",
       [&] { return describe(a.GetSpywareDataEx, nullptr, "GetSpywareDataEx(null)"); },
       [&] { return describe(a.GetSpywareDataEx, unknown_threat, "GetSpywareDataEx(unknown)"); }},
      {"GetSpywareInfo(null, ...)",
       [&] { return describe(a.GetSpywareInfo, nullptr, "GetSpywareInfo(null)"); },
       [&] { return describe(a.GetSpywareInfo, unknown_threat, "GetSpywareInfo(unknown)"); }},
      {"GetSpywareInfoEx(null, ...)",
       [&] { return describe(a.GetSpywareInfoEx, nullptr, "GetSpywareInfoEx(null)"); },
       [&] { return describe(a.GetSpywareInfoEx, unknown_threat, "GetSpywareInfoEx(unknown)"); }},
      {"GetSpywareDataW(null, ...)", [&] { return described_wide(nullptr, "GetSpywareDataW(null)"); },
       [&] { return described_wide(unknown_threat, "GetSpywareDataW(unknown)"); }},
      // A null settings text is an empty one.
      {"SetAutoAction(0, 0, 0, null x5)",
       [&] { return a.SetAutoAction(0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr); },
       [&] { return a.SetAutoAction(0, 0, 0, empty[0], empty[1], empty[2], empty[3], empty[4]); }},
  };
  for (const auto& c : alike) {
    // The null call runs first and both run on the same engine, so a call that changed its state
    // would show up as a difference in the second.
    const vellum_long with_null = c.with_null();
    const vellum_long with_unknown = c.with_unknown();
    EXPECT_EQ(with_null, with_unknown)
        << c.call << ": null gives " << with_null << ", a text naming nothing gives "
        << with_unknown;
  }

  // After null settings texts the host reads back empty texts.
  a.SetAutoAction(0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Starting at -1 shows that the zeros below were written by the call and were not there before.
  vellum_long auto_start = -1, action = -1, reload = -1;
  unsigned short* texts[5] = {};
  EXPECT_EQ(a.GetAutoAction(&auto_start, &action, &reload, &texts[0], &texts[1], &texts[2],
                            &texts[3], &texts[4]),
            VELLUM_QUERY_OK);
  EXPECT_EQ(auto_start, 0);
  EXPECT_EQ(action, 0);
  EXPECT_EQ(reload, 0);
  for (int i = 0; i < 5; ++i) {
    // The declaration uses pointers to unsigned short, while the string functions take a BSTR.
    // Both point to 16-bit characters on Windows, so the cast changes the type alone.
    const BSTR text = reinterpret_cast<BSTR>(texts[i]);
    ASSERT_NE(text, nullptr) << "GetAutoAction text " << i + 1;
    // The first four texts must be empty. The fifth is checked for being present, but its length
    // is left open.
    if (i < 4) {
      EXPECT_EQ(BstrLength(text), 0u) << "GetAutoAction text " << i + 1;
    }
    // The strings returned by GetAutoAction belong to the caller, so each is freed once it has
    // been checked.
    FreeBstr(text);
  }

  // Still one working engine, ready.
  EXPECT_EQ(a.IsIdle(), VELLUM_IDLE) << "after the null texts";
  // The error still comes from the load at the start: none of the calls with null may overwrite it
  // or reset it.
  EXPECT_EQ(a.GetError(), VELLUM_LOAD_ERROR_READ) << "after the null texts";
  EXPECT_EQ(a.DisposeScanEngine(), VELLUM_OK);
}

// ---- what the library needs ------------------------------------------------------

bool IsSystemLibrary(const char* name) {
  static const char* const allowed[] = {"KERNEL32.dll", "USER32.dll", "ADVAPI32.dll",
                                        "OLEAUT32.dll", "OLE32.dll",  "SHELL32.dll",
                                        "msvcrt.dll",   "ntdll.dll"};
  for (const char* system : allowed) {
    // Case is ignored because import tables spell the same library differently, such as
    // KERNEL32.dll and kernel32.dll.
    if (_stricmp(name, system) == 0) return true;
  }
  // The first 11 characters are the whole prefix "api-ms-win-", so any API set name passes
  // whatever follows it.
  return _strnicmp(name, "api-ms-win-", 11) == 0;
}

// The libraries the loaded image imports, read from its import and
// delay-import directories.
std::vector<std::string> ImportedLibraries(HMODULE module) {
  std::vector<std::string> names;
  // A module handle is the address at which the image is mapped. The offsets in its headers are
  // relative to that address and can be added directly, with no translation through the section
  // table as a file on disk would need.
  const BYTE* base = reinterpret_cast<const BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return names;
  // The 32-bit layout is fixed here because the data directories lie at another offset in a 64-bit
  // image.
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return names;
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // An address of zero means that the image has no such directory. Following it would read the
  // image's own header as descriptors.
  if (imports.VirtualAddress != 0) {
    for (const auto* d =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         d->Name != 0; ++d) {
      // The table carries no count: it ends with a descriptor whose name offset is zero, which
      // stops the loop. The name is copied, so the result does not depend on the image.
      names.emplace_back(reinterpret_cast<const char*>(base + d->Name));
    }
  }
  const IMAGE_DATA_DIRECTORY& delayed =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
  // Libraries loaded on first use are listed in a table of their own. Without this part such a
  // dependency would go unnoticed until a host reached it.
  if (delayed.VirtualAddress != 0) {
    for (const auto* d =
             reinterpret_cast<const IMAGE_DELAYLOAD_DESCRIPTOR*>(base + delayed.VirtualAddress);
         d->DllNameRVA != 0; ++d) {
      names.emplace_back(reinterpret_cast<const char*>(base + d->DllNameRVA));
    }
  }
  return names;
}

TEST_F(DllHost, ImportsOnlySystemLibraries) {
  const std::vector<std::string> names = ImportedLibraries(Library());
  // An empty list would let the loop below pass without checking anything, so it is ruled out
  // first.
  ASSERT_FALSE(names.empty()) << "no import directory found in the loaded image";
  bool kernel = false;
  for (const std::string& name : names) {
    EXPECT_TRUE(IsSystemLibrary(name.c_str())) << "vellum.dll imports " << name;
    // Noted along the way as a check on the reading itself: a Windows library is expected to
    // import KERNEL32.dll, so its absence points to a misread table.
    kernel = kernel || _stricmp(name.c_str(), "KERNEL32.dll") == 0;
  }
  EXPECT_TRUE(kernel) << "KERNEL32.dll is not among the imports";
}

// Tests the filter by itself, without the fixture, so it runs even when vellum.dll cannot be
// loaded. The compiler runtimes must be refused, or the import test would accept a library that
// needs files a host may not have.
TEST(SystemLibraryFilter, TellsSystemLibrariesFromRuntimes) {
  const struct {
    const char* name;
    bool system;
  } cases[] = {
      {"KERNEL32.dll", true},           {"kernel32.dll", true},
      {"msvcrt.dll", true},             {"api-ms-win-crt-runtime-l1-1-0.dll", true},
      {"OLEAUT32.dll", true},           {"libstdc++-6.dll", false},
      {"libgcc_s_dw2-1.dll", false},    {"libgcc_s_sjlj-1.dll", false},
      {"libwinpthread-1.dll", false},   {"vcruntime140.dll", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSystemLibrary(c.name), c.system) << c.name;
  }
}

}  // namespace

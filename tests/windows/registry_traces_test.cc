// vellum.dll on the real registry of the system it runs on (Wine here): the
// registry scan finds a Run value, a REG_DWORD value, a key two levels deep,
// a class-identifier key and an uninstall entry that the test plants; each
// is quarantined (gone from the registry, its quarantine file written) and
// restored. Values come back with their type and data and their file is
// consumed. Where the system's whole-key restore does nothing (Wine: it
// reports success and restores nothing) the result is 1016, the quarantine
// file stays and no empty key is left in the key's place; on Windows the
// key comes back whole.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "vellum/vellum.h"

namespace {

constexpr char kRun[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char kUninstallEntry[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vellum Test Bar";
constexpr char kClassKey[] = "Software\\Classes\\CLSID\\{0E11A5E5-0000-4000-8000-00000000B002}";

bool UnderWine() {
  // Wine exports wine_get_version from its ntdll and Windows does not. The module is loaded in
  // every process, so looking up its handle is enough and nothing has to be released.
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// RegDeleteKeyA refuses a key that still has subkeys, so the children go first. A key that cannot
// be opened is passed over, which lets Clean run when nothing has been planted.
void DeleteTree(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  char name[256];
  for (;;) {
    // The call overwrites the length with that of the name it found, so it must be set back to the
    // full buffer size each time.
    DWORD length = sizeof name;
    // The index stays 0 because each pass deletes the child it found and the next one moves into
    // its place. Counting up would skip every other child.
    if (RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    DeleteTree(key, name);
  }
  RegCloseKey(key);
  RegDeleteKeyA(root, path.c_str());
}

void Put(HKEY root, const std::string& path, const char* name, DWORD type,
         const void* data, DWORD size) {
  HKEY key = nullptr;
  // Missing parent keys are created along the way, so "Deep\One\Two" can be planted in one call.
  // An empty value name sets the key's default value.
  ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS)
      << path;
  ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void PutText(HKEY root, const std::string& path, const char* name, const std::string& text) {
  // A REG_SZ value is stored with its terminator, hence the extra byte: "top" takes 4.
  Put(root, path, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

// The type and bytes of a value; type REG_NONE and "<absent>" when missing.
std::pair<DWORD, std::string> Get(HKEY root, const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return {REG_NONE, "<absent>"};
  }
  char data[1024];
  // Holds the buffer size going in and the size of the data coming out. A value longer than 1024
  // bytes makes the query fail, and it is then reported as absent.
  DWORD size = sizeof data;
  DWORD type = 0;
  const LONG result =
      RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return {REG_NONE, "<absent>"};
  return {type, std::string(data, size)};
}

bool KeyExists(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string Le(DWORD value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  return bytes;
}

// Takes the bytes in memory order, so 42 gives 2a 00 00 00, the same four bytes that SetUp plants.
// The explicit length keeps the zeros.
std::string DwordBytes(DWORD value) { return std::string(reinterpret_cast<char*>(&value), 4); }
// Get returns the stored terminator as part of the data, so the expected text needs one too.
std::string Sz(const std::string& text) { return text + std::string(1, '\0'); }

// Plants the traces and starts the engine for each test, then takes both away again. The library's
// functions take no engine handle, so the tests share one engine per process and must dispose of
// it before the next SetUp.
class RegistryTraces : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* defs = std::getenv("VELLUM_TEST_REGISTRY_DEFS");
    ASSERT_NE(defs, nullptr) << "VELLUM_TEST_REGISTRY_DEFS names the compiled definitions";
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    folder_ = std::string(temp) + "vellum-registry-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder_.c_str(), nullptr);
    // The definitions must be in the data folder before the engine is created on it and LoadDat is
    // called.
    ASSERT_TRUE(CopyFileA(defs, (folder_ + "\\Vod.DAT").c_str(), FALSE)) << defs;
    // Removes what a run that broke off may have left, so that a scan sees just the traces planted
    // next.
    Clean();
    PutText(HKEY_CURRENT_USER, kRun, "VellumTestRun", "C:\\vellum-test.exe /quiet");
    Put(HKEY_CURRENT_USER, "Software\\VellumTest", "Counter", REG_DWORD, "\x2a\0\0\0", 4);
    PutText(HKEY_LOCAL_MACHINE, "Software\\VellumTest\\Deep", "Top", "top");
    Put(HKEY_LOCAL_MACHINE, "Software\\VellumTest\\Deep\\One", "Mid", REG_DWORD, "\7\0\0\0", 4);
    PutText(HKEY_LOCAL_MACHINE, "Software\\VellumTest\\Deep\\One\\Two", "", "bottom");
    PutText(HKEY_LOCAL_MACHINE, std::string(kClassKey) + "\\InprocServer32", "",
            "C:\\vellum-test.dll");
    PutText(HKEY_LOCAL_MACHINE, kUninstallEntry, "DisplayName", "Vellum Test Bar");
    ASSERT_EQ(CreateScanEngine(folder_.c_str(), 0, 3, 0), VELLUM_OK);
    ASSERT_EQ(LoadDat(0, 0), VELLUM_OK);
    // LoadDat can return before the work is finished, so no test starts scanning until the engine
    // reports idle.
    ASSERT_TRUE(WaitUntilIdle());
  }
  void TearDown() override {
    // The order matters: work in progress ends first, then the engine goes, and only then are the
    // keys and the folder it used removed.
    WaitUntilIdle();
    DisposeScanEngine();
    Clean();
    // The quotes keep the command whole when the temporary path contains spaces.
    std::string command = "cmd /c rmdir /s /q \"" + folder_ + "\"";
    std::system(command.c_str());
  }
  static void Clean() {
    HKEY run = nullptr;
    // The Run key belongs to the system and may hold other programs' entries, so just the planted
    // value is deleted here, while the test's own keys go as whole trees.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRun, 0, KEY_ALL_ACCESS, &run) == ERROR_SUCCESS) {
      RegDeleteValueA(run, "VellumTestRun");
      RegCloseKey(run);
    }
    DeleteTree(HKEY_CURRENT_USER, "Software\\VellumTest");
    DeleteTree(HKEY_LOCAL_MACHINE, "Software\\VellumTest");
    DeleteTree(HKEY_LOCAL_MACHINE, kClassKey);
    DeleteTree(HKEY_LOCAL_MACHINE, kUninstallEntry);
  }
  static bool WaitUntilIdle() {
    const DWORD start = GetTickCount();
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32 ms. After 20 seconds the wait gives up and returns false.
    while (GetTickCount() - start < 20000) {
      if (IsIdle() == VELLUM_IDLE) return true;
      Sleep(10);
    }
    return false;
  }
  // kind -> name of every detection.
  static std::multimap<long, std::string> Detections() {
    // A multimap keeps several detections of one kind, so a trace reported twice makes the
    // comparison fail instead of disappearing.
    std::multimap<long, std::string> found;
    for (vellum_long more = GetSpywareFirst(); more == VELLUM_QUERY_OK; more = GetSpywareNext()) {
      vellum_long id = 0, kind = 0, name_length = 0, location_length = 0, threats_length = 0;
      char name[4096] = {}, location[64] = {}, threats[1024] = {};
      if (GetSpywareObject(&id, &kind, &name_length, &location_length, &threats_length, name,
                           location, threats) != VELLUM_QUERY_OK) {
        break;
      }
      found.emplace(kind, name);
    }
    return found;
  }
  // Makes the first detection of `kind` the current one.
  static bool SelectKind(long wanted) {
    for (vellum_long more = GetSpywareFirst(); more == VELLUM_QUERY_OK; more = GetSpywareNext()) {
      vellum_long id = 0, kind = 0, n = 0, l = 0, t = 0;
      char name[4096] = {}, location[64] = {}, threats[1024] = {};
      if (GetSpywareObject(&id, &kind, &n, &l, &t, name, location, threats) != VELLUM_QUERY_OK) {
        return false;
      }
      // Returning in mid-walk leaves the engine's cursor on this detection. QuarantineRegistry
      // takes no detection argument, so this position is what tells it which one to handle.
      if (kind == wanted) return true;
    }
    return false;
  }
  std::string folder_;
};

TEST_F(RegistryTraces, TheScanFindsEveryPlantedTraceWithItsKind) {
  ASSERT_EQ(ScanRegistry(), VELLUM_OK);
  ASSERT_TRUE(WaitUntilIdle());
  // Values appear as key path, bar and value name, while whole keys appear as the path alone.
  const std::multimap<long, std::string> expected = {
      {3, std::string(kRun) + "\\|VellumTestRun"},
      {4, "Software\\VellumTest\\Deep"},
      {5, kClassKey},
      {6, kUninstallEntry},
      {8, "Software\\VellumTest|Counter"},
  };
  auto found = Detections();
  // The Run key's path is the engine's, with its trailing separator and
  // the case the definitions give it.
  std::multimap<long, std::string> normalised;
  for (auto& [kind, name] : found) {
    std::string upper = name;
    // Registry names ignore case, so both sides are compared in upper case. The cast is needed
    // because toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    normalised.emplace(kind, upper);
  }
  std::multimap<long, std::string> expected_upper;
  for (auto [kind, name] : expected) {
    for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    expected_upper.emplace(kind, name);
  }
  EXPECT_EQ(normalised, expected_upper);
  // "80000002" is the numeric value of HKEY_LOCAL_MACHINE in hexadecimal. The second call shows
  // that a key which does not exist gives 1.
  EXPECT_EQ(RegistryCheck("80000002", "Software\\VellumTest\\Deep", ""), VELLUM_OK);
  EXPECT_EQ(RegistryCheck("80000002", "Software\\VellumTest\\Elsewhere", ""), 1);
}

TEST_F(RegistryTraces, ValuesAreQuarantinedAndComeBackWithTypeAndData) {
  ASSERT_EQ(ScanRegistry(), VELLUM_OK);
  ASSERT_TRUE(WaitUntilIdle());
  const struct {
    long kind;
    HKEY root;
    const char* path;
    const char* name;
    std::pair<DWORD, std::string> value;
  } cases[] = {
      {3, HKEY_CURRENT_USER, kRun, "VellumTestRun",
       {REG_SZ, Sz("C:\\vellum-test.exe /quiet")}},
      {8, HKEY_CURRENT_USER, "Software\\VellumTest", "Counter", {REG_DWORD, DwordBytes(42)}},
  };
  for (const auto& c : cases) {
    const std::string file = folder_ + "\\value-" + std::to_string(c.kind) + ".reg";
    // Selection has to come directly before the quarantine, which acts on the current detection.
    ASSERT_TRUE(SelectKind(c.kind)) << c.kind;
    ASSERT_EQ(QuarantineRegistry(file.c_str()), VELLUM_OK) << c.kind;
    EXPECT_EQ(Get(c.root, c.path, c.name).second, "<absent>") << c.kind;
    EXPECT_TRUE(FileExists(file)) << c.kind;
    ASSERT_EQ(RestoreRegistry(file.c_str()), VELLUM_OK) << c.kind;
    // Comparing the whole pair catches a value that returns with the right bytes but the wrong
    // type.
    EXPECT_EQ(Get(c.root, c.path, c.name), c.value) << c.kind;
    EXPECT_FALSE(FileExists(file)) << c.kind;
  }
}

TEST_F(RegistryTraces, WholeKeysAreQuarantinedAndTheirFileStaysUntilTheyAreBack) {
  ASSERT_EQ(ScanRegistry(), VELLUM_OK);
  ASSERT_TRUE(WaitUntilIdle());
  const struct {
    long kind;
    std::string path;
  } cases[] = {
      {4, "Software\\VellumTest\\Deep"}, {5, kClassKey}, {6, kUninstallEntry}};
  for (const auto& c : cases) {
    const std::string file = folder_ + "\\key-" + std::to_string(c.kind) + ".reg";
    ASSERT_TRUE(SelectKind(c.kind)) << c.kind;
    ASSERT_EQ(QuarantineRegistry(file.c_str()), VELLUM_OK) << c.kind;
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, c.path)) << c.kind;
    ASSERT_TRUE(FileExists(file)) << c.kind;
    const vellum_long restored = RestoreRegistry(file.c_str());
    if (UnderWine()) {
      // The system reported the restore and made none: the item is not
      // back, so the file, the one copy of it, stays, and the key the
      // restore created for it is gone again.
      EXPECT_EQ(restored, 1016) << c.kind;
      EXPECT_TRUE(FileExists(file)) << c.kind;
      EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, c.path)) << c.kind;
    } else {
      EXPECT_EQ(restored, VELLUM_OK) << c.kind;
      EXPECT_FALSE(FileExists(file)) << c.kind;
    }
  }
  if (!UnderWine()) {
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "Software\\VellumTest\\Deep\\One\\Two", ""),
              std::make_pair(DWORD{REG_SZ}, Sz("bottom")));
  }
}

// A quarantine file changed since its quarantine, or whose parts disagree,
// restores nothing on the real registry: 13 for a changed record, 2 for a
// value text whose root is not the trailer's or a start-up value whose key
// is gone (not created again); the file stays as it is. The file as it was
// written then restores.
TEST_F(RegistryTraces, AChangedOrDisagreeingQuarantineFileRestoresNothing) {
  ASSERT_EQ(ScanRegistry(), VELLUM_OK);
  ASSERT_TRUE(WaitUntilIdle());
  const auto startup = [](const std::string& text, DWORD root) {
    return text + "\x18\x77\x18\x77" + Le(root) + Le(static_cast<DWORD>(text.size()));
  };
  const struct {
    long kind;
    HKEY root;
    const char* path;
    const char* name;
  } traces[] = {
      {3, HKEY_CURRENT_USER, kRun, "VellumTestRun"},
      {8, HKEY_CURRENT_USER, "Software\\VellumTest", "Counter"},
      {4, HKEY_LOCAL_MACHINE, "Software\\VellumTest\\Deep", nullptr},
  };
  for (const auto& t : traces) {
    const std::string file = folder_ + "\\changed-" + std::to_string(t.kind) + ".reg";
    ASSERT_TRUE(SelectKind(t.kind)) << t.kind;
    ASSERT_EQ(QuarantineRegistry(file.c_str()), VELLUM_OK) << t.kind;
    const std::string written = ReadBytes(file);
    ASSERT_GT(written.size(), 40u) << t.kind;
    // A byte of the value's data, or of the saved key.
    const size_t at = t.kind == 3 ? written.size() - 13 : t.kind == 8 ? 28 : 100;
    std::string changed = written;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    WriteBytes(file, changed);
    EXPECT_EQ(RestoreRegistry(file.c_str()), 13) << t.kind;
    EXPECT_EQ(ReadBytes(file), changed) << t.kind;
    if (t.name != nullptr) {
      EXPECT_EQ(Get(t.root, t.path, t.name).second, "<absent>") << t.kind;
    } else {
      EXPECT_FALSE(KeyExists(t.root, t.path)) << t.kind;
    }
    WriteBytes(file, written);
    if (t.name != nullptr) {
      ASSERT_EQ(RestoreRegistry(file.c_str()), VELLUM_OK) << t.kind;
      EXPECT_NE(Get(t.root, t.path, t.name).second, "<absent>") << t.kind;
    }
  }
  const struct {
    const char* what;
    std::string bytes;
  } disagreeing[] = {
      {"the value text names the machine, the trailer the current user",
       startup("VellumTestOther|80000002|Software\\VellumTest", 0x80000001)},
      {"a start-up value whose key is gone",
       startup("VellumTestOther|80000001|Software\\VellumTestGone", 0x80000001)},
  };
  for (const auto& c : disagreeing) {
    const std::string file = folder_ + "\\disagreeing.reg";
    WriteBytes(file, c.bytes);
    EXPECT_EQ(RestoreRegistry(file.c_str()), 2) << c.what;
    EXPECT_EQ(ReadBytes(file), c.bytes) << c.what;
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      EXPECT_EQ(Get(root, "Software\\VellumTest", "VellumTestOther").second, "<absent>")
          << c.what;
      EXPECT_FALSE(KeyExists(root, "Software\\VellumTestGone")) << c.what;
    }
  }
  DeleteTree(HKEY_CURRENT_USER, "Software\\VellumTestGone");
}

}  // namespace

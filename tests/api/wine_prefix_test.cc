// The library on a real Wine prefix (VELLUM_WINE_PREFIX), without Wine
// running: a prefix made by wineboot, traces planted by Wine's own registry
// client (wine reg add, then wineserver -w so that the files are written);
// the registry scan finds them, the quarantine takes them out (wine reg
// query agrees), the restore brings them back with type and data, and wine
// reg export of HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER and HKEY_USERS (the
// whole prefix) is the same before and after the cycle. While a Wine server runs for the prefix every change
// is refused and the prefix's files stay as they were.
//
// One test, one prefix (wineboot takes 20-50 s): the engine's platform reads
// the prefix once per process. Skipped when wine is not installed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vellum/vellum.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An export (UTF-16 text of ASCII here) as 8-bit lines, without blank lines
// and without what Wine writes anew at every start of its server: the
// display driver's keys, named by a new GUID each time (so they also sort
// elsewhere), and its driver date.
std::string Persistent(const std::string& exported) {
  std::string narrow;
  for (size_t i = 2; i + 1 < exported.size(); i += 2) narrow.push_back(exported[i]);
  std::istringstream lines(narrow);
  std::string kept;
  bool in_display_key = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '[') in_display_key = line.find("\\Control\\Video\\{") != std::string::npos;
    if (in_display_key || line.find("DriverDateData") != std::string::npos) continue;
    kept += line + "\n";
  }
  return kept;
}

// A registry file's text without the keys an action touched: each key is
// its header line and the lines up to the next header; a key goes when its
// path is one of `keys` or, for one of `subtrees`, lies below it too.
std::string WithoutKeys(const std::string& text, const std::vector<std::string>& keys,
                        const std::vector<std::string>& subtrees) {
  std::string kept;
  size_t at = 0;
  while (at < text.size()) {
    size_t next = text.find("\n[", at);
    next = next == std::string::npos ? text.size() : next + 1;
    const std::string block = text.substr(at, next - at);
    at = next;
    bool dropped = false;
    if (block[0] == '[') {
      const std::string header = block.substr(0, block.find('\n'));
      const std::string path = header.substr(1, header.rfind(']') - 1);
      for (const std::string& key : keys) dropped |= path == key;
      for (const std::string& top : subtrees) {
        dropped |= path == top || path.rfind(top + "\\\\", 0) == 0;
      }
    }
    if (!dropped) kept += block;
  }
  return kept;
}

bool Exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

class WinePrefix {
 public:
  explicit WinePrefix(std::string folder) : folder_(std::move(folder)) {}
  // Runs a Wine command in the prefix; its exit status.
  int Run(const std::string& command) const {
    const std::string line = "WINEPREFIX='" + folder_ +
                             "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' " + command +
                             " >/dev/null 2>&1";
    return std::system(line.c_str());
  }
  int Reg(const std::string& arguments) const { return Run("wine reg " + arguments); }
  // Waits for the prefix's server to write the registry and end.
  void Settle() const { Run("wineserver -w"); }
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
};

constexpr char kRun[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

bool WaitUntilIdle() {
  for (int i = 0; i < 4000; ++i) {
    if (IsIdle() == VELLUM_IDLE) return true;
    usleep(5000);
  }
  return false;
}

// kind -> name of each detection.
std::multimap<long, std::string> Detections() {
  std::multimap<long, std::string> found;
  for (vellum_long more = GetSpywareFirst(); more == VELLUM_QUERY_OK; more = GetSpywareNext()) {
    vellum_long id = 0, kind = 0, n = 0, l = 0, t = 0;
    char name[4096] = {}, location[64] = {}, threats[1024] = {};
    if (GetSpywareObject(&id, &kind, &n, &l, &t, name, location, threats) != VELLUM_QUERY_OK) {
      break;
    }
    found.emplace(kind, name);
  }
  return found;
}

bool SelectKind(long wanted) {
  for (vellum_long more = GetSpywareFirst(); more == VELLUM_QUERY_OK; more = GetSpywareNext()) {
    vellum_long id = 0, kind = 0, n = 0, l = 0, t = 0;
    char name[4096] = {}, location[64] = {}, threats[1024] = {};
    if (GetSpywareObject(&id, &kind, &n, &l, &t, name, location, threats) != VELLUM_QUERY_OK) {
      return false;
    }
    if (kind == wanted) return true;
  }
  return false;
}

TEST(WinePrefixRegistry, ScanQuarantineAndRestoreLeaveThePrefixAsItWas) {
  if (std::system("command -v wine >/dev/null 2>&1 && command -v wineserver >/dev/null 2>&1") !=
      0) {
    GTEST_SKIP() << "wine is not installed: the Wine prefix test needs wine and wineserver";
  }
  char pattern[] = "/tmp/vellum-prefix-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string work = pattern;
  const WinePrefix prefix(work + "/prefix");
  ASSERT_EQ(prefix.Run("wineboot -i"), 0);
  // The traces, planted by Wine's own client.
  ASSERT_EQ(prefix.Reg("add 'HKLM\\Software\\VellumTest\\Deep\\One\\Two' /v Mid /t REG_DWORD "
                       "/d 7 /f"),
            0);
  ASSERT_EQ(prefix.Reg("add 'HKLM\\Software\\VellumTest\\Deep' /v Top /d 'caf\xc3\xa9 top' /f"),
            0);
  ASSERT_EQ(prefix.Reg("add 'HKCU\\Software\\VellumTest' /v Counter /t REG_DWORD /d 42 /f"), 0);
  ASSERT_EQ(prefix.Reg(std::string("add '") + kRun +
                       "' /v VellumTestRun /d 'C:\\vellum-test.exe /quiet' /f"),
            0);
  ASSERT_EQ(prefix.Reg("add 'HKLM\\Software\\Classes\\CLSID\\{0E11A5E5-0000-4000-8000-"
                       "00000000B002}\\InprocServer32' /ve /d 'C:\\vellum-test.dll' /f"),
            0);
  ASSERT_EQ(prefix.Reg("add 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                       "Vellum Test Bar' /v DisplayName /d 'Vellum Test Bar' /f"),
            0);
  // The baseline is exported as the final state will be: by a server that
  // starts for the export alone (a running one keeps volatile keys).
  prefix.Settle();
  ASSERT_EQ(prefix.Reg("export HKLM '" + work + "/hklm-before.reg' /y"), 0);
  ASSERT_EQ(prefix.Reg("export HKCU '" + work + "/hkcu-before.reg' /y"), 0);
  // HKEY_USERS holds user.reg and userdef.reg: with HKLM, the whole prefix.
  ASSERT_EQ(prefix.Reg("export HKU '" + work + "/hku-before.reg' /y"), 0);
  prefix.Settle();

  // The engine over a data folder holding the made-up traces' definitions.
  const std::string data = work + "/data";
  ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
  const std::string compile = std::string(VELLUM_DEFS_COMMAND) + " compile '" +
                              VELLUM_TEST_DATA + "/registry_traces.defs' -o '" + data +
                              "/Vod.DAT' >/dev/null";
  ASSERT_EQ(std::system(compile.c_str()), 0);
  setenv("VELLUM_WINE_PREFIX", prefix.Folder().c_str(), 1);
  ASSERT_EQ(CreateScanEngine(data.c_str(), 0, 3, 0), VELLUM_OK);
  ASSERT_EQ(LoadDat(0, 0), VELLUM_OK);
  ASSERT_TRUE(WaitUntilIdle());

  ASSERT_EQ(ScanRegistry(), VELLUM_OK);
  ASSERT_TRUE(WaitUntilIdle());
  const std::multimap<long, std::string> expected = {
      {3, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\|VellumTestRun"},
      {4, "Software\\VellumTest\\Deep"},
      {5, "Software\\Classes\\CLSID\\{0E11A5E5-0000-4000-8000-00000000B002}"},
      {6, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vellum Test Bar"},
      {8, "Software\\VellumTest|Counter"},
  };
  EXPECT_EQ(Detections(), expected);

  // Quarantine every trace; Wine's client no longer sees them.
  const std::string system_before = Read(prefix.Folder() + "/system.reg");
  const std::string user_before = Read(prefix.Folder() + "/user.reg");
  std::map<long, std::string> files;
  for (long kind : {3L, 4L, 5L, 6L, 8L}) {
    files[kind] = work + "/q" + std::to_string(kind) + ".reg";
    ASSERT_TRUE(SelectKind(kind)) << kind;
    EXPECT_EQ(QuarantineRegistry(files[kind].c_str()), VELLUM_ACTION_OK) << kind;
    EXPECT_TRUE(Exists(files[kind])) << kind;
  }
  // Every key the actions did not touch keeps Wine's text byte for byte
  // (read before Wine's client starts a server that writes the files anew).
  {
    const std::string system_after = Read(prefix.Folder() + "/system.reg");
    const std::string user_after = Read(prefix.Folder() + "/user.reg");
    const std::vector<std::string> machine_keys = {
        "Software\\\\Classes\\\\CLSID",
        "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall"};
    const std::vector<std::string> machine_trees = {
        "Software\\\\VellumTest",
        "Software\\\\Classes\\\\CLSID\\\\{0E11A5E5-0000-4000-8000-00000000B002}",
        "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Vellum Test Bar"};
    const std::vector<std::string> user_keys = {
        "Software\\\\VellumTest",
        "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run"};
    const std::string system_kept = WithoutKeys(system_before, machine_keys, machine_trees);
    EXPECT_GT(system_kept.size(), 100000u);
    const bool system_same = WithoutKeys(system_after, machine_keys, machine_trees) == system_kept;
    if (!system_same) {
      std::ofstream(work + "/system-before.reg", std::ios::binary) << system_before;
      std::ofstream(work + "/system-after.reg", std::ios::binary) << system_after;
    }
    EXPECT_TRUE(system_same) << "system.reg changed beyond the keys touched: diff " << work
                             << "/system-{before,after}.reg";
    EXPECT_TRUE(WithoutKeys(user_after, user_keys, {}) == WithoutKeys(user_before, user_keys, {}))
        << "user.reg changed beyond the keys touched";
    EXPECT_NE(system_after, system_before);
    EXPECT_NE(user_after, user_before);
  }
  EXPECT_NE(prefix.Reg("query 'HKLM\\Software\\VellumTest\\Deep'"), 0);
  EXPECT_NE(prefix.Reg("query 'HKCU\\Software\\VellumTest' /v Counter"), 0);
  EXPECT_NE(prefix.Reg(std::string("query '") + kRun + "' /v VellumTestRun"), 0);
  EXPECT_NE(prefix.Reg("query 'HKLM\\Software\\Classes\\CLSID\\{0E11A5E5-0000-4000-8000-"
                       "00000000B002}'"),
            0);
  EXPECT_NE(prefix.Reg("query 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                       "Vellum Test Bar'"),
            0);
  EXPECT_EQ(prefix.Reg("query 'HKLM\\Software\\Wine'"), 0) << "the rest of the prefix stays";

  // While the prefix's server runs, a change is refused and no file changes.
  prefix.Settle();
  ASSERT_EQ(prefix.Run("wineserver -p"), 0);
  ASSERT_EQ(RegistryCheck("80000002", "Software\\VellumTest\\Deep", ""), 0);
  const std::string system_held = Read(prefix.Folder() + "/system.reg");
  const std::string user_held = Read(prefix.Folder() + "/user.reg");
  EXPECT_NE(RestoreRegistry(files[4].c_str()), VELLUM_ACTION_OK);
  EXPECT_TRUE(Exists(files[4]));
  EXPECT_EQ(Read(prefix.Folder() + "/system.reg"), system_held);
  EXPECT_EQ(Read(prefix.Folder() + "/user.reg"), user_held);
  prefix.Run("wineserver -k");
  prefix.Settle();

  // Restore brings each back, and its file is consumed.
  for (const auto& [kind, file] : files) {
    EXPECT_EQ(RestoreRegistry(file.c_str()), VELLUM_ACTION_OK) << kind;
    EXPECT_FALSE(Exists(file)) << kind;
  }
  DisposeScanEngine();
  EXPECT_EQ(prefix.Reg("query 'HKLM\\Software\\VellumTest\\Deep\\One\\Two' /v Mid"), 0);
  ASSERT_EQ(prefix.Reg("export HKLM '" + work + "/hklm-after.reg' /y"), 0);
  ASSERT_EQ(prefix.Reg("export HKCU '" + work + "/hkcu-after.reg' /y"), 0);
  ASSERT_EQ(prefix.Reg("export HKU '" + work + "/hku-after.reg' /y"), 0);
  prefix.Settle();
  const std::string hklm_before = Persistent(Read(work + "/hklm-before.reg"));
  const std::string hkcu_before = Persistent(Read(work + "/hkcu-before.reg"));
  const std::string hku_before = Persistent(Read(work + "/hku-before.reg"));
  EXPECT_TRUE(Persistent(Read(work + "/hklm-after.reg")) == hklm_before)
      << "HKLM exports differ: diff " << work << "/hklm-{before,after}.reg";
  EXPECT_TRUE(Persistent(Read(work + "/hkcu-after.reg")) == hkcu_before)
      << "HKCU exports differ: diff " << work << "/hkcu-{before,after}.reg";
  EXPECT_TRUE(Persistent(Read(work + "/hku-after.reg")) == hku_before)
      << "HKU exports differ: diff " << work << "/hku-{before,after}.reg";
  EXPECT_NE(hku_before.find("[HKEY_USERS\\.Default]"), std::string::npos);
  EXPECT_GT(hklm_before.size(), 100000u);
  EXPECT_FALSE(system_before.empty());
  if (!HasFailure()) std::system(("rm -rf '" + work + "'").c_str());
}

}  // namespace

// With no engine, every export answers with its own code and touches
// nothing; with an engine, a null text or pointer crashes nothing.
#include <cstring>
#include <functional>

#include "tests/api/api_fixture.h"

namespace vellum::test {
namespace {

// Checks the codes the exports return through two tables that pair a call with its expected
// answer. The first table runs twice, before an engine exists and again after one was disposed, so
// both ways of having no engine must look the same to a host. The second runs once against a
// loaded engine, so a missing engine cannot be the reason for its answers. Wrapping each call in a
// lambda without parameters lets exports of very different signatures share one row type and one
// loop.
struct ExportCase {
  // Printed when a code differs. The rows share one loop and one EXPECT line, so only this text
  // tells which export failed.
  const char* name;
  std::function<vellum_long()> call;
  // Kept per row because the exports have no common code for a missing engine: ScanMemory gives 3,
  // Pause 4, FileCheck -1 and GetError 50. GetSpywareDetected gives 0, which is also its answer
  // right after creation, so a host cannot read a missing engine from that value.
  vellum_long no_engine;
};

// Builds a fresh vector for each pass, but the lambdas of both passes write to the same static
// storage, so a row must not rely on what an output holds when it starts.
std::vector<ExportCase> AllExports() {
  // The output storage is static because the lambdas run after this function has returned:
  // ordinary locals would be gone by then, and a lambda with an empty capture list could not name
  // them. One buffer serves several text parameters of the same call, which is enough here since
  // only the returned code is compared.
  static char buffer[4096];
  // Must cover the row with the most number outputs: GetSpywareDiscoveryTime takes six, out[0] to
  // out[5].
  static vellum_long out[8];
  static unsigned short* texts[5];
  static BSTR wide[3];
  // The list is written by hand, so a new export is covered only once it has a row here.
  // DisposeScanEngine comes first; its 1 holds only if no engine is left when the pass starts.
  return {
      {"DisposeScanEngine", [] { return DisposeScanEngine(); }, 1},
      {"LoadDat", [] { return LoadDat(0, 0); }, VELLUM_LOAD_NO_ENGINE},
      {"UnloadDat", [] { return UnloadDat(); }, VELLUM_LOAD_NO_ENGINE},
      {"ScanRegistry", [] { return ScanRegistry(); }, 3},
      {"ScanDirectory", [] { return ScanDirectory("/tmp", 1); }, 3},
      {"ScanMemory", [] { return ScanMemory(0); }, 3},
      {"ScanCookies", [] { return ScanCookies(); }, 3},
      {"FileCheck", [] { return FileCheck(0, "/tmp/x", 0); }, -1},
      {"FileCheckMem", [] { return FileCheckMem(buffer, 4); }, -1},
      {"GetSpywareNext", [] { return GetSpywareNext(); }, 1},
      {"GetSpywareFirst", [] { return GetSpywareFirst(); }, 1},
      {"GetSpywareByID", [] { return GetSpywareByID(1); }, 0},
      {"GetSpywareObject", [] { return GetSpywareObject(&out[0], &out[1], &out[2], &out[3], &out[4], buffer, buffer, buffer); }, 1},
      {"GetSpywareData", [] { return GetSpywareData("x", &out[0], &out[1], &out[2], buffer, buffer, buffer); }, 1},
      {"QuarantineMemory", [] { return QuarantineMemory("/tmp/q"); }, 3},
      {"RestoreMemory", [] { return RestoreMemory("/tmp/q", "/tmp/r"); }, 3},
      {"RemoveMemory", [] { return RemoveMemory(); }, 3},
      {"QuarantineRegistry", [] { return QuarantineRegistry("/tmp/q"); }, 3},
      {"RestoreRegistry", [] { return RestoreRegistry("/tmp/q"); }, 3},
      {"RemoveRegistry", [] { return RemoveRegistry(); }, 3},
      {"QuarantineFile", [] { return QuarantineFile("/tmp/q"); }, 3},
      {"RestoreFile", [] { return RestoreFile("/tmp/q", "/tmp/r"); }, 3},
      {"RemoveFile", [] { return RemoveFile(); }, 3},
      {"QuarantineCookie", [] { return QuarantineCookie("/tmp/q"); }, 3},
      {"RemoveCookie", [] { return RemoveCookie(); }, 3},
      {"ClearSpywareList", [] { return ClearSpywareList(); }, 4},
      {"RestoreCookie", [] { return RestoreCookie("/tmp/q", "/tmp/r"); }, 3},
      {"GetSpywareDetected", [] { return GetSpywareDetected(); }, 0},
      {"AddTrust", [] { return AddTrust("x"); }, 4},
      {"RemoveTrust", [] { return RemoveTrust("x"); }, 4},
      {"GetRIPRangeFirst", [] { return GetRIPRangeFirst(&out[0], buffer); }, 1},
      {"GetRIPRangeNext", [] { return GetRIPRangeNext(&out[0], buffer); }, 1},
      {"GetRZoneFirst", [] { return GetRZoneFirst(&out[0], buffer); }, 1},
      {"GetRZoneNext", [] { return GetRZoneNext(&out[0], buffer); }, 1},
      {"RegistryCheck", [] { return RegistryCheck("80000002", "SOFTWARE", ""); }, -1},
      {"IsIdle", [] { return IsIdle(); }, 4},
      {"GetError", [] { return GetError(); }, 50},
      {"Pause", [] { return Pause(); }, 4},
      {"Resume", [] { return Resume(); }, 4},
      {"Cancel", [] { return Cancel(); }, 4},
      {"RemoveAllTrusts", [] { return RemoveAllTrusts(); }, 4},
      {"GetVariantFirst", [] { return GetVariantFirst(&out[0], buffer); }, 1},
      {"GetVariantNext", [] { return GetVariantNext(&out[0], buffer); }, 1},
      {"AutoRestore", [] { return AutoRestore(); }, 1},
      {"GetAutoAction", [] { return GetAutoAction(&out[0], &out[1], &out[2], &texts[0], &texts[1], &texts[2], &texts[3], &texts[4]); }, 1},
      {"GetSpywareAutoStatus", [] { return GetSpywareAutoStatus(&out[0]); }, 1},
      {"SetAutoAction", [] { return SetAutoAction(0, 1, 0, buffer, buffer, buffer, buffer, buffer); }, VELLUM_SETTINGS_NO_ENGINE},
      {"SCommand", [] { return SCommand("DEFVERSION", &out[0], buffer); }, -2},
      {"FileCheckProcess", [] { return FileCheckProcess(0, "/bin/sh"); }, -1},
      {"GetTrustedFirst", [] { return GetTrustedFirst(&out[0], buffer); }, 1},
      {"GetTrustedNext", [] { return GetTrustedNext(&out[0], buffer); }, 1},
      {"GetActiveXFirst", [] { return GetActiveXFirst(&out[0], buffer, &out[1], buffer); }, 1},
      {"GetActiveXNext", [] { return GetActiveXNext(&out[0], buffer, &out[1], buffer); }, 1},
      {"GetUnreadEntry", [] { return GetUnreadEntry(0, buffer, &out[0]); }, VELLUM_QUERY_NONE},
      {"GetSkippedLink", [] { return GetSkippedLink(0, buffer, &out[0]); }, VELLUM_QUERY_NONE},
      {"GetSpywareDataText", [] { return GetSpywareDataText(&out[0], buffer); }, VELLUM_QUERY_NONE},
      {"SetScanFilter", [] { return SetScanFilter(VELLUM_FILTER_EXCLUDE_FILE, "*.log"); }, VELLUM_FILTER_NO_ENGINE},
      {"SetDigestCache", [] { return SetDigestCache(1); }, VELLUM_CACHE_NO_ENGINE},
      {"GetSpywareInfo", [] { return GetSpywareInfo("x", &out[0], &out[1], &out[2], buffer, buffer, buffer); }, 1},
      {"GetSpywareDataW", [] { return GetSpywareDataW("x", &wide[0], &wide[1], &wide[2]); }, 1},
      {"GetSpywareInfoEx", [] { return GetSpywareInfoEx("x", &out[0], &out[1], &out[2], buffer, buffer, buffer); }, 1},
      {"GetSpywareDataEx", [] { return GetSpywareDataEx("x", &out[0], &out[1], &out[2], buffer, buffer, buffer); }, 1},
      {"GetSpywareDiscoveryTimeT", [] { return GetSpywareDiscoveryTimeT(); }, 1},
      {"GetSpywareDiscoveryTime", [] { return GetSpywareDiscoveryTime(&out[0], &out[1], &out[2], &out[3], &out[4], &out[5]); }, 1},
      {"SaveSpywareList", [] { return SaveSpywareList("/tmp/vellum-never-written"); }, 1},
      {"LoadSpywareList", [] { return LoadSpywareList("/tmp/vellum-never-read"); }, 1},
  };
}

TEST_F(EngineTest, EveryExportAnswersItsCodeWithoutAnEngine) {
  for (const ExportCase& export_case : AllExports()) {
    // EXPECT lets the loop go on after a wrong code, so one run reports every export that differs.
    EXPECT_EQ(export_case.call(), export_case.no_engine) << export_case.name;
  }
  // The registrations do nothing and the engine made afterwards has none.
  RegisterStatusEvent(&StatusLog::Record);
  // Like the registration before it, this runs while there is no engine; the order matters, as
  // registering after Create would make the load below report its start.
  UnRegisterScanningEvent();
  Create();
  // A load is what makes the empty log meaningful: with a registered callback it reports
  // VELLUM_STATUS_LOAD_STARTED even when the definitions cannot be read.
  ASSERT_EQ(LoadDat(0, 0), VELLUM_OK);
  // The load runs beside the test, so the log is read only after it has ended; an earlier look
  // could miss a late status.
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(StatusLog::Get().Codes().empty());
  // Has to succeed before the second pass. With the engine still there, the table's first row
  // would dispose of it and get VELLUM_OK instead of 1.
  EXPECT_EQ(DisposeScanEngine(), VELLUM_OK);
  // After a disposal every export gives its no-engine code again.
  for (const ExportCase& export_case : AllExports()) {
    EXPECT_EQ(export_case.call(), export_case.no_engine) << export_case.name << " after disposal";
  }
}

// The engine is loaded first so that the calls are judged in the state where scans and checks are
// accepted.
TEST_F(EngineTest, NullTextsAndPointersCrashNothing) {
  CreateAndLoad();
  struct NullCase {
    const char* name;
    std::function<vellum_long()> call;
    // The answer with an engine present. Several rows still expect a NO_ENGINE code, because
    // ScanDirectory, QuarantineFile and others answer a null path with that same code.
    // GetSpywareData and GetSpywareInfo instead return VELLUM_QUERY_OK for nulls, where the table
    // above has 1.
    vellum_long expected;
  };
  // Some rows null only one argument, as RestoreCookie and RestoreMemory do, so a valid path
  // beside a null one is covered too.
  const NullCase cases[] = {
      {"ScanDirectory", [] { return ScanDirectory(nullptr, 1); }, VELLUM_SCAN_NO_ENGINE},
      {"FileCheck", [] { return FileCheck(0, nullptr, 0); }, VELLUM_CHECK_NULL},
      {"FileCheckMem", [] { return FileCheckMem(nullptr, 10); }, VELLUM_CHECK_NULL},
      {"FileCheckProcess", [] { return FileCheckProcess(0, nullptr); }, VELLUM_CHECK_NOT_FOUND},
      {"RegistryCheck", [] { return RegistryCheck(nullptr, nullptr, nullptr); }, VELLUM_CHECK_NOT_FOUND},
      {"QuarantineFile", [] { return QuarantineFile(nullptr); }, VELLUM_ACTION_NO_ENGINE},
      {"QuarantineCookie", [] { return QuarantineCookie(nullptr); }, VELLUM_ACTION_NO_ITEM},
      {"QuarantineRegistry", [] { return QuarantineRegistry(nullptr); }, VELLUM_ACTION_NO_ENGINE},
      {"QuarantineMemory", [] { return QuarantineMemory(nullptr); }, VELLUM_ACTION_NO_ENGINE},
      {"RestoreFile", [] { return RestoreFile(nullptr, nullptr); }, VELLUM_ACTION_NO_ENGINE},
      {"RestoreCookie", [] { return RestoreCookie("/tmp/q", nullptr); }, VELLUM_ACTION_NO_ENGINE},
      {"RestoreMemory", [] { return RestoreMemory(nullptr, "/tmp/r"); }, VELLUM_ACTION_NO_ENGINE},
      {"RestoreRegistry", [] { return RestoreRegistry(nullptr); }, VELLUM_ACTION_NO_ENGINE},
      {"AddTrust", [] { return AddTrust(nullptr); }, VELLUM_TRUST_UNKNOWN},
      {"RemoveTrust", [] { return RemoveTrust(nullptr); }, VELLUM_TRUST_UNKNOWN},
      {"GetSpywareData", [] { return GetSpywareData(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }, VELLUM_QUERY_OK},
      {"GetSpywareDataW", [] { return GetSpywareDataW(nullptr, nullptr, nullptr, nullptr); }, VELLUM_QUERY_OK},
      {"GetSpywareInfo", [] { return GetSpywareInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }, VELLUM_QUERY_OK},
      {"GetSpywareAutoStatus", [] { return GetSpywareAutoStatus(nullptr); }, VELLUM_QUERY_NONE},
      {"GetSpywareDiscoveryTime", [] { return GetSpywareDiscoveryTime(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }, VELLUM_QUERY_NONE},
      {"GetRIPRangeFirst", [] { return GetRIPRangeFirst(nullptr, nullptr); }, VELLUM_QUERY_NONE},
      {"GetVariantNext", [] { return GetVariantNext(nullptr, nullptr); }, VELLUM_QUERY_NONE},
      {"GetTrustedFirst", [] { return GetTrustedFirst(nullptr, nullptr); }, VELLUM_QUERY_NONE},
      {"SaveSpywareList", [] { return SaveSpywareList(nullptr); }, 1},
      {"LoadSpywareList", [] { return LoadSpywareList(nullptr); }, 1},
      {"SCommand", [] { return SCommand(nullptr, nullptr, nullptr); }, VELLUM_COMMAND_UNKNOWN},
      {"SCommand VERSION", [] { return SCommand("VERSION", nullptr, nullptr); }, VELLUM_OK},
      {"GetAutoAction", [] { return GetAutoAction(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }, VELLUM_OK},
  };
  for (const NullCase& null_case : cases) {
    EXPECT_EQ(null_case.call(), null_case.expected) << null_case.name;
  }
  // VELLUM_IDLE also rules out quieter damage: a disposed engine would answer 4 and an unloaded
  // one VELLUM_NOT_IDLE.
  EXPECT_EQ(IsIdle(), VELLUM_IDLE);  // the engine is unharmed
}

}  // namespace
}  // namespace vellum::test

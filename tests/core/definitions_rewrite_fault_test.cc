// The rewrite of "Vod.DAT" after a delta chain, stopped at each of its file
// operations in turn: as a crash (the operation and every later change fail,
// then the unsynced bytes are lost) and as a single failing operation. The
// next load must always find the old definitions (with every delta still
// there to apply) or the new ones, never none and never a mix; and after it
// the folder holds the new "Vod.DAT" and no backup or temporary file.
// Also the rewrite's own refusals: a temporary file that cannot be written
// whole, and a backup name already taken.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "definitions/definition_tables.h"
#include "definitions/definitions_loader.h"
#include "definitions/definitions_reader.h"
#include "definitions/definitions_writer.h"
#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "definitions/table_sources.h"
#include "engine/scan_engine.h"
#include "platform/platform.h"
#include "platform/testing/fault_platform.h"
#include "platform/testing/memory_platform.h"
#include "support/definitions_builder.h"
#include "vellum/build_keys.h"
#include "support/md5_entries.h"

namespace vellum {
namespace {

using platform::testing::FaultKind;
using platform::testing::FaultPlatform;
using platform::testing::MemoryPlatform;
using Lines = std::vector<std::string>;
using Fill = std::function<void(TableHandlers&)>;
using test_support::PutDefinitions;

constexpr char kFolder[] = "/data";
constexpr char kOldVersion[] = "2005.01.0123";
constexpr char kMidVersion[] = "2005.01.0124";
constexpr char kNewVersion[] = "2005.01.0125";
constexpr std::string_view kDigestA = "D41D8CD98F00B204E9800998ECF8427E";
constexpr std::string_view kDigestB = "900150983CD24FB0D6963F7D28E17F72";

std::string InFolder(std::string_view name) { return DataFilePath(kFolder, name); }
const std::string kFile = InFolder(kDefinitionsFileName);
const std::string kBackup = InFolder(kDefinitionsBackupName);
const std::string kTemporary = InFolder(kDefinitionsTemporaryName);
const std::string kDelta124 = InFolder(kMidVersion);
const std::string kDelta125 = InFolder(kNewVersion);

// The old definitions, and two deltas that change something in most tables.
void PutOldDefinitions(MemoryPlatform& platform) {
  PutDefinitions(platform, kFile, kOldVersion, "03/2005", false, [](TableHandlers& h) {
    const int32_t op = kOperationFull;
    h.OnSpywareInfo(op, 12, "Foo", "data 12", 3, "info 12");
    h.OnSpywareInfo(op, 13, "Bar", "data 13", 4, "info 13");
    h.OnSpywareInfo(op, 14, "Baz", "data 14", 5, "info 14");
    h.OnIdText(kSectionActiveX, op, 12, "Ctl.Name");
    h.OnIdText(kSectionCookies, op, 13, "abc");
    h.OnRootText(op, kRootBase + 0, "Software\\Classes\\CLSID\\{1}");
    h.OnInclusion(op, 12, "evil.exe", "100*200", "");
    h.OnText(kSectionExtensions, op, "exe");
    h.OnIdText(kSectionMd5, op, 12, kDigestA);
    h.OnRegistry(op, 13, kRootBase + 2, "Software\\X", "Run");
    h.OnText(kSectionRestrictedIps, op, "010.000.000.001");
    h.OnText(kSectionRestrictedZones, op, "ads.example");
    h.OnIdText(kSectionStartup, op, 14, "runme");
    h.OnSmallIdText(kSectionThreats, op, 1, "Adware");
  });
}

void PutDeltas(MemoryPlatform& platform) {
  PutDefinitions(platform, kDelta124, kMidVersion, "04/2005", true, [](TableHandlers& h) {
    h.OnSpywareInfo(kOperationAdd, 15, "Qux", "data 15", 6, "info 15");
    h.OnIdText(kSectionCookies, kOperationAdd, 15, "tracker");
    h.OnIdText(kSectionMd5, kOperationAdd, 15, kDigestB);
    h.OnText(kSectionRestrictedZones, kOperationRemove, "ads.example");
    h.OnText(kSectionRestrictedZones, kOperationAdd, "new.example");
    h.OnInclusion(kOperationAdd, 15, "new.exe", "7", "system32");
  });
  PutDefinitions(platform, kDelta125, kNewVersion, "05/2005", true, [](TableHandlers& h) {
    h.OnSpywareInfo(kOperationRemove, 14, "Baz", "", 0, "");
    h.OnIdText(kSectionStartup, kOperationRemove, 14, "runme");
    h.OnRootText(kOperationRemove, kRootBase + 0, "Software\\Classes\\CLSID\\{1}");
    h.OnText(kSectionRestrictedIps, kOperationAdd, "192.168.000.001");
    h.OnRegistry(kOperationAdd, 15, kRootBase + 1, "Software\\Y", "V");
    h.OnSmallIdText(kSectionThreats, kOperationAdd, 2, "Trojan");
    h.OnSmallIdText(kSectionCategories, kOperationAdd, 3, "Dialer");
  });
}

// Every list and map of a set as lines (the ids of the type-0 lists and of
// the inclusion rules only count entries, so they are left out).
std::string Line(const ItemRecord& entry) {
  std::string line;
  if (entry.Name()) line += std::string(*entry.Name());
  if (entry.KeyText()) line += " key=" + std::string(*entry.KeyText());
  if (entry.Location()) line += " @" + std::string(*entry.Location());
  if (entry.Type() != 0 && entry.Type() != 8) line += " #" + std::to_string(entry.Id());
  for (uint32_t size : entry.Sizes()) line += " size=" + std::to_string(size);
  line += " ids=" + entry.ThreatIdText();
  return line;
}

using Snapshot = std::map<std::string, Lines>;

Snapshot SnapshotOf(const DefinitionTables* tables) {
  Snapshot snapshot;
  if (tables == nullptr) return snapshot;
  ItemList md5;
  test_support::MergedMd5Entries(*tables, &md5);
  for (int i = 0; i < DefinitionTables::kListCount; ++i) {
    Lines& lines = snapshot[std::string(DefinitionTables::ListName(i))];
    const ItemList& list = i == DefinitionTables::kMd5Table ? md5 : tables->List(i);
    for (const ItemRecord& entry : list) lines.push_back(Line(entry));
  }
  for (const auto& [id, name] : tables->ThreatKindNames()) {
    snapshot["ThreatKindNames"].push_back(std::to_string(id) + " " + name);
  }
  for (const auto& [id, name] : tables->CategoryNames()) {
    snapshot["CategoryNames"].push_back(std::to_string(id) + " " + name);
  }
  return snapshot;
}

// One set of definitions as a host would meet it: version, date, tables.
struct Definitions {
  bool read = false;
  std::string version;
  std::string date;
  Snapshot tables;
};

// `path` read by a fresh reader.
Definitions ReadFile(platform::Platform& platform, const std::string& path) {
  Definitions definitions;
  DefinitionTableSets sets;
  sets.ResetTables(DefinitionTableSets::kMainSet);
  DefinitionsHeaderTexts header;
  TableHandlers handlers(sets, header);
  DefinitionsReader reader(platform);
  if (!reader.SetKey(keys::kLoadKey)) return definitions;
  reader.SetHandlers(handlers.Handlers());
  definitions.read = reader.Read(path, false);
  definitions.version = header.version;
  definitions.date = header.date;
  definitions.tables = SnapshotOf(sets.Main());
  return definitions;
}

// Runs one full load of a fresh engine over `platform` and waits
// (generously) until its worker has ended.
Definitions Load(platform::Platform& platform, int32_t* error_word = nullptr) {
  Definitions loaded;
  ScanEngine engine(platform, 3, 0);
  engine.OpenDataFolder(kFolder, keys::kLoadKey);
  EXPECT_EQ(engine.LoadDat(0, 0), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (engine.State() != kStateReady) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the load did not end; state " << engine.State();
      return loaded;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  engine.StartWorker([] {});  // joins the loader
  loaded.read = engine.GetError() == kLoadErrorNone;
  if (error_word != nullptr) *error_word = engine.GetError();
  loaded.version = engine.Header().version;
  loaded.date = engine.Header().date;
  loaded.tables = SnapshotOf(engine.Tables().Main());
  return loaded;
}

std::string Describe(const Definitions& d) {
  return d.version + " (" + d.date + ")" + (d.read ? "" : " unread");
}

bool Same(const Definitions& a, const Definitions& b) {
  return a.read == b.read && a.version == b.version && a.date == b.date &&
         a.tables == b.tables;
}

Lines FilesOf(const MemoryPlatform& platform) { return platform.Files(); }

std::string Join(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : ", ") + line;
  return text;
}

// What the interrupted rewrite must leave and the next load must find.
struct Expected {
  std::string old_file;  // "Vod.DAT" before the load
  std::string new_file;  // "Vod.DAT" after a clean load
  Definitions old_definitions;
  Definitions new_definitions;
  std::string delta124, delta125;
  int operations = 0;  // changes a clean load makes
};

Expected Reference() {
  Expected expected;
  MemoryPlatform memory;
  PutOldDefinitions(memory);
  PutDeltas(memory);
  expected.old_file = *memory.GetFile(kFile);
  expected.delta124 = *memory.GetFile(kDelta124);
  expected.delta125 = *memory.GetFile(kDelta125);
  expected.old_definitions = ReadFile(memory, kFile);
  FaultPlatform faults(memory);
  faults.Reset();
  const Definitions loaded = Load(faults);
  expected.operations = faults.Count(FaultKind::kAnyChange);
  expected.new_file = *memory.GetFile(kFile);
  expected.new_definitions = ReadFile(memory, kFile);
  // The clean load itself: the new definitions in memory and on disk.
  EXPECT_TRUE(Same(loaded, expected.new_definitions))
      << Describe(loaded) << " vs " << Describe(expected.new_definitions);
  EXPECT_EQ(memory.Files(), Lines{kFile});
  return expected;
}

// After the interrupted load, before anything recovers: the definitions
// file that the next load will take ("Vod.DAT", or the backup when it is
// missing) is the old one or the new one, whole; and while it is the old
// one, every delta is there, unchanged.
void ExpectOldOrNew(const MemoryPlatform& memory, const Expected& expected,
                    const std::string& what) {
  std::optional<std::string> effective = memory.GetFile(kFile);
  if (!effective) effective = memory.GetFile(kBackup);
  ASSERT_TRUE(effective.has_value())
      << what << ": no definitions file at all; files: " << Join(FilesOf(memory));
  const bool is_old = *effective == expected.old_file;
  const bool is_new = *effective == expected.new_file;
  ASSERT_TRUE(is_old || is_new)
      << what << ": the definitions file is neither the old nor the "
      << "new one (" << effective->size() << " bytes)";
  if (is_old) {
    EXPECT_EQ(memory.GetFile(kDelta124), expected.delta124)
        << what << ": old definitions, but delta 0124 is gone or changed";
    EXPECT_EQ(memory.GetFile(kDelta125), expected.delta125)
        << what << ": old definitions, but delta 0125 is gone or changed";
  }
}

// The next load, on the same files: the new definitions, whatever the
// interrupted load left; the folder then holds the new "Vod.DAT" (and at
// most deltas that it no longer continues), no backup, no temporary file.
void ExpectNextLoadGetsTheNewDefinitions(MemoryPlatform& memory, const Expected& expected,
                                         const std::string& what) {
  int32_t error_word = -5;
  const Definitions next = Load(memory, &error_word);
  EXPECT_EQ(error_word, kLoadErrorNone) << what;
  EXPECT_TRUE(Same(next, expected.new_definitions))
      << what << ": the next load got " << Describe(next) << ", expected "
      << Describe(expected.new_definitions)
      << (next.tables == expected.old_definitions.tables ? " (it has the old tables)"
                                                         : "");
  EXPECT_EQ(memory.GetFile(kFile), expected.new_file) << what;
  EXPECT_FALSE(memory.Exists(kBackup)) << what << "; files: " << Join(FilesOf(memory));
  EXPECT_FALSE(memory.Exists(kTemporary)) << what << "; files: " << Join(FilesOf(memory));
}

TEST(DefinitionsRewriteFault, TheReferenceLoadChangesTheDefinitions) {
  const Expected expected = Reference();
  EXPECT_TRUE(expected.old_definitions.read);
  EXPECT_EQ(expected.old_definitions.version, kOldVersion);
  EXPECT_EQ(expected.new_definitions.version, kNewVersion);
  EXPECT_EQ(expected.new_definitions.date, "05/2005");
  EXPECT_NE(expected.old_definitions.tables, expected.new_definitions.tables);
  EXPECT_NE(expected.old_file, expected.new_file);
  // The temporary file (opened, written, closed, opened, synced, closed),
  // two renames, folder syncs, the backup and the two deltas deleted.
  EXPECT_GE(expected.operations, 12);
}

TEST(DefinitionsRewriteFault, ACrashAtAnyOperationLeavesTheOldOrTheNewDefinitions) {
  const Expected expected = Reference();
  ASSERT_GT(expected.operations, 0);
  int crashed = 0;
  for (int n = 1; n <= expected.operations + 1; ++n) {
    const std::string what = "crash at change " + std::to_string(n) + " of " +
                             std::to_string(expected.operations);
    MemoryPlatform memory;
    PutOldDefinitions(memory);
    PutDeltas(memory);
    FaultPlatform faults(memory);
    faults.FailAt(FaultKind::kAnyChange, n, platform::kWriteFault, /*crash=*/true);
    Load(faults);
    const bool hit = faults.Crashed();
    EXPECT_EQ(hit, n <= expected.operations) << what;
    if (hit) ++crashed;
    memory.SimulateCrash();
    faults.Reset();
    ExpectOldOrNew(memory, expected, what);
    ExpectNextLoadGetsTheNewDefinitions(memory, expected, what);
  }
  EXPECT_EQ(crashed, expected.operations);
}

TEST(DefinitionsRewriteFault, OneFailingOperationLeavesTheOldOrTheNewDefinitions) {
  const Expected expected = Reference();
  const platform::Error errors[] = {platform::kWriteFault, platform::kAccessDenied};
  for (platform::Error error : errors) {
    for (int n = 1; n <= expected.operations + 1; ++n) {
      const std::string what = "change " + std::to_string(n) + " of " +
                               std::to_string(expected.operations) + " fails with " +
                               std::to_string(error);
      MemoryPlatform memory;
      PutOldDefinitions(memory);
      PutDeltas(memory);
      FaultPlatform faults(memory);
      faults.FailAt(FaultKind::kAnyChange, n, error, /*crash=*/false);
      int32_t error_word = -5;
      const Definitions first = Load(faults, &error_word);
      // The failure is the rewrite's alone: the load itself has merged the
      // deltas and reports success.
      EXPECT_EQ(error_word, kLoadErrorNone) << what;
      EXPECT_TRUE(Same(first, expected.new_definitions))
          << what << ": the load got " << Describe(first);
      faults.Reset();
      // With the process still there a failed rename is undone at once:
      // "Vod.DAT" itself is in place, not only its backup.
      EXPECT_TRUE(memory.Exists(kFile)) << what << "; files: " << Join(FilesOf(memory));
      ExpectOldOrNew(memory, expected, what);
      ExpectNextLoadGetsTheNewDefinitions(memory, expected, what);
    }
  }
}

// The files a stop at a given operation leaves, by the kind of operation:
// the recognisable states of the rewrite. (The order of the operations is
// the rewrite's; only the set of states a stop can leave is fixed here.)
TEST(DefinitionsRewriteFault, TheStatesACrashCanLeave) {
  const Expected expected = Reference();
  std::map<std::string, int> states;
  for (int n = 1; n <= expected.operations; ++n) {
    MemoryPlatform memory;
    PutOldDefinitions(memory);
    PutDeltas(memory);
    FaultPlatform faults(memory);
    faults.FailAt(FaultKind::kAnyChange, n, platform::kWriteFault, /*crash=*/true);
    Load(faults);
    memory.SimulateCrash();
    std::string state;
    const auto mark = [&](const std::string& path, const char* name) {
      const std::optional<std::string> bytes = memory.GetFile(path);
      if (!bytes) return;
      state += std::string(state.empty() ? "" : " ") + name;
      if (*bytes == expected.old_file) state += "=old";
      if (*bytes == expected.new_file) state += "=new";
    };
    mark(kFile, "Vod.DAT");
    mark(kBackup, "BKP");
    mark(kTemporary, "TMP");
    mark(kDelta124, "0124");
    mark(kDelta125, "0125");
    ++states[state];
  }
  Lines seen;
  for (const auto& [state, count] : states) seen.push_back(state);
  // Never a partial temporary file (it is dropped unsynced, or whole), never
  // a delta deleted beside the old file.
  for (const std::string& state : seen) {
    EXPECT_EQ(state.find("TMP") == std::string::npos ||
                  state.find("TMP=new") != std::string::npos,
              true)
        << state;
    if (state.find("Vod.DAT=old") != std::string::npos ||
        (state.find("Vod.DAT") == std::string::npos &&
         state.find("BKP=old") != std::string::npos)) {
      EXPECT_NE(state.find("0124"), std::string::npos) << state;
      EXPECT_NE(state.find("0125"), std::string::npos) << state;
    }
  }
  // The stops between the two renames and before the backup is deleted are
  // among them.
  EXPECT_EQ(states.count("BKP=old TMP=new 0124 0125"), 1u) << Join(seen);
  EXPECT_EQ(states.count("Vod.DAT=new BKP=old 0124 0125"), 1u) << Join(seen);
  EXPECT_EQ(states.count("Vod.DAT=old 0124 0125"), 1u) << Join(seen);
}

// --- the rewrite's own refusals ------------------------------------------------

TEST(DefinitionsRewrite, NothingIsRenamedWhenTheTemporaryFileCannotBeWrittenWhole) {
  const Expected expected = Reference();
  const struct {
    const char* what;
    FaultKind kind;
    int nth;
  } cases[] = {
      {"the temporary file cannot be opened", FaultKind::kOpenWrite, 1},
      {"a write fails", FaultKind::kWrite, 3},
      {"the close fails", FaultKind::kClose, 1},
      {"the sync fails", FaultKind::kSync, 1},
  };
  for (const auto& c : cases) {
    MemoryPlatform memory;
    PutOldDefinitions(memory);
    PutDeltas(memory);
    FaultPlatform faults(memory);
    faults.FailAt(c.kind, c.nth, platform::kWriteFault);
    Load(faults);
    EXPECT_EQ(faults.Count(FaultKind::kMove), 0) << c.what;
    EXPECT_EQ(memory.GetFile(kFile), expected.old_file) << c.what;
    EXPECT_EQ(FilesOf(memory), (Lines{kDelta124, kDelta125, kFile})) << c.what;
  }
}

TEST(DefinitionsRewrite, ATakenBackupNameStopsTheRewriteBeforeAnyRename) {
  // Called directly: at the start of a load the backup beside a whole
  // "Vod.DAT" would be dropped.
  MemoryPlatform memory;
  PutOldDefinitions(memory);
  memory.PutFile(kBackup, "an older backup");
  DefinitionTableSets sets;
  sets.ResetTables(DefinitionTableSets::kMainSet);
  DefinitionsHeaderTexts header{kNewVersion, "05/2005", "", ""};
  {
    TableHandlers handlers(sets, header);
    handlers.OnSpywareInfo(kOperationFull, 40, "New", "d", 1, "i");
  }
  const std::string old_file = *memory.GetFile(kFile);
  EXPECT_FALSE(RewriteDefinitions(memory, kFolder, keys::kLoadKey, *sets.Main(), header));
  EXPECT_EQ(memory.GetFile(kFile), old_file);
  EXPECT_EQ(memory.GetFile(kBackup), "an older backup");
  EXPECT_FALSE(memory.Exists(kTemporary));

  // Without it the same rewrite puts the new file in place and leaves
  // nothing beside it.
  memory.DeleteFile(kBackup);
  EXPECT_TRUE(RewriteDefinitions(memory, kFolder, keys::kLoadKey, *sets.Main(), header));
  EXPECT_EQ(memory.Files(), Lines{kFile});
  const Definitions back = ReadFile(memory, kFile);
  EXPECT_EQ(back.version, kNewVersion);
  EXPECT_EQ(back.tables.at("SpywareNameTable"), Lines{"New #40 ids="});
}

}  // namespace
}  // namespace vellum

// The definitions loader: VersionStep and the names it gives, the delta
// chain, the merge of a delta into the main set, the recovery of an
// interrupted rewrite, and the whole load on the loader thread as the host
// sees it (tables, version and date, files left in the data folder, error
// word, state, status events, trust list, cookie folders, quarantine
// cipher), over the in-memory platform and over the real file system.
//
// The fixture files are written with our own writer: whole files from a
// DefinitionTables filled through the handlers, and the malformed ones
// record by record. The same builders make the files under tests/data/loader
// that the C-interface tests copy (see DefinitionsLoaderFixtures).
#include "definitions/definitions_loader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cipher/blowfish.h"
#include "definitions/definition_tables.h"
#include "definitions/definitions_reader.h"
#include "definitions/definitions_writer.h"
#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "definitions/table_sources.h"
#include "engine/scan_engine.h"
#include "engine/scommand.h"
#include "platform/platform.h"
#include "platform/testing/memory_platform.h"
#include "support/definitions_builder.h"
#include "trust/trust_list.h"
#include "vellum/build_keys.h"
#include "support/md5_entries.h"

namespace vellum {
namespace {

using platform::testing::MemoryPlatform;
using Lines = std::vector<std::string>;
using Fill = std::function<void(TableHandlers&)>;
using test_support::PutDefinitions;
using test_support::WriteDefinitions;

// Folder that the in-memory tests use for the definitions file, the deltas and the trust file. The
// on-disk tests make their own folder and pass its path to NewEngine instead.
constexpr char kFolder[] = "/data";
// The three digests are told apart by table position as well as text: the snapshots compare lists
// in order, and kDigestC ("0CC1...") sorts ahead of kDigestA ("D41D..."), as the merged Md5Table
// in TheMergeAddsThenRemoves shows.
constexpr std::string_view kDigestA = "D41D8CD98F00B204E9800998ECF8427E";
constexpr std::string_view kDigestB = "900150983CD24FB0D6963F7D28E17F72";
constexpr std::string_view kDigestC = "0CC175B9C0F1B6A831C399E269772661";

// Pads to four digits, so 123 gives "2005.01.0123". The padding matters because VersionStep wants
// four digits at the end and answers "" for anything shorter, which would leave the chain with no
// next file to look for.
std::string Version(int sequence) {
  char text[32];
  std::snprintf(text, sizeof text, "2005.01.%04d", sequence);
  return text;
}
std::string InFolder(std::string_view name) { return DataFilePath(kFolder, name); }
const std::string kFile = InFolder(kDefinitionsFileName);

// --- building files ------------------------------------------------------------

// One record of a hand-made file.
struct RawRecord {
  // Handed unchanged to WriteRecord. The records built here use 1 for the three header records and
  // 2 for section names and section entries.
  size_t width;
  std::string bytes;
};

// A file written record by record (for files the whole-file writer cannot
// make); `cut` bytes are taken off its end.
void PutRecords(MemoryPlatform& platform, const std::string& path, bool delta,
                const std::vector<RawRecord>& records, size_t cut = 0) {
  // The file is built under a throwaway name in a separate platform, so the platform under test
  // receives just the finished bytes, already shortened when `cut` is given. The ASSERT macros
  // leave this helper but not the calling test, which runs on after a failure here although it is
  // already marked as failed.
  MemoryPlatform scratch;
  DefinitionsWriter writer(scratch);
  ASSERT_TRUE(writer.SetKey(keys::kLoadKey));
  ASSERT_TRUE(writer.Open("piece", delta));
  for (const RawRecord& record : records) {
    ASSERT_TRUE(writer.WriteRecord(record.width, record.bytes)) << record.bytes;
  }
  ASSERT_TRUE(writer.Close());
  std::string bytes = *scratch.GetFile("piece");
  // Both sides are unsigned, so a `cut` larger than the file would wrap round to a huge size in
  // the resize below. The check stops before that.
  ASSERT_LE(cut, bytes.size());
  bytes.resize(bytes.size() - cut);
  platform.PutFile(path, bytes);
}

// The plain bytes of a SpywareInfo record: operation prefix (when given),
// 2-byte id, "name|code|info|data".
std::string SpywareRecord(std::string_view operation, uint16_t id,
                          std::string_view text) {
  // An empty operation leaves the record without a prefix. The id follows with its low byte first:
  // 300 (0x012C) becomes 2C 01, and 16 becomes 10 00. The zero byte is kept because it is appended
  // as a single char, not as a C string.
  std::string bytes(operation);
  bytes += static_cast<char>(id & 0xFF);
  bytes += static_cast<char>(id >> 8);
  bytes += text;
  return bytes;
}

std::vector<RawRecord> Header(const std::string& version, const std::string& date,
                              std::string_view kind) {
  // The order is version, date, kind. The kind text decides how a file in a delta slot is treated:
  // the tests pass "DELTA" here, and OnlyADeltaFileIsApplied shows that another word is turned
  // away.
  return {{1, "Ver=" + version}, {1, "Date=" + date}, {1, std::string(kind)}};
}

// The definitions every test starts from, one or two records per section
// and the edge of each handler: a code above 255, a shared ActiveX name, a
// cookie name in lower case, an inclusion without folder, two MD5 records of
// one digest.
void FillBase(TableHandlers& h) {
  const int32_t op = kOperationFull;
  // Threats 12, 13 and 14 are the ids that the chain and merge tests follow. Other ids used below,
  // such as 5, 7 and 300, have no spyware record, and their entries are still expected in the
  // tables. Changing a record here means changing BaseSnapshot and, where a delta touches it,
  // ChainSnapshot and the merge test too.
  h.OnSpywareInfo(op, 12, "Foo", "data 12", 3, "info 12");
  h.OnSpywareInfo(op, 13, "Bar", "data 13", 300, "info 13");
  h.OnSpywareInfo(op, 14, "Baz", "data 14", 0, "");
  // Two threats name one control, so the table ends with a single entry carrying ids 12 and 13.
  // Its location joins the names those ids have in the spyware records above: "Foo,Bar".
  h.OnIdText(kSectionActiveX, op, 12, "Ctl.Name");
  h.OnIdText(kSectionActiveX, op, 13, "Ctl.Name");
  h.OnIdText(kSectionAddRemove, op, 13, "Bad Toolbar");
  h.OnIdText(kSectionClsid, op, 12, "{0000-11}");
  h.OnRootText(op, kRootBase + 0, "Software\\Classes\\CLSID\\{0000-11}");
  h.OnIdText(kSectionCookies, op, 5, "abc");
  h.OnIdText(kSectionCookies, op, 6, "gone");
  h.OnIdText(kSectionDoNotUnregister, op, 14, kDigestB);
  // "100*200" is a list of two sizes, and the folder text is expected back in upper case. The
  // second rule has the same file name with neither sizes nor folder, so it stays a separate entry
  // under the placeholder folder ZZZZZ.
  h.OnInclusion(op, 12, "evil.exe", "100*200", "system32");
  h.OnInclusion(op, 13, "evil.exe", "", "");
  // Given in upper case on purpose: the table is expected to hold "exe", and the lookup in the
  // full load test asks for the lower-case form.
  h.OnText(kSectionExtensions, op, "EXE");
  // The second record of the digest joins the first: one entry with its own id 7 and threat ids 7
  // and 9. FillDelta125 later removes it by naming id 7 alone.
  h.OnIdText(kSectionMd5, op, 7, kDigestA);
  h.OnIdText(kSectionMd5, op, 9, kDigestA);
  // The handler's root, path and value become one key joined by bars, "80000002|Software\\X|Run"
  // in source form. RegistryThreats is asked with exactly that text.
  h.OnRegistry(op, 300, kRootBase + 2, "Software\\X", "Run");
  h.OnText(kSectionRestrictedIps, op, "010.000.000.001");
  h.OnText(kSectionRestrictedZones, op, "ads.example");
  h.OnIdText(kSectionStartup, op, 13, "runme");
  h.OnSmallIdText(kSectionThreats, op, 1, "Adware");
  h.OnSmallIdText(kSectionCategories, op, 5, "Spyware");
}

// The two deltas of the chain: 0124 adds threat 15 and a cookie, swaps a
// zone and adds a threat kind; 0125 removes threat 14, adds an extension,
// swaps a digest, adds a category and removes a threat kind.
void FillDelta124(TableHandlers& h) {
  h.OnSpywareInfo(kOperationAdd, 15, "Qux", "data 15", 1, "info 15");
  h.OnIdText(kSectionCookies, kOperationAdd, 15, "tracker");
  // The removed zone is the one from FillBase and the added one is new, so a merge that skips
  // either operation leaves the wrong zone or two zones.
  h.OnText(kSectionRestrictedZones, kOperationRemove, "ads.example");
  h.OnText(kSectionRestrictedZones, kOperationAdd, "new.example");
  h.OnSmallIdText(kSectionThreats, kOperationAdd, 2, "Trojan");
}
void FillDelta125(TableHandlers& h) {
  // Removing the threat takes its row out of the name, data and info tables alike, although the
  // data and info texts given here are empty and do not match the stored ones.
  h.OnSpywareInfo(kOperationRemove, 14, "Baz", "", 0, "");
  h.OnText(kSectionExtensions, kOperationAdd, "DLL");
  h.OnIdText(kSectionMd5, kOperationAdd, 15, kDigestC);
  // The entry in the main set holds ids 7 and 9, yet this one removal drops the whole digest:
  // ChainSnapshot expects just kDigestC. Removal does not merely take id 7 out of the id list.
  h.OnIdText(kSectionMd5, kOperationRemove, 7, kDigestA);
  h.OnSmallIdText(kSectionCategories, kOperationAdd, 6, "Dialer");
  h.OnSmallIdText(kSectionThreats, kOperationRemove, 1, "Adware");
}

// The version parameter lets a test start from a name that is not a plain file name; the tables
// stay the same, so BaseSnapshot still describes the result.
void PutBase(MemoryPlatform& platform, const std::string& version = Version(123)) {
  PutDefinitions(platform, kFile, version, "03/2005", false, FillBase);
}
void PutDelta124(MemoryPlatform& platform) {
  // A delta's file name is the version it leads to, with no extension, and its header must repeat
  // that version. The loader finds it by stepping the current version, so 0123 leads to this file.
  PutDefinitions(platform, InFolder(Version(124)), Version(124), "04/2005", true,
                 FillDelta124);
}
void PutDelta125(MemoryPlatform& platform) {
  PutDefinitions(platform, InFolder(Version(125)), Version(125), "05/2005", true,
                 FillDelta125);
}

// --- looking at tables -----------------------------------------------------------

// One entry as a line: its name, key text ("key="), location ("@"), id
// ("#", where it is a definition id: not in the type-0 lists and the
// inclusion rules, whose ids only count entries), sizes and threat ids.
std::string Line(const ItemRecord& entry) {
  // The parts come in a fixed order, which the expected texts rely on. The inclusion rule for
  // threat 12, for instance, becomes "EVIL.EXE @SYSTEM32 sizes=100*200 ids=12". Absent parts leave
  // no gap, because the separator is added just before a further part.
  std::string line;
  const auto part = [&line](const std::string& text) {
    if (!line.empty()) line += ' ';
    line += text;
  };
  if (entry.Name()) part(std::string(*entry.Name()));
  if (entry.KeyText()) part("key=" + std::string(*entry.KeyText()));
  if (entry.Location()) part("@" + std::string(*entry.Location()));
  // Showing the counting ids would tie the snapshots to the order in which entries were created.
  // The one test that needs such an id, to tell two equal addresses apart, reads it from the
  // record directly.
  if (entry.Type() != 0 && entry.Type() != 8 && entry.Id() != 0) {
    part("#" + std::to_string(entry.Id()));
  }
  if (!entry.Sizes().empty()) {
    std::string sizes;
    for (uint32_t size : entry.Sizes())
      sizes += (sizes.empty() ? "" : "*") + std::to_string(size);
    part("sizes=" + sizes);
  }
  if (!entry.ThreatIds().empty()) part("ids=" + entry.ThreatIdText());
  return line;
}

Lines LinesOf(const ItemList& list) {
  Lines lines;
  // Entries are taken in list order and not sorted here, so comparing the lines also checks the
  // order the table keeps.
  for (const ItemRecord& entry : list) lines.push_back(Line(entry));
  return lines;
}

Lines LinesOf(const DefinitionTables::NameMap& map) {
  Lines lines;
  for (const auto& [id, name] : map) lines.push_back(std::to_string(id) + " " + name);
  return lines;
}

// Every list and map of a set by its name ("ThreatKindNames" and
// "CategoryNames" for the maps).
using Snapshot = std::map<std::string, Lines>;

// The MD5 entries of the flat digest table and of the list together.
Lines Md5LinesOf(const DefinitionTables& tables) {
  // A digest may sit in the flat table or in the list. Joining the two first keeps the expected
  // lines independent of where an entry is stored.
  ItemList merged;
  test_support::MergedMd5Entries(tables, &merged);
  return LinesOf(merged);
}

Snapshot SnapshotOf(const DefinitionTables& tables) {
  Snapshot snapshot;
  // Empty lists get a key too, with no lines, so a table that should have been emptied is compared
  // like the others. The two name maps are no part of the list count and are added by hand under
  // their own keys.
  for (int i = 0; i < DefinitionTables::kListCount; ++i) {
    snapshot[std::string(DefinitionTables::ListName(i))] =
        i == DefinitionTables::kMd5Table ? Md5LinesOf(tables) : LinesOf(tables.List(i));
  }
  snapshot["ThreatKindNames"] = LinesOf(tables.ThreatKindNames());
  snapshot["CategoryNames"] = LinesOf(tables.CategoryNames());
  return snapshot;
}

void ExpectSnapshot(const Snapshot& got, const Snapshot& expected,
                    const std::string& what) {
  // With equal sizes and each expected name found below, the two snapshots must have the same set
  // of tables. A list added to DefinitionTables therefore fails here until the expected snapshots
  // name it.
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (const auto& [table, lines] : expected) {
    // Checked before the lookup because at() throws on a missing key. Being fatal, it ends this
    // helper, not the test that called it.
    ASSERT_EQ(got.count(table), 1u) << what << ": " << table;
    EXPECT_EQ(got.at(table), lines) << what << ": " << table;
  }
}

// What reading `path` with a fresh reader gives: the main set and the
// header texts.
struct ReadBack {
  // Stays false when the key is refused or the read fails. Callers look at it before trusting the
  // tables, which are filled from the main set even when Read returns false.
  bool read = false;
  Snapshot tables;
  DefinitionsHeaderTexts header;
};

ReadBack ReadFile(platform::Platform& platform, const std::string& path) {
  ReadBack back;
  DefinitionTableSets sets;
  // Creates the empty main set that the handlers fill and that Main() is dereferenced for at the
  // end.
  sets.ResetTables(DefinitionTableSets::kMainSet);
  // The header texts go straight into the result, and the records go into `sets`. The handlers
  // object is declared before the reader that calls into it, so it is destroyed after the reader.
  TableHandlers handlers(sets, back.header);
  DefinitionsReader reader(platform);
  if (!reader.SetKey(keys::kLoadKey)) return back;
  reader.SetHandlers(handlers.Handlers());
  back.read = reader.Read(path, false);
  back.tables = SnapshotOf(*sets.Main());
  return back;
}

// --- running the engine -----------------------------------------------------------

// The status codes the engines raised, in order.
class Statuses {
 public:
  // The callback has no context argument, so the codes go into one list shared by the whole
  // process, whichever engine raised them. The load runs on a worker thread while the test reads
  // from its own, hence the lock. The value is copied at once, not the pointer.
  static void Record(int32_t* code) {
    std::lock_guard<std::mutex> guard(Mutex());
    Codes().push_back(*code);
  }
  static std::vector<int32_t> Seen() {
    std::lock_guard<std::mutex> guard(Mutex());
    // The copy is made while the lock is still held, so the caller gets a consistent list that a
    // later event cannot change.
    return Codes();
  }
  // Called by the fixture before each of its tests, and again inside loops that run several loads
  // in one test. Without that second call the events of one row would be counted in the next.
  static void Clear() {
    std::lock_guard<std::mutex> guard(Mutex());
    Codes().clear();
  }

 private:
  static std::mutex& Mutex() {
    // A static inside a function is created on first use, and the language makes that creation
    // thread-safe, so the first event may arrive on the worker thread.
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<int32_t>& Codes() {
    static std::vector<int32_t> codes;
    return codes;
  }
};

// An engine over `platform` for `folder`, reporting to Statuses.
std::unique_ptr<ScanEngine> NewEngine(platform::Platform& platform,
                                      const std::string& folder = kFolder) {
  // The engine works on the caller's platform and not on a copy. Tests declare the platform first
  // so that it is destroyed after the engine.
  auto engine = std::make_unique<ScanEngine>(platform, 3, 0);
  engine->OpenDataFolder(folder.c_str(), keys::kLoadKey);
  // Registered before a load is started, so that the start event is recorded as well.
  engine->RegisterStatusEvent(&Statuses::Record);
  return engine;
}

// Starts a load and waits (generously) until its worker has ended.
::testing::AssertionResult RunLoad(ScanEngine& engine, int32_t mode,
                                   int32_t cookie_flag) {
  // A nonzero answer means that no load was started, so there is nothing to wait for. Tests that
  // load again on the same engine call UnloadDat first.
  if (const int32_t started = engine.LoadDat(mode, cookie_flag); started != 0) {
    return ::testing::AssertionFailure() << "LoadDat gave " << started;
  }
  // The steady clock does not jump with the system time. The limit turns a load that hangs into a
  // failed assertion that names the state, instead of a test run that never ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (engine.State() != kStateReady) {
    if (std::chrono::steady_clock::now() > deadline) {
      return ::testing::AssertionFailure()
             << "the load did not end; state " << engine.State();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The worker sets state 3 just before its last status event; starting the
  // next worker joins it first, so every event of the load has been raised.
  engine.StartWorker([] {});
  return ::testing::AssertionSuccess();
}

std::string Command(ScanEngine& engine, const char* command) {
  // Starting from -1 shows whether the command wrote a length at all, since an empty answer must
  // give 0.
  int32_t length = -1;
  // Room for a version such as "2005.01.0123", 12 characters and the ending zero. Zero-filled, so
  // a command that writes nothing reads back as an empty string.
  char buffer[14] = {};
  EXPECT_EQ(SCommand(&engine, command, &length, buffer), 0) << command;
  EXPECT_EQ(length, static_cast<int32_t>(std::strlen(buffer))) << command;
  return buffer;
}

Snapshot MainOf(const ScanEngine& engine) {
  const DefinitionTables* main = engine.Tables().Main();
  // With no main set the result is an empty snapshot, which fails the size check in ExpectSnapshot
  // instead of crashing on a null pointer.
  return main != nullptr ? SnapshotOf(*main) : Snapshot{};
}

Lines FilesOf(const MemoryPlatform& platform) {
  Lines names;
  // The names are full paths in the order the platform lists them. Tests with several files sort
  // their expected list before comparing and so depend on that order being sorted.
  for (const std::string& path : platform.Files()) names.push_back(path);
  return names;
}

// The definitions after a full load of FillBase.
Snapshot BaseSnapshot() {
  // The texts show what the handlers make of the input: cookie names and inclusion rules in upper
  // case, extensions in lower case, a missing folder as ZZZZZ, and registry roots written in
  // hexadecimal before a bar, so kRootBase + 2 gives 80000002. Threat 14 has code 0 and no info
  // text, hence "0|" with nothing after the bar.
  return {
      {"SpywareNameTable", {"Foo #12", "Bar #13", "Baz #14"}},
      {"SpywareDataTable",
       {"data 12 #12 ids=12", "data 13 #13 ids=13", "data 14 #14 ids=14"}},
      // The code is kept modulo 256: 300 → 44.
      {"SpywareInfoTable", {"3|info 12 #12", "44|info 13 #13", "0| #14"}},
      {"ActiveXTable", {"Ctl.Name @Foo,Bar #12 ids=12,13"}},
      {"AddRemoveTable", {"Bad Toolbar #13 ids=13"}},
      {"ClsidTable", {"key={0000-11} #12 ids=12"}},
      {"ClsidKeyTable", {"80000000|Software\\Classes\\CLSID\\{0000-11}"}},
      {"CookieTable", {"ABC #5", "GONE #6"}},
      {"DoNotUnregisterTable", {"key=" + std::string(kDigestB) + " #14 ids=14"}},
      {"InclusionTable",
       {"EVIL.EXE @SYSTEM32 sizes=100*200 ids=12", "EVIL.EXE @ZZZZZ ids=13"}},
      {"ExtensionTable", {"exe"}},
      {"Md5Table", {"key=" + std::string(kDigestA) + " #7 ids=7,9"}},
      {"RegistryTable", {"key=80000002|Software\\X|Run #300 ids=300"}},
      {"RestrictedIpTable", {"010.000.000.001"}},
      {"RestrictedZoneTable", {"ads.example"}},
      {"StartupTable", {"key=runme #13 ids=13"}},
      {"ThreatKindNames", {"1 Adware"}},
      {"CategoryNames", {"5 Spyware"}},
  };
}

// FillBase after the chain 0124, 0125.
Snapshot ChainSnapshot() {
  // Tables that neither delta touches keep their base lines. The ones replaced below are written
  // out in full, so an entry that should have gone is noticed as well as one that should have
  // come.
  Snapshot snapshot = BaseSnapshot();
  snapshot["SpywareNameTable"] = {"Foo #12", "Bar #13", "Qux #15"};
  snapshot["SpywareDataTable"] = {"data 12 #12 ids=12", "data 13 #13 ids=13",
                                  "data 15 #15 ids=15"};
  snapshot["SpywareInfoTable"] = {"3|info 12 #12", "44|info 13 #13", "1|info 15 #15"};
  snapshot["CookieTable"] = {"ABC #5", "GONE #6", "TRACKER #15"};
  snapshot["ExtensionTable"] = {"dll", "exe"};
  // The digest from the base is gone with both its ids, although the delta named just id 7.
  snapshot["Md5Table"] = {"key=" + std::string(kDigestC) + " #15 ids=15"};
  snapshot["RestrictedZoneTable"] = {"new.example"};
  // 0124 added kind 2 and 0125 removed kind 1, so this one line needs both deltas to have been
  // merged.
  snapshot["ThreatKindNames"] = {"2 Trojan"};
  snapshot["CategoryNames"] = {"5 Spyware", "6 Dialer"};
  return snapshot;
}

class DefinitionsLoader : public ::testing::Test {
 protected:
  // The list of codes outlives a test, so it has to be emptied here. The platform needs no such
  // step: the framework builds a new fixture object, and with it an empty platform, for each test.
  void SetUp() override { Statuses::Clear(); }
  MemoryPlatform platform_;
};

// --- VersionStep and file names -------------------------------------------------------

TEST(VersionStep, StepsTheLastFourDigits) {
  // The last four characters must be digits; the step is added to that number and the text before
  // it is kept. For "a0123b0009" just 0009 changes, giving "a0123b0010". Anything else yields "",
  // which callers treat as no version. "v+123" and "v 123" are in the table because common number
  // parsers accept a sign or a leading space, and this rule does not.
  const struct {
    const char* text;
    int n;
    const char* expected;
  } cases[] = {
      {"2005.01.0123", 1, "2005.01.0124"},
      {"2005.01.0123", -1, "2005.01.0122"},
      {"x9999", 1, "x10000"},  // the number grows a digit
      {"0001", -1, "0000"},    // four digits and nothing before them
      {"v0123", 2, "v0125"},
      {"v0000", -1, "v-001"},  // "%04d" of -1
      {"a0123b0009", 1, "a0123b0010"},
      {"123", 1, ""},  // too short
      {"", 1, ""},
      {"v01a3", 1, ""},  // not four digits at the end
      {"v+123", 1, ""},
      {"v 123", 1, ""},
      {"2005.01.012x", 1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VersionStep(c.text, c.n), c.expected) << "\"" << c.text << "\" + " << c.n;
  }
}

TEST(DefinitionsLoaderNames, PlainFileNames) {
  // The rule covers both kinds of slash, a colon, the empty name and two dots in a row wherever
  // they stand, so even "a..b0124" is refused. "-001" is accepted: a minus sign, which stepping
  // below zero can produce, is no obstacle.
  const struct {
    const char* name;
    bool plain;
  } cases[] = {
      {"2005.01.0124", true}, {"v0124", true},
      {"-001", true},         {"", false},
      {".", false},           {"..", false},
      {"a/b.0124", false},    {"a\\b.0124", false},
      {"C:0124", false},      {"..0124", false},
      {"a..b0124", false},    {"../x0124", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPlainFileName(c.name), c.plain) << "\"" << c.name << "\"";
  }
}

TEST(DefinitionsLoaderNames, DeletingAppliedDeltasGoesBackUntilADeletionFails) {
  // Deletion starts with the given version and steps back by one. In the first row 0125 and 0124
  // go, 0123 is not there, and so 0122 is never reached. In the second row the very first file is
  // missing, so 0123 survives. The last three rows have files at the exact paths, and they stay
  // because the version is not a plain file name.
  const struct {
    const char* what;
    std::string version;
    Lines present;
    Lines left;
  } cases[] = {
      {"newest first, stopping at the first gap",
       "v0125",
       {"v0122", "v0124", "v0125"},
       {"v0122"}},
      {"nothing to delete", "v0125", {"v0123"}, {"v0123"}},
      {"a version that names a sub-folder",
       "a/b.0125",
       {"a/b.0124", "a/b.0125"},
       {"a/b.0124", "a/b.0125"}},
      {"a version that climbs out", "../x0125", {"../x0125"}, {"../x0125"}},
      {"a version with a drive colon", "C:0125", {"C:0125"}, {"C:0125"}},
  };
  for (const auto& c : cases) {
    MemoryPlatform platform;
    // The content is irrelevant: deletion goes by name and does not read the file first.
    for (const std::string& name : c.present) platform.PutFile(InFolder(name), "x");
    DeleteAppliedDeltas(platform, kFolder, c.version);
    Lines left;
    for (const std::string& name : c.present) {
      // Collected in the order of `present`, so the result compares directly with the `left`
      // column without sorting.
      if (platform.Exists(InFolder(name))) left.push_back(name);
    }
    EXPECT_EQ(left, c.left) << c.what;
  }
}

// --- recovery of an interrupted rewrite ------------------------------------------

TEST(DefinitionsLoaderRecovery, TheBackupComesBackOnlyWhenTheFileIsMissing) {
  const std::string backup = InFolder(kDefinitionsBackupName);
  // The four rows are the combinations of file present or missing with backup present or missing;
  // nullopt stands for a missing file. The backup is used when the file is gone and thrown away
  // when the file is there, so in no row does a backup remain afterwards.
  const struct {
    const char* what;
    std::optional<std::string> file, backup;
    std::optional<std::string> file_after, backup_after;
  } cases[] = {
      {"stopped between the renames", std::nullopt, "old", "old", std::nullopt},
      {"stopped before the backup was deleted", "new", "old", "new", std::nullopt},
      {"no backup", "new", std::nullopt, "new", std::nullopt},
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    MemoryPlatform platform;
    // Makes the folder exist in the row that plants neither file as well.
    platform.MakeFolder(kFolder);
    if (c.file) platform.PutFile(kFile, *c.file);
    if (c.backup) platform.PutFile(backup, *c.backup);
    RecoverDefinitionsFile(platform, kFolder);
    EXPECT_EQ(platform.GetFile(kFile), c.file_after) << c.what;
    EXPECT_EQ(platform.GetFile(backup), c.backup_after) << c.what;
  }
}

TEST_F(DefinitionsLoader, ALoadPutsTheBackupBackFirst) {
  PutBase(platform_);
  const std::string bytes = *platform_.GetFile(kFile);
  // Together with the deletion that follows, this leaves the folder as a stop between the two
  // renames would: the definitions exist under the backup name alone. Had the recovery not come
  // before the read, the load would end with kLoadErrorRead.
  platform_.PutFile(InFolder(kDefinitionsBackupName), bytes);
  platform_.DeleteFile(kFile);
  auto engine = NewEngine(platform_);
  ASSERT_TRUE(RunLoad(*engine, 0, 0));
  EXPECT_EQ(engine->GetError(), kLoadErrorNone);
  EXPECT_EQ(engine->Header().version, Version(123));
  ExpectSnapshot(MainOf(*engine), BaseSnapshot(), "loaded from the backup");
  // The backup was moved and not copied, so a single file remains, with its old bytes.
  EXPECT_EQ(FilesOf(platform_), Lines{kFile});
  EXPECT_EQ(platform_.GetFile(kFile), bytes);
}

// --- the full load --------------------------------------------------------------------

TEST_F(DefinitionsLoader, AFullLoadFillsEveryTable) {
  PutBase(platform_);
  // Kept from before the load, to show at the end that a load without deltas does not rewrite the
  // file, not even with equal tables in another byte layout.
  const std::string bytes = *platform_.GetFile(kFile);
  auto engine = NewEngine(platform_);
  EXPECT_EQ(engine->GetError(), 0);
  ASSERT_TRUE(RunLoad(*engine, 0, 0));

  EXPECT_EQ(engine->State(), kStateReady);
  EXPECT_EQ(engine->GetError(), kLoadErrorNone);
  EXPECT_EQ(Statuses::Seen(), (std::vector<int32_t>{kStatusLoadStarted, kStatusEnded}));
  ExpectSnapshot(MainOf(*engine), BaseSnapshot(), "full load");
  // The lookups the scanners make see the same entries.
  const DefinitionTables& main = *engine->Tables().Main();
  EXPECT_EQ(main.ThreatName(13), "Bar");
  EXPECT_EQ(main.ThreatInfo(13), "44|info 13");
  EXPECT_TRUE(main.ExtensionListed("exe"));
  ThreatIdSet digest_threats;
  // Asks the digest lookup itself, not the joined list of the snapshot. The two records of
  // FillBase must come back as one set of two threats.
  ASSERT_TRUE(main.DigestThreats(kDigestA, &digest_threats));
  EXPECT_EQ(digest_threats.size(), 2u);
  EXPECT_NE(main.RegistryThreats("80000002|Software\\X|Run"), nullptr);
  EXPECT_NE(main.Cookie("ABC"), nullptr);
  // The rule without a folder is reached through kNoFolder; the one for SYSTEM32 has a folder of
  // its own.
  EXPECT_FALSE(main.InclusionRules("EVIL.EXE", DefinitionTables::kNoFolder).empty());
  EXPECT_EQ(main.CategoryName(5), "Spyware");

  EXPECT_EQ(engine->Header().version, Version(123));
  EXPECT_EQ(engine->Header().date, "03/2005");
  EXPECT_EQ(Command(*engine, "DEFVERSION"), Version(123));
  EXPECT_EQ(Command(*engine, "DEFDATE"), "03/2005");
  // Nothing was applied: the file is as it was and nothing else appeared.
  EXPECT_EQ(FilesOf(platform_), Lines{kFile});
  EXPECT_EQ(platform_.GetFile(kFile), bytes);
}

TEST_F(DefinitionsLoader, HeaderOnlyModeChangesOnlyTheVersionAndDate) {
  // Mode 99 reads the header and stops. The `error`, `version` and `date` columns are the outcome:
  // a readable header replaces both texts, and a failure leaves the earlier ones in place.
  const struct {
    const char* what;
    std::function<void(MemoryPlatform&)> setup;
    int32_t error;
    const char* version;
    const char* date;
  } cases[] = {
      {"a whole file", [](MemoryPlatform& p) { PutBase(p); }, kLoadErrorNone,
       "2005.01.0123", "03/2005"},
      {"no file", [](MemoryPlatform&) {}, kLoadErrorRead, "before", "before date"},
      // The version record is read, the kind record is not: nothing is taken.
      {"a file cut in its header",
       [](MemoryPlatform& p) {
         PutBase(p);
         p.PutFile(kFile, p.GetFile(kFile)->substr(0, 20));
       },
       kLoadErrorRead, "before", "before date"},
  };
  for (const auto& c : cases) {
    Statuses::Clear();
    MemoryPlatform platform;
    platform.MakeFolder(kFolder);
    c.setup(platform);
    // The delta and the trust file below are bait. If this mode went on to the later steps of a
    // load, a delta would be applied or deleted, or a trust list would appear.
    PutDelta124(platform);
    // One trusted id, 13, in four bytes with the low byte first. The length is passed explicitly
    // because the text holds zero bytes, at which the plain string constructor would stop.
    platform.PutFile(InFolder(TrustList::kFileName), std::string("\x0D\0\0\0", 4));
    const Lines files = FilesOf(platform);
    const std::optional<std::string> bytes = platform.GetFile(kFile);

    auto engine = NewEngine(platform);
    // What the engine held before: one zone and its texts.
    engine->Tables().ResetTables(DefinitionTableSets::kMainSet);
    DefinitionsHeaderTexts scratch;
    // The handlers are given a scratch header, so that filling the table does not touch the
    // engine's own header texts, which are set just below.
    TableHandlers(engine->Tables(), scratch)
        .OnText(kSectionRestrictedZones, kOperationFull, "before.example");
    // In order: version, date, saved version, saved date. The distinct texts show which of them
    // the load replaced.
    engine->Header() = {"before", "before date", "saved", "saved date"};
    const Snapshot before = MainOf(*engine);

    // The cookie flag is set although mode 99 builds no folder list, so the null check on
    // CookieFolders below shows that the mode decides.
    ASSERT_TRUE(RunLoad(*engine, 99, 1)) << c.what;
    EXPECT_EQ(engine->State(), kStateReady) << c.what;
    EXPECT_EQ(engine->GetError(), c.error) << c.what;
    // This mode raises no end event, even when it succeeds.
    EXPECT_EQ(Statuses::Seen(), std::vector<int32_t>{kStatusLoadStarted}) << c.what;
    EXPECT_EQ(engine->Header().version, c.version) << c.what;
    EXPECT_EQ(engine->Header().date, c.date) << c.what;
    EXPECT_EQ(engine->Header().saved_version, "saved") << c.what;
    ExpectSnapshot(MainOf(*engine), before, c.what);
    EXPECT_EQ(engine->Tables().Additions(), nullptr) << c.what;
    EXPECT_EQ(engine->TrustList(), nullptr) << c.what;
    EXPECT_EQ(engine->CookieFolders(), nullptr) << c.what;
    EXPECT_EQ(engine->QuarantineCipher(), nullptr) << c.what;
    // The delta is neither applied nor deleted.
    EXPECT_EQ(FilesOf(platform), files) << c.what;
    EXPECT_EQ(platform.GetFile(kFile), bytes) << c.what;
  }
}

// --- the delta chain
// --------------------------------------------------------------------

TEST_F(DefinitionsLoader, TheDeltaChainIsAppliedWrittenBackAndDeleted) {
  PutBase(platform_);
  PutDelta124(platform_);
  PutDelta125(platform_);
  // The three files form the chain 0123, 0124, 0125. No 0126 exists, and that is where the search
  // ends.
  auto engine = NewEngine(platform_);
  ASSERT_TRUE(RunLoad(*engine, 0, 0));

  EXPECT_EQ(engine->GetError(), kLoadErrorNone);
  // One start and one end for the whole load; applying two deltas and rewriting the file raise no
  // events of their own.
  EXPECT_EQ(Statuses::Seen(), (std::vector<int32_t>{kStatusLoadStarted, kStatusEnded}));
  EXPECT_EQ(engine->Header().version, Version(125));
  EXPECT_EQ(engine->Header().date, "05/2005");
  EXPECT_EQ(Command(*engine, "DEFVERSION"), Version(125));
  EXPECT_EQ(Command(*engine, "DEFDATE"), "05/2005");
  ExpectSnapshot(MainOf(*engine), ChainSnapshot(), "after the chain");
  EXPECT_EQ(engine->Tables().Additions(), nullptr);  // released after the merge
  EXPECT_EQ(engine->Tables().Removals(), nullptr);

  // Only the new file is left: no deltas, no backup, no temporary file.
  EXPECT_EQ(FilesOf(platform_), Lines{kFile});
  // Read with a separate reader rather than taken from the engine, which shows that the merged set
  // was really written and not just held in memory.
  const ReadBack back = ReadFile(platform_, kFile);
  ASSERT_TRUE(back.read);
  EXPECT_EQ(back.header.version, Version(125));
  EXPECT_EQ(back.header.date, "05/2005");
  ExpectSnapshot(back.tables, ChainSnapshot(), "the new file read back");

  // A later load finds nothing to apply and leaves the file alone.
  const std::string bytes = *platform_.GetFile(kFile);
  auto again = NewEngine(platform_);
  ASSERT_TRUE(RunLoad(*again, 0, 0));
  EXPECT_EQ(again->Header().version, Version(125));
  ExpectSnapshot(MainOf(*again), ChainSnapshot(), "loaded again");
  EXPECT_EQ(platform_.GetFile(kFile), bytes);
}

TEST_F(DefinitionsLoader, WhereTheChainStopsAndWhatIsKept) {
  const std::string d124 = InFolder(Version(124));
  const std::string d125 = InFolder(Version(125));
  // A delta file in the slot of 0124 or 0125 whose header names another
  // version, or says it is a full file.
  const auto misnamed = [](const std::string& path) {
    // The path is captured by value because the inner function is stored in the table and runs
    // after this builder has returned.
    return [path](MemoryPlatform& p) {
      // The file is a genuine delta; just its header version differs from its name. Its records
      // would remove threat 14, so the check that "Baz" is still there detects a merge that should
      // not have happened.
      PutDefinitions(p, path, "2005.01.0999", "bad date", true, FillDelta125);
    };
  };
  const auto full = [](const std::string& path) {
    return [path](MemoryPlatform& p) {
      // Threat 77 occurs in no other file of this test, so finding it in the main set would mean
      // that the full file was taken in.
      PutDefinitions(p, path, "2005.01.0777", "full date", false, [](TableHandlers& h) {
        h.OnSpywareInfo(kOperationFull, 77, "Full", "d", 1, "i");
      });
    };
  };
  const auto d124_whole = [](MemoryPlatform& p) { PutDelta124(p); };
  const auto nothing = [](MemoryPlatform&) {};
  // The chain goes strictly one version at a time. In the first row it looks for 0124, finds none
  // and stops, so 0125 stays unread although it is whole. Files that ended the chain remain in the
  // folder, and the version is that of the last delta merged.
  const struct {
    const char* what;
    std::function<void(MemoryPlatform&)> slot124, slot125;
    std::string version, date;
    bool base_unchanged;  // "Vod.DAT" keeps its bytes
    Lines left;           // the deltas still there
  } cases[] = {
      {"only 0125: nothing applied",
       nothing,
       [](MemoryPlatform& p) { PutDelta125(p); },
       Version(123),
       "03/2005",
       true,
       {d125}},
      {"0124 names another version",
       misnamed(d124),
       [](MemoryPlatform& p) { PutDelta125(p); },
       Version(123),
       "03/2005",
       true,
       {d124, d125}},
      {"0124 is a full file", full(d124), nothing, Version(123), "03/2005", true, {d124}},
      {"0124 applied, 0125 names another version",
       d124_whole,
       misnamed(d125),
       Version(124),
       "04/2005",
       false,
       {d125}},
      {"0124 applied, 0125 is a full file",
       d124_whole,
       full(d125),
       Version(124),
       "04/2005",
       false,
       {d125}},
  };
  for (const auto& c : cases) {
    MemoryPlatform platform;
    PutBase(platform);
    c.slot124(platform);
    c.slot125(platform);
    const std::string bytes = *platform.GetFile(kFile);
    auto engine = NewEngine(platform);
    ASSERT_TRUE(RunLoad(*engine, 0, 0)) << c.what;

    EXPECT_EQ(engine->GetError(), kLoadErrorNone) << c.what;
    EXPECT_EQ(engine->Header().version, c.version) << c.what;
    EXPECT_EQ(engine->Header().date, c.date) << c.what;
    const DefinitionTables& main = *engine->Tables().Main();
    // Nothing of a file that ended the chain reaches the tables.
    EXPECT_FALSE(main.ThreatName(77).has_value()) << c.what;
    EXPECT_EQ(main.ThreatName(14), "Baz") << c.what;
    // Threat 15 comes from 0124 alone, so its presence has to agree with the version the load
    // reports.
    EXPECT_EQ(main.ThreatName(15).has_value(), c.version == Version(124)) << c.what;
    EXPECT_EQ(platform.GetFile(kFile) == bytes, c.base_unchanged) << c.what;
    Lines expected_files = c.left;
    expected_files.push_back(kFile);
    // FilesOf lists full paths in sorted order, and "/data/2005..." comes before "/data/Vod.DAT",
    // so the appended name may have to move.
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(FilesOf(platform), expected_files) << c.what;
    if (!c.base_unchanged) {
      const ReadBack back = ReadFile(platform, kFile);
      EXPECT_EQ(back.header.version, c.version) << c.what;
      EXPECT_EQ(back.header.date, c.date) << c.what;
    }
  }
}

TEST_F(DefinitionsLoader, ADeltaCutInItsBody) {
  // A delta of 0124 or 0125 whose second SpywareInfo record is cut short by
  // the end of the file: nothing of it is merged, not even threat 16 before
  // the cut, and it stays for a later load.
  const auto cut_delta = [](MemoryPlatform& p, int sequence) {
    // The header is whole and names the right version, so the file is accepted as the next delta
    // and fails later, while its records are being read. Its date, "cut date", must not show up in
    // the result.
    std::vector<RawRecord> records = Header(Version(sequence), "cut date", "DELTA");
    records.push_back({2, "~~[SpywareInfo]"});
    records.push_back({2, SpywareRecord("+", 16, "Sixteen|1|info|data")});
    records.push_back({2, SpywareRecord("+", 17, "Seventeen|1|info|data")});
    // The three missing bytes come off the end of the record for threat 17, the last one written.
    // The record for 16 before it is complete, which is what makes the check on 16 meaningful.
    PutRecords(p, InFolder(Version(sequence)), true, records, 3);
  };
  const struct {
    const char* what;
    bool whole_124;  // 0124 is whole and the cut file is 0125
    std::string version, date;
    Lines left;
  } cases[] = {
      {"after an applied delta", true, Version(124), "04/2005", {InFolder(Version(125))}},
      {"with no delta applied before",
       false,
       Version(123),
       "03/2005",
       {InFolder(Version(124))}},
  };
  for (const auto& c : cases) {
    MemoryPlatform platform;
    PutBase(platform);
    if (c.whole_124) PutDelta124(platform);
    // The cut file takes the slot after the last whole one: 0125 behind an applied 0124, or 0124
    // itself with nothing before it.
    cut_delta(platform, c.whole_124 ? 125 : 124);
    const std::string bytes = *platform.GetFile(kFile);
    auto engine = NewEngine(platform);
    ASSERT_TRUE(RunLoad(*engine, 0, 0)) << c.what;

    EXPECT_EQ(engine->GetError(), kLoadErrorNone) << c.what;
    EXPECT_EQ(engine->State(), kStateReady) << c.what;
    EXPECT_EQ(engine->Header().version, c.version) << c.what;
    EXPECT_EQ(engine->Header().date, c.date) << c.what;
    const DefinitionTables& main = *engine->Tables().Main();
    EXPECT_FALSE(main.ThreatName(16).has_value()) << c.what;
    EXPECT_FALSE(main.ThreatName(17).has_value()) << c.what;
    // A failed delta does not undo the one before it: threat 15 from 0124 stays merged.
    EXPECT_EQ(main.ThreatName(15).has_value(), c.whole_124) << c.what;
    Lines expected_files = c.left;
    expected_files.push_back(kFile);
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(FilesOf(platform), expected_files) << c.what;
    if (c.whole_124) {
      // The new file holds 0124 merged, under the version before the cut file.
      const ReadBack back = ReadFile(platform, kFile);
      EXPECT_EQ(back.header.version, Version(124)) << c.what;
      EXPECT_EQ(back.tables.at("SpywareNameTable"),
                (Lines{"Foo #12", "Bar #13", "Baz #14", "Qux #15"}))
          << c.what;
    } else {
      // With nothing merged there is no rewrite, so the definitions file keeps its bytes.
      EXPECT_EQ(platform.GetFile(kFile), bytes) << c.what;
    }
  }
}

TEST(DefinitionsLoaderDeltas, EachOperationReachesItsSet) {
  MemoryPlatform platform;
  // Any operation byte other than "-" adds.
  std::vector<RawRecord> records = Header(Version(124), "04/2005", "DELTA");
  records.push_back({2, "~~[SpywareInfo]"});
  records.push_back({2, SpywareRecord("+", 20, "Plus|1|i|d")});
  records.push_back({2, SpywareRecord("-", 21, "Minus|1|i|d")});
  records.push_back({2, SpywareRecord("*", 22, "Star|1|i|d")});
  records.push_back({2, "~~[End]"});
  PutRecords(platform, InFolder(Version(124)), true, records);

  DefinitionTableSets sets;
  sets.ResetTables(DefinitionTableSets::kMainSet);
  // Version and saved version start out equal. ApplyDeltaFiles moves the saved pair forward and
  // leaves the first pair alone, as the checks after the call show.
  DefinitionsHeaderTexts header{Version(123), "03/2005", Version(123), "03/2005"};
  {
    TableHandlers handlers(sets, header);
    // Puts one entry into the main set. It has to be the sole entry there after the call, because
    // ApplyDeltaFiles collects the changes and does not merge them.
    handlers.OnSpywareInfo(kOperationFull, 12, "Foo", "d", 1, "i");
  }
  // The delta's operations land in two sets beside the main one: 20 and 22 in the additions, 21 in
  // the removals. Merging them into the main set is a separate step, which the tests of the whole
  // load cover.
  EXPECT_EQ(ApplyDeltaFiles(platform, kFolder, keys::kLoadKey, sets, header),
            DeltaResult::kApplied);
  EXPECT_EQ(LinesOf(sets.Main()->SpywareNameTable()), Lines{"Foo #12"});
  EXPECT_EQ(LinesOf(sets.Additions()->SpywareNameTable()),
            (Lines{"Plus #20", "Star #22"}));
  EXPECT_EQ(LinesOf(sets.Removals()->SpywareNameTable()), Lines{"Minus #21"});
  EXPECT_EQ(header.version, Version(123));
  EXPECT_EQ(header.saved_version, Version(124));
  EXPECT_EQ(header.saved_date, "04/2005");

  // With no file in the slot nothing is applied and the sets start empty.
  DefinitionsHeaderTexts next{Version(124), "04/2005", Version(124), "04/2005"};
  // Starting from 0124, the next slot is 0125, and no such file exists. The sets still hold the
  // entries of the first call, so finding them empty shows that a call clears them even when it
  // applies nothing.
  EXPECT_EQ(ApplyDeltaFiles(platform, kFolder, keys::kLoadKey, sets, next),
            DeltaResult::kNone);
  EXPECT_TRUE(sets.Additions()->SpywareNameTable().Empty());
  EXPECT_TRUE(sets.Removals()->SpywareNameTable().Empty());
  EXPECT_EQ(next.saved_version, Version(124));
}

// --- the merge
// --------------------------------------------------------------------------

TEST_F(DefinitionsLoader, TheMergeAddsThenRemoves) {
  PutBase(platform_);
  PutDefinitions(
      platform_, InFolder(Version(124)), Version(124), "04/2005", true,
      [](TableHandlers& h) {
        // The two operations are gathered in separate sets, and the additions are merged before
        // the removals. Threat 12 shows that order: its addition is refused because the id is
        // present, then the removal takes the old entry. The other way round, "Foo again" would
        // end up in the table.
        const int32_t add = kOperationAdd, remove = kOperationRemove;
        h.OnSpywareInfo(add, 12, "Foo again", "d", 1, "i");  // refused: id 12 is there
        h.OnSpywareInfo(remove, 12, "Foo", "", 0, "");       // ...so 12 ends absent
        h.OnSpywareInfo(add, 15, "Qux", "data 15", 1, "info 15");
        h.OnSpywareInfo(add, 16, "Both", "d", 2, "i");  // added and removed: absent
        h.OnSpywareInfo(remove, 16, "Both", "", 0, "");
        h.OnIdText(kSectionActiveX, add, 13, "New.Ctl");  // names of the main set, joined
        h.OnIdText(kSectionActiveX, add, 14, "New.Ctl");
        h.OnIdText(kSectionAddRemove, add, 15, "Bad Toolbar");  // refused: no id joins
        // Both the new id and the stored one are for "Bad Toolbar", and the stored entry wins
        // unchanged. ActiveX above differs only in that its name is new, so there the two added
        // ids join into one entry.
        h.OnIdText(kSectionClsid, add, 15, "{0000-22}");
        h.OnRootText(remove, kRootBase + 0, "Software\\Classes\\CLSID\\{0000-11}");
        h.OnRootText(add, kRootBase + 3, "Software\\Z");
        h.OnIdText(kSectionCookies, add, 15, "tracker");  // upper-cased
        h.OnIdText(kSectionCookies, add, 8, "abc");  // re-added: refused, then removed
        h.OnIdText(kSectionCookies, remove, 8, "abc");
        h.OnIdText(kSectionCookies, remove, 6, "Gone");  // the removal is upper-cased too
        h.OnIdText(kSectionDoNotUnregister, remove, 14, kDigestB);
        h.OnInclusion(add, 15, "new.exe", "", "");  // no folder: ZZZZZ
        // The empty folder matches the rule stored under ZZZZZ. The rule of the same file name for
        // SYSTEM32 is not affected by it.
        h.OnInclusion(remove, 13, "evil.exe", "", "");
        h.OnInclusion(add, 14, "evil.exe", "300", "system32");  // the older rule goes
        // The sizes given here, "1", match neither the old rule nor the new one, so removal does
        // not compare sizes. The rule left for SYSTEM32 is the added one, with size 300 and threat
        // 14.
        h.OnInclusion(remove, 12, "evil.exe", "1", "system32");
        h.OnText(kSectionExtensions, add, "DLL");
        h.OnIdText(kSectionMd5, add, 15, kDigestC);
        h.OnIdText(kSectionMd5, add, 99, kDigestA);  // refused: the ids stay 7, 9
        h.OnRegistry(add, 15, kRootBase + 1, "Software\\Y", "V");
        h.OnText(kSectionRestrictedIps, add,
                 "010.000.000.001");  // re-added: the older goes
        h.OnText(kSectionRestrictedIps, remove, "010.000.000.001");
        h.OnText(kSectionRestrictedIps, add, "192.168.000.001");
        h.OnText(kSectionRestrictedZones, remove, "ads.example");
        h.OnText(kSectionRestrictedZones, add, "both.example");
        // Added and removed in one delta, the zone ends absent, like threat 16 above. With
        // "ads.example" removed as well, the zone table is expected to be empty.
        h.OnText(kSectionRestrictedZones, remove, "both.example");
        h.OnIdText(kSectionStartup, remove, 13, "runme");
        h.OnSmallIdText(kSectionThreats, add, 1, "Changed");  // present id: kept
        h.OnSmallIdText(kSectionThreats, add, 2, "Trojan");
        // The stored name for 5 is "Spyware", so this removal can match by id alone.
        h.OnSmallIdText(kSectionCategories, remove, 5, "any name");
      });
  auto engine = NewEngine(platform_);
  ASSERT_TRUE(RunLoad(*engine, 0, 0));
  ASSERT_EQ(engine->GetError(), kLoadErrorNone);
  ASSERT_EQ(engine->Header().version, Version(124));

  // Emptied tables are listed with no lines, because ExpectSnapshot wants the same set of names on
  // both sides. New keys stand in sorted position: 80000001 before 80000002, and kDigestC before
  // kDigestA.
  Snapshot expected = {
      {"SpywareNameTable", {"Bar #13", "Baz #14", "Qux #15"}},
      {"SpywareDataTable",
       {"data 13 #13 ids=13", "data 14 #14 ids=14", "data 15 #15 ids=15"}},
      {"SpywareInfoTable", {"44|info 13 #13", "0| #14", "1|info 15 #15"}},
      {"ActiveXTable",
       {"Ctl.Name @Foo,Bar #12 ids=12,13", "New.Ctl @Bar,Baz #13 ids=13,14"}},
      {"AddRemoveTable", {"Bad Toolbar #13 ids=13"}},
      {"ClsidTable", {"key={0000-11} #12 ids=12", "key={0000-22} #15 ids=15"}},
      {"ClsidKeyTable", {"80000003|Software\\Z"}},
      {"CookieTable", {"TRACKER #15"}},
      {"DoNotUnregisterTable", {}},
      {"InclusionTable",
       {"EVIL.EXE @SYSTEM32 sizes=300 ids=14", "NEW.EXE @ZZZZZ ids=15"}},
      {"ExtensionTable", {"dll", "exe"}},
      {"Md5Table",
       {"key=" + std::string(kDigestC) + " #15 ids=15",
        "key=" + std::string(kDigestA) + " #7 ids=7,9"}},
      {"RegistryTable",
       {"key=80000001|Software\\Y|V #15 ids=15",
        "key=80000002|Software\\X|Run #300 ids=300"}},
      {"RestrictedIpTable", {"010.000.000.001", "192.168.000.001"}},
      {"RestrictedZoneTable", {}},
      {"StartupTable", {}},
      {"ThreatKindNames", {"1 Adware", "2 Trojan"}},
      {"CategoryNames", {}},
  };
  ExpectSnapshot(MainOf(*engine), expected, "merged");
  // Of the two 010.000.000.001 entries the one from the file (id 1) was removed.
  const ItemList& ips = engine->Tables().Main()->RestrictedIpTable();
  ASSERT_EQ(ips.Size(), 2u);
  EXPECT_NE(ips.begin()->Id(), 1);
}

// --- names that are not plain file names ---------------------------------------------

TEST_F(DefinitionsLoader, AVersionThatIsNoPlainFileNameLooksForNoDelta) {
  // All five end in four digits, so VersionStep does give a next version, "a/b.0124" for the
  // first. What keeps the loader from using it is the plain file name rule.
  const char* versions[] = {"a/b.0123", "a\\b.0123", "C:0123", "..0123", "../up.0123"};
  for (const char* version : versions) {
    MemoryPlatform platform;
    PutBase(platform, version);
    // A delta at the path the stepped version would name, and a file at the
    // path of the version itself: neither may be read or deleted.
    const std::string stepped = VersionStep(version, 1);
    const std::string planted = InFolder(stepped);
    // The planted file is a valid delta whose header agrees with its name. If it were opened,
    // threat 15 would appear and threat 12 would disappear, and the comparison with BaseSnapshot
    // would fail.
    PutDefinitions(platform, planted, stepped, "planted", true, [](TableHandlers& h) {
      h.OnSpywareInfo(kOperationAdd, 15, "Planted", "d", 1, "i");
      h.OnSpywareInfo(kOperationRemove, 12, "Foo", "", 0, "");
    });
    platform.PutFile(InFolder(version), "not a delta");
    const Lines files = FilesOf(platform);
    const std::string planted_bytes = *platform.GetFile(planted);

    auto engine = NewEngine(platform);
    ASSERT_TRUE(RunLoad(*engine, 0, 0)) << version;
    EXPECT_EQ(engine->GetError(), kLoadErrorNone) << version;
    EXPECT_EQ(engine->Header().version, version) << version;
    ExpectSnapshot(MainOf(*engine), BaseSnapshot(), version);
    // Neither file may be deleted either: the load applies nothing, and the version is no name
    // that deletion accepts.
    EXPECT_EQ(FilesOf(platform), files) << version;
    EXPECT_EQ(platform.GetFile(planted), planted_bytes) << version;
  }
}

// --- failures
// ---------------------------------------------------------------------------

TEST_F(DefinitionsLoader, AFailedLoadEndsReadyWithTheErrorWordAndNoEndEvent) {
  // (A reader whose cipher cannot be made needs memory to run out; that row
  // is not reproduced here.)
  const struct {
    const char* what;
    std::function<void(MemoryPlatform&)> setup;
    std::string folder;
  } cases[] = {
      {"no Vod.DAT", [](MemoryPlatform&) {}, kFolder},
      {"Vod.DAT refused",
       [](MemoryPlatform& p) {
         PutBase(p);
         p.RefuseRead(kFile, platform::kAccessDenied);
       },
       kFolder},
      {"an empty Vod.DAT", [](MemoryPlatform& p) { p.PutFile(kFile, ""); }, kFolder},
      {"Vod.DAT cut in its header",
       [](MemoryPlatform& p) {
         PutBase(p);
         p.PutFile(kFile, p.GetFile(kFile)->substr(0, 20));
       },
       kFolder},
      {"Vod.DAT cut in its body",
       [](MemoryPlatform& p) {
         PutBase(p);
         const std::string bytes = *p.GetFile(kFile);
         // Three fifths of the file leaves the header whole and ends among the section records.
         // Some records can be read before the cut, and the checks below make sure that they do
         // not stay in the tables.
         p.PutFile(kFile, bytes.substr(0, bytes.size() * 3 / 5));
       },
       kFolder},
      {"no data folder", [](MemoryPlatform& p) { PutBase(p); }, "/missing"},
  };
  for (const auto& c : cases) {
    Statuses::Clear();
    MemoryPlatform platform;
    platform.MakeFolder(kFolder);
    c.setup(platform);
    // The delta, the trust file and the cookies folder are all in place, and the cookie flag is
    // set for the load, so any later step that ran after a failed read would leave a visible
    // trace.
    PutDelta124(platform);
    platform.PutFile(InFolder(TrustList::kFileName), std::string("\x0D\0\0\0", 4));
    platform.SetCookiesFolder("/home/user/Cookies");
    const Lines files = FilesOf(platform);
    // In the last row the engine looks in a folder that does not exist, while the whole file
    // stands in the usual one.
    auto engine = NewEngine(platform, c.folder);
    ASSERT_TRUE(RunLoad(*engine, 0, 1)) << c.what;

    EXPECT_EQ(engine->State(), kStateReady) << c.what;
    EXPECT_EQ(engine->GetError(), kLoadErrorRead) << c.what;
    EXPECT_EQ(Statuses::Seen(), std::vector<int32_t>{kStatusLoadStarted}) << c.what;
    EXPECT_EQ(engine->QuarantineCipher(), nullptr) << c.what;
    EXPECT_EQ(engine->TrustList(), nullptr) << c.what;
    EXPECT_EQ(engine->CookieFolders(), nullptr) << c.what;
    // Nothing of the file is taken, not even what came before a cut.
    EXPECT_EQ(engine->Header().version, "") << c.what;
    EXPECT_EQ(Command(*engine, "DEFVERSION"), "") << c.what;
    // The main set exists but is empty after a failed read, so code that dereferences it still
    // works and simply finds nothing.
    ASSERT_NE(engine->Tables().Main(), nullptr) << c.what;
    EXPECT_FALSE(engine->Tables().Main()->ThreatName(12).has_value()) << c.what;
    EXPECT_TRUE(engine->Tables().Main()->ThreatKindNames().empty()) << c.what;
    EXPECT_EQ(FilesOf(platform), files) << c.what;
  }
}

TEST_F(DefinitionsLoader, EveryLoadAnnouncesItsStartAndOnlyASuccessItsEnd) {
  platform_.MakeFolder(kFolder);
  auto engine = NewEngine(platform_);
  EXPECT_EQ(engine->GetError(), 0);  // before any load
  // No definitions file yet, so this first load fails and raises its start event alone. The codes
  // are not cleared between the three loads, so the expected list grows: one event, then three,
  // then four.
  ASSERT_TRUE(RunLoad(*engine, 0, 0));
  EXPECT_EQ(engine->GetError(), kLoadErrorRead);
  EXPECT_EQ(Statuses::Seen(), std::vector<int32_t>{kStatusLoadStarted});

  PutBase(platform_);
  engine->UnloadDat();
  ASSERT_TRUE(RunLoad(*engine, 0, 0));
  EXPECT_EQ(engine->GetError(), kLoadErrorNone);
  EXPECT_EQ(Statuses::Seen(),
            (std::vector<int32_t>{kStatusLoadStarted, kStatusLoadStarted, kStatusEnded}));

  engine->UnloadDat();
  // A success in mode 99 adds a start event and no end event, so the last code seen is the start
  // of this load.
  ASSERT_TRUE(RunLoad(*engine, 99, 0));
  EXPECT_EQ(engine->GetError(), kLoadErrorNone);
  EXPECT_EQ(Statuses::Seen(),
            (std::vector<int32_t>{kStatusLoadStarted, kStatusLoadStarted, kStatusEnded,
                                  kStatusLoadStarted}));
}

// --- after the tables: trust list, cookie folders, quarantine cipher -------------------

std::string Ids(std::initializer_list<int32_t> ids) {
  // Four bytes for each id, low byte first, with nothing between them: 14 becomes 0E 00 00 00. An
  // empty file would hold no ids at all.
  std::string bytes;
  for (int32_t id : ids) {
    for (int shift = 0; shift < 32; shift += 8)
      bytes += static_cast<char>((id >> shift) & 0xFF);
  }
  return bytes;
}

Lines TrustedOf(ScanEngine& engine) {
  Lines lines;
  // The marker line keeps a missing list distinct from a list that exists but has no entries,
  // which would give no lines.
  if (engine.TrustList() == nullptr) return {"(none)"};
  for (const ItemRecord& trusted : *engine.TrustList()) {
    lines.push_back(std::to_string(trusted.Id()) + " " +
                    std::string(trusted.Name().value_or("(no name)")));
  }
  return lines;
}

TEST_F(DefinitionsLoader, TheTrustListIsReloadedAndNamedFromTheNewDefinitions) {
  // In the chain row the names prove the order of steps: 15 is "Qux" and 14 is "Unknown", which
  // can come out just after both deltas were merged. Ids with no threat behind them stay in the
  // list. A missing trust file and an empty one both end with no list.
  const struct {
    const char* what;
    std::optional<std::string> trust_file;
    bool chain;
    Lines trusted;
  } cases[] = {
      {"a loaded and an unknown id", Ids({13, 99}), false, {"13 Bar", "99 Unknown"}},
      // 0124 adds threat 15; 0125 removes threat 14.
      {"after the deltas",
       Ids({14, 15, 99}),
       true,
       {"14 Unknown", "15 Qux", "99 Unknown"}},
      {"no trust file", std::nullopt, false, {"(none)"}},
      {"an empty trust file", "", false, {"(none)"}},
  };
  for (const auto& c : cases) {
    MemoryPlatform platform;
    PutBase(platform);
    if (c.chain) {
      PutDelta124(platform);
      PutDelta125(platform);
    }
    if (c.trust_file) platform.PutFile(InFolder(TrustList::kFileName), *c.trust_file);
    auto engine = NewEngine(platform);
    // Whatever the engine trusted before is replaced.
    engine->TrustListSlot() = std::make_unique<ItemList>();
    ItemRecord old;
    old.SetType(TrustList::kRecordType);
    old.SetId(12);
    old.SetName(std::string_view("Foo"));
    engine->TrustListSlot()->Add(old);

    ASSERT_TRUE(RunLoad(*engine, 0, 0)) << c.what;
    EXPECT_EQ(TrustedOf(*engine), c.trusted) << c.what;
    // The reload's own word (-1 or 0) is replaced by the load's result.
    EXPECT_EQ(engine->GetError(), kLoadErrorNone) << c.what;
  }
}

TEST_F(DefinitionsLoader, TheCookieFolderListIsBuiltOnlyForModesZeroOneAndFour) {
  // Two conditions have to hold: the mode is 0, 1 or 4, and the flag is not zero; 7 counts as set
  // just as 1 does. When both hold but the platform has no cookies folder, the list exists and is
  // empty, which is not the same as having no list.
  const struct {
    int32_t mode;
    int32_t cookie_flag;
    std::string cookies_folder;
    std::optional<Lines> folders;  // nullopt: no list
  } cases[] = {
      {0, 1, "/home/user/Cookies", Lines{"/home/user/Cookies"}},
      {1, 1, "/home/user/Cookies", Lines{"/home/user/Cookies"}},
      {4, 7, "/home/user/Cookies", Lines{"/home/user/Cookies"}},
      {0, 1, "", Lines{}},  // no cookies folder: an empty list
      {0, 0, "/home/user/Cookies", std::nullopt},
      {4, 0, "/home/user/Cookies", std::nullopt},
      {2, 1, "/home/user/Cookies", std::nullopt},
      {3, 1, "/home/user/Cookies", std::nullopt},
      {-1, 1, "/home/user/Cookies", std::nullopt},
      {99, 1, "/home/user/Cookies", std::nullopt},
  };
  for (const auto& c : cases) {
    MemoryPlatform platform;
    PutBase(platform);
    platform.SetCookiesFolder(c.cookies_folder);
    auto engine = NewEngine(platform);
    ASSERT_TRUE(RunLoad(*engine, c.mode, c.cookie_flag)) << "mode " << c.mode;
    EXPECT_EQ(engine->GetError(), kLoadErrorNone) << "mode " << c.mode;
    // The flag is kept as given in every row, including the modes that build no list.
    EXPECT_EQ(engine->CookieFlag(), c.cookie_flag != 0) << "mode " << c.mode;
    // Stays empty when the engine has no list, so the comparison separates "no list" from "a list
    // without folders".
    std::optional<Lines> folders;
    if (engine->CookieFolders() != nullptr) folders = engine->CookieFolders()->Texts();
    EXPECT_EQ(folders, c.folders) << "mode " << c.mode << " flag " << c.cookie_flag
                                  << " folder \"" << c.cookies_folder << "\"";
  }
}

TEST_F(DefinitionsLoader, TheQuarantineCipherExistsOnlyAfterASuccessfulLoad) {
  PutBase(platform_);
  auto engine = NewEngine(platform_);
  EXPECT_EQ(engine->QuarantineCipher(), nullptr);
  ASSERT_TRUE(RunLoad(*engine, 0, 0));
  ASSERT_NE(engine->QuarantineCipher(), nullptr);
  // Keyed with the load key: it enciphers a block as such a cipher does.
  BlowfishCipher reference;
  reference.SetKey(keys::kLoadKey);
  // The reference halves are copied before any enciphering, so both ciphers start from the same
  // block. EncipherBlock overwrites its arguments, which is why two pairs are needed. Equal
  // results for one block show that the key schedules agree.
  uint32_t left = 0x01234567, right = 0x89ABCDEF, ref_left = left, ref_right = right;
  engine->QuarantineCipher()->EncipherBlock(&left, &right);
  reference.EncipherBlock(&ref_left, &ref_right);
  EXPECT_EQ(left, ref_left);
  EXPECT_EQ(right, ref_right);

  // A header-only load drops it; so does a failed load.
  engine->UnloadDat();
  ASSERT_TRUE(RunLoad(*engine, 99, 0));
  EXPECT_EQ(engine->QuarantineCipher(), nullptr) << "after mode 99";
  engine->UnloadDat();
  ASSERT_TRUE(RunLoad(*engine, 0, 0));
  ASSERT_NE(engine->QuarantineCipher(), nullptr) << "after a second full load";
  // With the file gone the next load must fail. The cipher exists at this point, so the final null
  // check shows that it was dropped and not merely never made.
  platform_.DeleteFile(kFile);
  engine->UnloadDat();
  ASSERT_TRUE(RunLoad(*engine, 0, 0));
  EXPECT_EQ(engine->GetError(), kLoadErrorRead);
  EXPECT_EQ(engine->QuarantineCipher(), nullptr) << "after a failed load";
}

// --- on the real file system ---------------------------------------------------------

class DefinitionsLoaderOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp needs a writable array ending in six X characters and replaces them in place, so
    // this cannot be a pointer to a literal. The folder name is copied only after the call has
    // filled it in.
    char pattern[] = "/tmp/vellum-loader-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string Path(std::string_view name) const { return DataFilePath(folder_, name); }
  // Gives bare file names, unlike FilesOf. A directory iterator promises no order, so the names
  // are sorted before they are compared.
  Lines Names() const {
    Lines names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string folder_;
};

TEST_F(DefinitionsLoaderOnDisk, TheChainIsAppliedInARealFolder) {
  platform::Platform& disk = platform::DefaultPlatform();
  // The same fixtures as in the in-memory chain test, so ChainSnapshot serves for both and a
  // difference points to the file operations of the real platform.
  ASSERT_TRUE(WriteDefinitions(disk, Path(kDefinitionsFileName), Version(123), "03/2005",
                               false, FillBase));
  ASSERT_TRUE(WriteDefinitions(disk, Path(Version(124)), Version(124), "04/2005", true,
                               FillDelta124));
  ASSERT_TRUE(WriteDefinitions(disk, Path(Version(125)), Version(125), "05/2005", true,
                               FillDelta125));
  {
    // The engine lives in its own block and is destroyed before the folder is listed and the file
    // is read back.
    auto engine = NewEngine(disk, folder_);
    ASSERT_TRUE(RunLoad(*engine, 0, 0));
    EXPECT_EQ(engine->GetError(), kLoadErrorNone);
    EXPECT_EQ(Command(*engine, "DEFVERSION"), Version(125));
    ExpectSnapshot(MainOf(*engine), ChainSnapshot(), "loaded from disk");
  }
  EXPECT_EQ(Names(), Lines{kDefinitionsFileName});
  const ReadBack back = ReadFile(disk, Path(kDefinitionsFileName));
  ASSERT_TRUE(back.read);
  EXPECT_EQ(back.header.version, Version(125));
  ExpectSnapshot(back.tables, ChainSnapshot(), "the new file on disk");
}

TEST_F(DefinitionsLoaderOnDisk, AnUnreadableFileAndAMissingFolder) {
  platform::Platform& disk = platform::DefaultPlatform();
  // The second folder is a subfolder that is never created. The last check lists the parent, so it
  // also shows that a failed load makes neither a file nor the missing folder.
  const struct {
    const char* what;
    std::string folder;
  } cases[] = {
      {"no Vod.DAT", folder_},
      {"no data folder", folder_ + "/missing"},
  };
  for (const auto& c : cases) {
    Statuses::Clear();
    auto engine = NewEngine(disk, c.folder);
    ASSERT_TRUE(RunLoad(*engine, 0, 0)) << c.what;
    EXPECT_EQ(engine->State(), kStateReady) << c.what;
    EXPECT_EQ(engine->GetError(), kLoadErrorRead) << c.what;
    EXPECT_EQ(Statuses::Seen(), std::vector<int32_t>{kStatusLoadStarted}) << c.what;
  }
  EXPECT_EQ(Names(), Lines{});
}

// --- the files the C-interface tests copy
// -------------------------------------------------

// tests/data/loader: "Vod.DAT" (FillBase at 0123), the deltas "2005.01.0124"
// and "2005.01.0125", and "rewritten.0125", the "Vod.DAT" a load of the three
// leaves. With VELLUM_WRITE_TEST_DATA=1 in the environment this test writes
// them; otherwise it checks that the committed files are still what the
// writer and the loader make (they are keyed with the build's load key).
TEST(DefinitionsLoaderFixtures, CommittedFilesAreWhatTheWriterAndTheLoaderMake) {
  MemoryPlatform platform;
  PutBase(platform);
  PutDelta124(platform);
  PutDelta125(platform);
  // The bytes are copied before the load below, because that load rewrites the definitions file
  // and deletes both deltas.
  std::map<std::string, std::string> files = {
      {"Vod.DAT", *platform.GetFile(kFile)},
      {Version(124), *platform.GetFile(InFolder(Version(124)))},
      {Version(125), *platform.GetFile(InFolder(Version(125)))},
  };
  auto engine = NewEngine(platform);
  ASSERT_TRUE(RunLoad(*engine, 0, 0));
  ASSERT_EQ(engine->Header().version, Version(125));
  files["rewritten.0125"] = *platform.GetFile(kFile);

  // Goes from tests/core/definitions_loader_test.cc up two levels to tests, then down to
  // data/loader. It depends on the path the compiler was given: a relative one is resolved against
  // the working directory of the test run.
  const std::filesystem::path folder =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / "loader";
  const char* write = std::getenv("VELLUM_WRITE_TEST_DATA");
  // The value has to be exactly "1"; an empty or different value leaves the folder untouched.
  // After writing, the comparison below still runs, so the new files are read back at once.
  if (write != nullptr && std::string_view(write) == "1") {
    std::filesystem::create_directories(folder);
    for (const auto& [name, bytes] : files) {
      std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      ASSERT_TRUE(out.good()) << name;
    }
  }
  for (const auto& [name, bytes] : files) {
    std::ifstream in(folder / name, std::ios::binary);
    ASSERT_TRUE(in.good()) << (folder / name) << " is missing";
    // The extra parentheses around the first argument are needed: without them the line would be
    // parsed as the declaration of a function.
    const std::string committed((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
    // The strings are compared first and just the result is given to the macro, so a failure
    // prints the two sizes and not the binary contents.
    EXPECT_EQ(committed == bytes, true)
        << name << " differs from what the writer makes now (" << committed.size()
        << " vs " << bytes.size() << " bytes); rewrite it with VELLUM_WRITE_TEST_DATA=1";
  }
}

}  // namespace
}  // namespace vellum

namespace vellum {
namespace {

// A file in the delta slot whose kind is neither a full file nor a delta
// ("FOO") is not applied: none of its records reaches the main set. Only a
// delta is applied.
TEST(DeltaSlotKind, OnlyADeltaFileIsApplied) {
  platform::testing::MemoryPlatform platform;
  platform.MakeFolder("data");
  DefinitionTableSets sets;
  sets.ResetTables(DefinitionTableSets::kMainSet);
  DefinitionsHeaderTexts header;
  // Stepping "v0123" gives "v0124", the name under which the file below is written. The saved
  // version starts equal to it, as after a plain load.
  header.version = "v0123";
  header.saved_version = header.version;
  DefinitionsWriter writer(platform);
  // The same key text is passed to ApplyDeltaFiles below, so the file can be read and a refusal is
  // not due to the key.
  ASSERT_TRUE(writer.SetKey("key"));
  const std::string path = DataFilePath("data", "v0124");
  ASSERT_TRUE(writer.Open(path, false));
  // Name and header version agree, so the kind record remains the one thing that sets this file
  // apart from a delta the chain would accept.
  ASSERT_TRUE(writer.WriteRecord(1, std::string_view("Ver=v0124")));
  ASSERT_TRUE(writer.WriteRecord(1, std::string_view("Date=today")));
  ASSERT_TRUE(writer.WriteRecord(1, std::string_view("FOO")));
  ASSERT_TRUE(writer.WriteRecord(2, std::string_view("~~[Extensions]")));
  // Written without an operation prefix, as in a full file. If the records were taken in as such,
  // "exe" would land in the main set, which is checked to be empty.
  ASSERT_TRUE(writer.WriteRecord(2, std::string_view("exe")));
  ASSERT_TRUE(writer.Close());
  // The unknown kind ends the chain just as a missing file does: the answer is kNone, not an
  // error.
  EXPECT_EQ(ApplyDeltaFiles(platform, "data", "key", sets, header), DeltaResult::kNone);
  EXPECT_TRUE(sets.Main()->ExtensionTable().Empty());
  EXPECT_EQ(header.version, "v0123");
}

}  // namespace
}  // namespace vellum

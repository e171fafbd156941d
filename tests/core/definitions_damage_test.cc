// Definitions files cut short or changed. A file the writer wrote ends
// after a whole record with every section it opened closed by its end
// marker, and with its check record, the digest of every byte before it;
// the reader says whether a file is so (Complete), and the loader uses no
// file that is not: a cut or changed "Vod.DAT" replaces neither the tables
// nor the version and date, and a cut or changed delta is neither merged nor
// deleted, so that it is applied once it is whole again. A file of the
// older form (no check mark, no check record) is judged by its framing.
//
// The files are written by our own writer from small table sets; the cut
// tables cut them at every offset (in the manner of a storage engine's
// corruption tests) and check each cut against the file's framing: the
// record lengths are plain, so the test walks the records itself and
// deciphers only the short ones to find the end markers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cipher/blowfish.h"
#include "definitions/definition_tables.h"
#include "definitions/definitions_check.h"
#include "definitions/definitions_loader.h"
#include "definitions/definitions_reader.h"
#include "definitions/definitions_writer.h"
#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "definitions/table_sources.h"
#include "engine/scan_engine.h"
#include "platform/platform.h"
#include "platform/testing/fault_platform.h"
#include "platform/testing/forwarding_platform.h"
#include "platform/testing/memory_platform.h"
#include "support/definitions_builder.h"
#include "vellum/build_keys.h"
#include "support/md5_entries.h"

namespace vellum {
namespace {

using platform::testing::FaultKind;
using platform::testing::FaultPlatform;
using platform::testing::ForwardingPlatform;
using platform::testing::MemoryPlatform;
using Fill = std::function<void(TableHandlers&)>;
using Lines = std::vector<std::string>;

constexpr char kFolder[] = "/data";
constexpr std::string_view kDigestA = "D41D8CD98F00B204E9800998ECF8427E";
constexpr std::string_view kDigestC = "0CC175B9C0F1B6A831C399E269772661";

std::string Version(int sequence) {
  char text[32];
  std::snprintf(text, sizeof text, "2005.01.%04d", sequence);
  return text;
}
std::string InFolder(std::string_view name) { return DataFilePath(kFolder, name); }
const std::string kFile = InFolder(kDefinitionsFileName);

// --- the files -------------------------------------------------------------------

// Two threats, an extension, a digest, a rule, a registry key and a threat
// kind: text sections, a binary section and a map.
void FillSmall(TableHandlers& h) {
  const int32_t op = kOperationFull;
  h.OnSpywareInfo(op, 12, "Foo", "data 12", 3, "info 12");
  h.OnSpywareInfo(op, 13, "Bar", "data 13", 4, "info 13");
  h.OnText(kSectionExtensions, op, "EXE");
  h.OnIdText(kSectionMd5, op, 7, kDigestA);
  h.OnInclusion(op, 13, "evil.exe", "", "");
  h.OnRegistry(op, 300, kRootBase + 2, "Software\\X", "Run");
  h.OnSmallIdText(kSectionThreats, op, 1, "Adware");
}

// Adds threat 15 and its digest, removes threat 13 and digest 7, adds an
// extension and a threat kind.
void FillSmallDelta(TableHandlers& h) {
  h.OnSpywareInfo(kOperationAdd, 15, "Qux", "data 15", 1, "info 15");
  h.OnSpywareInfo(kOperationRemove, 13, "Bar", "", 0, "");
  h.OnIdText(kSectionMd5, kOperationAdd, 15, kDigestC);
  h.OnIdText(kSectionMd5, kOperationRemove, 7, kDigestA);
  h.OnText(kSectionExtensions, kOperationAdd, "DLL");
  h.OnSmallIdText(kSectionThreats, kOperationAdd, 2, "Trojan");
}

void FillNextDelta(TableHandlers& h) {
  h.OnSpywareInfo(kOperationAdd, 16, "Next", "data 16", 1, "info 16");
}

// The bytes of a whole file that the writer makes from what `fill` hands
// the handlers: a full file from operation 0, a delta from "+" and "-".
std::string Written(const std::string& version, const std::string& date, bool delta,
                    const Fill& fill, std::string_view key = keys::kLoadKey) {
  MemoryPlatform scratch_platform;
  EXPECT_TRUE(
      test_support::WriteDefinitions(scratch_platform, "file", version, date, delta, fill, key));
  return scratch_platform.GetFile("file").value_or("");
}

std::string SmallFile() { return Written(Version(123), "03/2005", false, FillSmall); }
std::string SmallDelta() {
  return Written(Version(124), "04/2005", true, FillSmallDelta);
}
std::string NextDelta() { return Written(Version(125), "05/2005", true, FillNextDelta); }

// One record of a file as its framing gives it: where it starts and ends,
// and whether it is an end marker ("~~[End]", or after K + 2 plain bytes
// "aa~~[End]" in a full file, "aaa~~[End]" in a delta).
struct Framed {
  size_t start;
  size_t end;
  bool end_marker;
  bool check = false;
};

bool IsEndMarker(const std::string& body, size_t plain) {
  if (body.size() != plain + 8 || body.substr(0, plain) != std::string(plain, 'a')) {
    return false;
  }
  BlowfishCipher cipher;
  cipher.SetKey(keys::kLoadKey);
  std::string text = body.substr(plain);
  cipher.DecipherBuffer(text.data(), text.data(), text.size());
  return text == std::string("~~[End]", 7) + '\0';
}

std::vector<Framed> Frame(const std::string& bytes, bool delta) {
  std::vector<Framed> records;
  size_t at = 0;
  for (int header = 0; header < 3 && at < bytes.size(); ++header) {
    const size_t length = static_cast<uint8_t>(bytes[at]);
    records.push_back({at, at + 1 + length, false});
    at += 1 + length;
  }
  while (at + 2 <= bytes.size()) {
    const size_t length = static_cast<uint8_t>(bytes[at]) |
                          size_t{static_cast<uint8_t>(bytes[at + 1])} << 8;
    const std::string body = bytes.substr(at + 2, length);
    const bool end_marker =
        IsEndMarker(body, 0) || IsEndMarker(body, (delta ? 1 : 0) + 2);
    std::string plain = body;
    if (plain.size() == kCheckRecordLength) {
      BlowfishCipher cipher;
      cipher.SetKey(keys::kLoadKey);
      cipher.DecipherBuffer(plain.data(), plain.data(), plain.size());
    }
    const bool check = body.size() == kCheckRecordLength && !CheckDigestIn(plain).empty();
    records.push_back({at, at + 2 + length, end_marker, check});
    at += 2 + length;
  }
  EXPECT_EQ(at, bytes.size()) << "the file ends inside a record";
  return records;
}

// The same file in the older form: the kind record without its check mark,
// and no check record.
std::string OlderForm(const std::string& bytes, bool delta) {
  const std::vector<Framed> records = Frame(bytes, delta);
  EXPECT_TRUE(records.back().check);
  std::string kind(8, '\0');
  const std::string_view text = delta ? "DELTA" : "VOD";
  std::copy(text.begin(), text.end(), kind.begin());
  BlowfishCipher cipher;
  cipher.SetKey(keys::kLoadKey);
  cipher.EncipherBuffer(kind.data(), kind.data(), kind.size());
  return bytes.substr(0, records[2].start) + '\x08' + kind +
         bytes.substr(records[2].end, records.back().start - records[2].end);
}

// Whether the first `cut` bytes of the framed file are a whole file. A file
// with its check is whole only to its end. One of the older form is whole
// when it ends after a record, after the header and either right there or
// after an end marker. (The writer closes each section it writes, so such a
// cut after an end marker leaves a file the writer wrote for fewer sections.)
bool WholeAt(const std::vector<Framed>& records, size_t cut) {
  if (!records.empty() && records.back().check) return cut == records.back().end;
  if (records.size() < 3 || cut < records[2].end) return false;
  if (cut == records[2].end) return true;
  for (size_t i = 3; i < records.size(); ++i) {
    if (records[i].end == cut) return records[i].end_marker;
  }
  return false;
}

// Offsets to cut a file at for the slower cut tables: every record boundary
// after the header, one byte into each body record's length, and the middle
// of each body record.
std::vector<size_t> CutsOf(const std::vector<Framed>& records) {
  std::vector<size_t> cuts;
  for (size_t i = 3; i < records.size(); ++i) {
    cuts.push_back(records[i].start);
    cuts.push_back(records[i].start + 1);
    cuts.push_back((records[i].start + 2 + records[i].end) / 2);
  }
  return cuts;
}

// --- looking at tables -------------------------------------------------------------

// Every list and map of a set, one line per entry.
std::map<std::string, Lines> SnapshotOf(const DefinitionTables* tables) {
  std::map<std::string, Lines> snapshot;
  if (tables == nullptr) return snapshot;
  ItemList md5;
  test_support::MergedMd5Entries(*tables, &md5);
  for (int i = 0; i < DefinitionTables::kListCount; ++i) {
    Lines& lines = snapshot[std::string(DefinitionTables::ListName(i))];
    const ItemList& list = i == DefinitionTables::kMd5Table ? md5 : tables->List(i);
    for (const ItemRecord& entry : list) {
      lines.push_back(std::string(entry.Name().value_or("")) + "|" +
                      std::string(entry.KeyText().value_or("")) + "|" +
                      std::to_string(entry.Id()) + "|" + entry.ThreatIdText());
    }
  }
  for (const auto& [id, name] : tables->ThreatKindNames()) {
    snapshot["ThreatKindNames"].push_back(std::to_string(id) + " " + name);
  }
  for (const auto& [id, name] : tables->CategoryNames()) {
    snapshot["CategoryNames"].push_back(std::to_string(id) + " " + name);
  }
  return snapshot;
}

// What the engine held before a load: one zone, and its texts.
void SeedPrevious(DefinitionTableSets& sets, DefinitionsHeaderTexts& header) {
  sets.ResetTables(DefinitionTableSets::kMainSet);
  DefinitionsHeaderTexts scratch;
  TableHandlers(sets, scratch)
      .OnText(kSectionRestrictedZones, kOperationFull, "before.example");
  header = {"before", "before date", "saved", "saved date"};
}

// --- the reader --------------------------------------------------------------------

// A file built record by record with the writer's record level.
class Records {
 public:
  explicit Records(bool delta) {
    writer_.SetKey(keys::kLoadKey);
    EXPECT_TRUE(writer_.Open("file", delta));
    Header(1, "Ver=2005.01.0123")
        .Header(1, "Date=03/2005")
        .Header(1, delta ? "DELTA" : "VOD");
  }
  Records& Header(size_t width, std::string_view plain) {
    EXPECT_TRUE(writer_.WriteRecord(width, plain));
    return *this;
  }
  Records& Body(std::string_view plain, bool binary = false) {
    writer_.SetBinaryHandling(binary);
    EXPECT_TRUE(writer_.WriteRecord(2, plain));
    writer_.SetBinaryHandling(false);
    return *this;
  }
  // Bytes after the last record, as they are (a hand-made record).
  Records& Tail(std::string_view bytes) {
    tail_ += bytes;
    return *this;
  }
  std::string Bytes() {
    EXPECT_TRUE(writer_.Close());
    return platform_.GetFile("file").value_or("") + tail_;
  }

 private:
  std::string tail_;
  MemoryPlatform platform_;
  DefinitionsWriter writer_{platform_};
};

struct ReadOutcome {
  bool read;
  bool complete;
};

ReadOutcome ReadOf(const std::string& bytes, bool header_only = false) {
  MemoryPlatform platform;
  platform.PutFile("file", bytes);
  DefinitionsReader reader(platform);
  EXPECT_TRUE(reader.SetKey(keys::kLoadKey));
  const bool read = reader.Read("file", header_only);
  return {read, reader.Complete()};
}

std::string Digest(std::string_view prefix, int id) {
  std::string bytes(prefix);
  bytes += static_cast<char>(id);
  bytes += '\0';
  bytes += std::string(16, '\x11');
  return bytes;
}

TEST(DefinitionsCompleteness, AFileIsCompleteWhenEverySectionItOpensIsClosed) {
  const std::string spyware = std::string("\x0C\x00", 2) + "Foo|1|i|d";
  const struct {
    const char* what;
    bool delta;
    std::function<void(Records&)> body;
    bool complete;
  } cases[] = {
      {"a header alone", false, [](Records&) {}, true},
      {"a section and its end marker", false,
       [&](Records& r) { r.Body("~~[SpywareInfo]").Body(spyware).Body("~~[End]"); },
       true},
      {"no end marker after the last section", false,
       [&](Records& r) { r.Body("~~[SpywareInfo]").Body(spyware); }, false},
      {"a marker and nothing after it", false,
       [](Records& r) { r.Body("~~[Extensions]"); }, false},
      {"a section closed by the next marker, the last one by its end marker", false,
       [&](Records& r) {
         r.Body("~~[SpywareInfo]").Body(spyware).Body("~~[Extensions]").Body("exe");
         r.Body("~~[End]");
       },
       true},
      {"a binary section closed after its plain part", false,
       [](Records& r) {
         r.Body("~~[MD5]").Body(Digest("", 7), true).Body("aa~~[End]", true);
       },
       true},
      {"a binary section with no end marker", false,
       [](Records& r) { r.Body("~~[MD5]").Body(Digest("", 7), true); }, false},
      {"a plain end marker is no end marker inside a binary section", false,
       [](Records& r) { r.Body("~~[MD5]").Body(Digest("", 7), true).Body("~~[End]"); },
       false},
      {"a delta's binary section closed after its three plain bytes", true,
       [](Records& r) {
         r.Body("~~[MD5]").Body(Digest("+", 7), true).Body("aaa~~[End]", true);
       },
       true},
      {"a delta's binary section with the full file's end marker", true,
       [](Records& r) {
         r.Body("~~[MD5]").Body(Digest("+", 7), true).Body("aa~~[End]", true);
       },
       false},
      {"records after the last end marker are ignored", false,
       [](Records& r) {
         r.Body("~~[Extensions]").Body("exe").Body("~~[End]").Body("junk");
       },
       true},
      {"an undecipherable record after the last end marker", false,
       [](Records& r) {
         // 3 bytes: no whole block to decipher.
         r.Body("~~[Extensions]")
             .Body("exe")
             .Body("~~[End]")
             .Tail(std::string("\x03\x00xyz", 5));
       },
       true},
      {"an unknown marker after the last end marker", false,
       [](Records& r) {
         r.Body("~~[Extensions]").Body("exe").Body("~~[End]").Body("~~[Later]").Body("x");
       },
       false},
      {"an unknown section closed by its end marker", false,
       [](Records& r) { r.Body("~~[Later]").Body("x").Body("~~[End]"); }, true},
      {"records and no marker", false, [](Records& r) { r.Body("exe").Body("dll"); },
       false},
  };
  for (const auto& c : cases) {
    Records records(c.delta);
    c.body(records);
    const std::string bytes = records.Bytes();
    const ReadOutcome outcome = ReadOf(bytes);
    EXPECT_TRUE(outcome.read) << c.what;
    EXPECT_EQ(outcome.complete, c.complete) << c.what;
    // Read for its header only, no file is complete.
    EXPECT_FALSE(ReadOf(bytes, true).complete) << c.what;
  }
}

TEST(DefinitionsCompleteness, EveryFileTheWriterWritesIsComplete) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a full file", SmallFile()},
      {"a delta", SmallDelta()},
      {"a delta of one section", NextDelta()},
      {"a full file of SpywareInfo alone", Written("v0001", "d", false,
                                                   [](TableHandlers& h) {
                                                     h.OnSpywareInfo(kOperationFull, 1,
                                                                     "A", "d", 1, "i");
                                                   })},
      {"a full file with no records",
       Written("v0001", "d", false, [](TableHandlers&) {})},
      {"a delta with no records", Written("v0002", "d", true, [](TableHandlers&) {})},
  };
  for (const auto& c : cases) {
    const ReadOutcome outcome = ReadOf(c.bytes);
    EXPECT_TRUE(outcome.read) << c.what;
    EXPECT_TRUE(outcome.complete) << c.what;
  }
}

TEST(DefinitionsCompleteness, ACutFileIsCompleteOnlyWhereAWholeFileCouldEnd) {
  for (const bool delta : {false, true}) {
    for (const bool older : {false, true}) {
      const std::string what = std::string(delta ? "delta" : "full file") +
                               (older ? " of the older form" : " with its check");
      const std::string written = delta ? SmallDelta() : SmallFile();
      const std::string bytes = older ? OlderForm(written, delta) : written;
      const std::vector<Framed> records = Frame(bytes, delta);
      ASSERT_GT(records.size(), 10u);
      ASSERT_EQ(records.back().check, !older) << what;
      ASSERT_TRUE(records[records.size() - (older ? 1 : 2)].end_marker)
          << what << ": the writer closes its last section";
      EXPECT_TRUE(ReadOf(bytes).complete) << what;
      for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        const ReadOutcome outcome = ReadOf(bytes.substr(0, cut));
        EXPECT_EQ(outcome.complete, WholeAt(records, cut))
            << what << " cut at " << cut << " of " << bytes.size();
      }
      // Without its last record, and one byte short of it.
      const size_t last = records.back().start;
      EXPECT_FALSE(ReadOf(bytes.substr(0, last)).complete) << what;
      EXPECT_FALSE(ReadOf(bytes.substr(0, bytes.size() - 1)).complete) << what;
      // One stray byte after the file is the length of a record cut short.
      EXPECT_FALSE(ReadOf(bytes + '\x08').complete) << what;
    }
  }
}

TEST(DefinitionsCompleteness, ACompleteReadIsForgottenByTheNextRead) {
  MemoryPlatform platform;
  const std::string bytes = SmallFile();
  platform.PutFile("whole", bytes);
  platform.PutFile("cut", bytes.substr(0, bytes.size() - 1));
  DefinitionsReader reader(platform);
  ASSERT_TRUE(reader.SetKey(keys::kLoadKey));
  EXPECT_FALSE(reader.Complete()) << "before any read";
  ASSERT_TRUE(reader.Read("whole", false));
  EXPECT_TRUE(reader.Complete());
  EXPECT_FALSE(reader.Read("missing", false));
  EXPECT_FALSE(reader.Complete()) << "after a missing file";
  ASSERT_TRUE(reader.Read("whole", false));
  reader.Read("cut", false);
  EXPECT_FALSE(reader.Complete()) << "after a cut file";
  ASSERT_TRUE(reader.Read("whole", true));
  EXPECT_FALSE(reader.Complete()) << "after a header-only read";
}

// --- the definitions file ------------------------------------------------------------

TEST(DefinitionsFileCut, NoCutFileReplacesTheTablesOrTheTexts) {
  const std::string bytes = SmallFile();
  const std::vector<Framed> records = Frame(bytes, false);
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    MemoryPlatform platform;
    platform.MakeFolder(kFolder);
    platform.PutFile(kFile, bytes.substr(0, cut));
    DefinitionTableSets sets;
    DefinitionsHeaderTexts header;
    SeedPrevious(sets, header);
    const auto before = SnapshotOf(sets.Main());
    const DefinitionsFileResult result =
        ReadDefinitionsFile(platform, kFolder, keys::kLoadKey, sets, header);
    if (!WholeAt(records, cut)) {
      EXPECT_EQ(result, DefinitionsFileResult::kNotRead) << "cut at " << cut;
      EXPECT_EQ(SnapshotOf(sets.Main()), before) << "cut at " << cut;
      EXPECT_EQ(header.version, "before") << "cut at " << cut;
      EXPECT_EQ(header.date, "before date") << "cut at " << cut;
      EXPECT_EQ(header.saved_version, "saved") << "cut at " << cut;
    } else {
      // The whole file.
      EXPECT_EQ(result, DefinitionsFileResult::kRead) << "cut at " << cut;
      EXPECT_EQ(header.version, Version(123)) << "cut at " << cut;
      EXPECT_TRUE(sets.Main()->RestrictedZoneTable().Empty()) << "cut at " << cut;
    }
  }
}

TEST(DefinitionsFileCut, TheWholeFileReplacesThePreviousTables) {
  MemoryPlatform platform;
  platform.MakeFolder(kFolder);
  platform.PutFile(kFile, SmallFile());
  DefinitionTableSets sets;
  DefinitionsHeaderTexts header;
  SeedPrevious(sets, header);
  ASSERT_EQ(ReadDefinitionsFile(platform, kFolder, keys::kLoadKey, sets, header),
            DefinitionsFileResult::kRead);
  EXPECT_EQ(header.version, Version(123));
  EXPECT_EQ(header.date, "03/2005");
  EXPECT_TRUE(sets.Main()->RestrictedZoneTable().Empty());
  EXPECT_EQ(sets.Main()->ThreatName(13), "Bar");
  EXPECT_TRUE(sets.Main()->DigestKnown(kDigestA));
  EXPECT_EQ(sets.Main()->ThreatKindName(1), "Adware");
}

TEST(DefinitionsFileCut, WithNothingLoadedBeforeAFailedReadLeavesAnEmptySet) {
  MemoryPlatform platform;
  platform.MakeFolder(kFolder);
  const std::string bytes = SmallFile();
  platform.PutFile(kFile, bytes.substr(0, Frame(bytes, false).back().start));
  DefinitionTableSets sets;
  DefinitionsHeaderTexts header;
  EXPECT_EQ(ReadDefinitionsFile(platform, kFolder, keys::kLoadKey, sets, header),
            DefinitionsFileResult::kNotRead);
  ASSERT_NE(sets.Main(), nullptr);
  for (int i = 0; i < DefinitionTables::kListCount; ++i) {
    EXPECT_TRUE(sets.Main()->List(i).Empty()) << DefinitionTables::ListName(i);
  }
  EXPECT_TRUE(sets.Main()->ThreatKindNames().empty());
  EXPECT_EQ(header.version, "");
}

// --- the engine's load
// ------------------------------------------------------------------

std::vector<int32_t>& StatusCodes() {
  static std::vector<int32_t> codes;
  return codes;
}
std::mutex& StatusMutex() {
  static std::mutex mutex;
  return mutex;
}
void RecordStatus(int32_t* code) {
  std::lock_guard<std::mutex> guard(StatusMutex());
  StatusCodes().push_back(*code);
}
std::vector<int32_t> TakeStatuses() {
  std::lock_guard<std::mutex> guard(StatusMutex());
  std::vector<int32_t> codes;
  codes.swap(StatusCodes());
  return codes;
}

std::unique_ptr<ScanEngine> NewEngine(platform::Platform& platform) {
  auto engine = std::make_unique<ScanEngine>(platform, 3, 0);
  engine->OpenDataFolder(kFolder, keys::kLoadKey);
  engine->RegisterStatusEvent(&RecordStatus);
  return engine;
}

// Runs one full load and waits (generously) for its worker to end.
::testing::AssertionResult RunLoad(ScanEngine& engine) {
  TakeStatuses();
  if (const int32_t started = engine.LoadDat(0, 0); started != 0) {
    return ::testing::AssertionFailure() << "LoadDat gave " << started;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (engine.State() != kStateReady) {
    if (std::chrono::steady_clock::now() > deadline) {
      return ::testing::AssertionFailure() << "the load did not end";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Starting the next worker joins this one: every event has been raised.
  engine.StartWorker([] {});
  return ::testing::AssertionSuccess();
}

TEST(DefinitionsLoadOfACutFile, TheEngineReportsTheFailureAndUsesNothingOfTheFile) {
  const std::string bytes = SmallFile();
  const std::vector<Framed> records = Frame(bytes, false);
  const std::string delta = SmallDelta();
  for (const size_t cut : CutsOf(records)) {
    if (WholeAt(records, cut)) continue;  // a file the writer writes: see above
    MemoryPlatform platform;
    platform.MakeFolder(kFolder);
    platform.PutFile(kFile, bytes.substr(0, cut));
    platform.PutFile(InFolder(Version(124)), delta);
    auto engine = NewEngine(platform);
    ASSERT_TRUE(RunLoad(*engine)) << "cut at " << cut;
    EXPECT_EQ(engine->GetError(), kLoadErrorRead) << "cut at " << cut;
    EXPECT_EQ(engine->State(), kStateReady) << "cut at " << cut;
    EXPECT_EQ(TakeStatuses(), std::vector<int32_t>{kStatusLoadStarted})
        << "cut at " << cut;
    EXPECT_EQ(engine->Header().version, "") << "cut at " << cut;
    EXPECT_EQ(engine->Header().date, "") << "cut at " << cut;
    ASSERT_NE(engine->Tables().Main(), nullptr) << "cut at " << cut;
    EXPECT_FALSE(engine->Tables().Main()->ThreatName(12).has_value()) << "cut at " << cut;
    EXPECT_TRUE(engine->Tables().Main()->InclusionTable().Empty()) << "cut at " << cut;
    // Nothing was applied, rewritten or deleted.
    EXPECT_EQ(platform.GetFile(kFile), bytes.substr(0, cut)) << "cut at " << cut;
    EXPECT_EQ(platform.GetFile(InFolder(Version(124))), delta) << "cut at " << cut;
    EXPECT_EQ(platform.Files().size(), 2u) << "cut at " << cut;
  }
}

TEST(DefinitionsLoadOfACutFile, ThePreviousTablesAndTextsStay) {
  MemoryPlatform platform;
  platform.MakeFolder(kFolder);
  const std::string bytes = SmallFile();
  platform.PutFile(kFile, bytes.substr(0, Frame(bytes, false).back().start));
  auto engine = NewEngine(platform);
  SeedPrevious(engine->Tables(), engine->Header());
  const auto before = SnapshotOf(engine->Tables().Main());
  ASSERT_TRUE(RunLoad(*engine));
  EXPECT_EQ(engine->GetError(), kLoadErrorRead);
  EXPECT_EQ(SnapshotOf(engine->Tables().Main()), before);
  EXPECT_EQ(engine->Header().version, "before");
  EXPECT_EQ(engine->Header().date, "before date");
}

// The lengths are plain, so a file enciphered with another key reads to its
// end; but no marker deciphers, and so it is not complete either.
TEST(DefinitionsLoadOfACutFile, AFileOfAnotherKeyIsNotLoaded) {
  MemoryPlatform platform;
  platform.MakeFolder(kFolder);
  platform.PutFile(kFile,
                   Written(Version(123), "03/2005", false, FillSmall, "another key"));
  const ReadOutcome outcome = ReadOf(*platform.GetFile(kFile));
  EXPECT_TRUE(outcome.read);
  EXPECT_FALSE(outcome.complete);
  auto engine = NewEngine(platform);
  ASSERT_TRUE(RunLoad(*engine));
  EXPECT_EQ(engine->GetError(), kLoadErrorRead);
  EXPECT_EQ(engine->Header().version, "");
  EXPECT_EQ(TakeStatuses(), std::vector<int32_t>{kStatusLoadStarted});
}

// --- deltas
// ------------------------------------------------------------------------------

// The main set after a load of the small file and the small delta.
std::map<std::string, Lines> MergedSnapshot() {
  MemoryPlatform platform;
  platform.MakeFolder(kFolder);
  platform.PutFile(kFile, SmallFile());
  platform.PutFile(InFolder(Version(124)), SmallDelta());
  auto engine = NewEngine(platform);
  EXPECT_TRUE(RunLoad(*engine));
  EXPECT_EQ(engine->Header().version, Version(124));
  return SnapshotOf(engine->Tables().Main());
}

std::map<std::string, Lines> BaseSnapshot() {
  MemoryPlatform platform;
  platform.MakeFolder(kFolder);
  platform.PutFile(kFile, SmallFile());
  auto engine = NewEngine(platform);
  EXPECT_TRUE(RunLoad(*engine));
  return SnapshotOf(engine->Tables().Main());
}

TEST(DefinitionsDeltaCut, NoCutDeltaReachesTheDeltaSets) {
  const std::string delta = SmallDelta();
  const std::vector<Framed> records = Frame(delta, true);
  for (size_t cut = 0; cut <= delta.size(); ++cut) {
    MemoryPlatform platform;
    platform.MakeFolder(kFolder);
    platform.PutFile(InFolder(Version(124)), delta.substr(0, cut));
    DefinitionTableSets sets;
    sets.ResetTables(DefinitionTableSets::kMainSet);
    DefinitionsHeaderTexts header{Version(123), "03/2005", Version(123), "03/2005"};
    const DeltaResult result =
        ApplyDeltaFiles(platform, kFolder, keys::kLoadKey, sets, header);
    EXPECT_EQ(header.version, Version(123)) << "cut at " << cut;
    if (!WholeAt(records, cut)) {
      EXPECT_EQ(result, DeltaResult::kNone) << "cut at " << cut;
      EXPECT_EQ(header.saved_version, Version(123)) << "cut at " << cut;
      EXPECT_EQ(header.saved_date, "03/2005") << "cut at " << cut;
      for (int i = 0; i < DefinitionTables::kListCount; ++i) {
        EXPECT_TRUE(sets.Additions()->List(i).Empty()) << "cut at " << cut;
        EXPECT_TRUE(sets.Removals()->List(i).Empty()) << "cut at " << cut;
      }
      EXPECT_TRUE(sets.Additions()->ThreatKindNames().empty()) << "cut at " << cut;
    } else {
      // The whole delta.
      EXPECT_EQ(result, DeltaResult::kApplied) << "cut at " << cut;
      EXPECT_EQ(header.saved_version, Version(124)) << "cut at " << cut;
    }
  }
}

TEST(DefinitionsDeltaCut, ACutDeltaStaysAndIsAppliedOnceWhole) {
  const std::string base = SmallFile();
  const std::string delta = SmallDelta();
  const std::string next = NextDelta();
  const std::vector<Framed> records = Frame(delta, true);
  const auto base_snapshot = BaseSnapshot();
  const auto merged = MergedSnapshot();
  ASSERT_NE(base_snapshot, merged);
  for (const size_t cut : CutsOf(records)) {
    if (WholeAt(records, cut)) continue;
    MemoryPlatform platform;
    platform.MakeFolder(kFolder);
    platform.PutFile(kFile, base);
    platform.PutFile(InFolder(Version(124)), delta.substr(0, cut));
    platform.PutFile(InFolder(Version(125)),
                     next);  // after the cut one: not applied either
    {
      auto engine = NewEngine(platform);
      ASSERT_TRUE(RunLoad(*engine)) << "cut at " << cut;
      EXPECT_EQ(engine->GetError(), kLoadErrorNone) << "cut at " << cut;
      EXPECT_EQ(engine->Header().version, Version(123)) << "cut at " << cut;
      EXPECT_EQ(engine->Header().date, "03/2005") << "cut at " << cut;
      EXPECT_EQ(SnapshotOf(engine->Tables().Main()), base_snapshot) << "cut at " << cut;
      EXPECT_EQ(platform.GetFile(kFile), base) << "cut at " << cut;
      EXPECT_EQ(platform.GetFile(InFolder(Version(124))), delta.substr(0, cut))
          << "cut at " << cut;
      EXPECT_EQ(platform.GetFile(InFolder(Version(125))), next) << "cut at " << cut;
      EXPECT_EQ(platform.Files().size(), 3u) << "cut at " << cut;
    }
    // The whole delta put back: the next load applies it, and the one after it.
    platform.PutFile(InFolder(Version(124)), delta);
    auto engine = NewEngine(platform);
    ASSERT_TRUE(RunLoad(*engine)) << "cut at " << cut;
    EXPECT_EQ(engine->GetError(), kLoadErrorNone) << "cut at " << cut;
    EXPECT_EQ(engine->Header().version, Version(125)) << "cut at " << cut;
    EXPECT_EQ(engine->Header().date, "05/2005") << "cut at " << cut;
    EXPECT_EQ(engine->Tables().Main()->ThreatName(15), "Qux") << "cut at " << cut;
    EXPECT_EQ(engine->Tables().Main()->ThreatName(16), "Next") << "cut at " << cut;
    EXPECT_FALSE(engine->Tables().Main()->ThreatName(13).has_value()) << "cut at " << cut;
    EXPECT_EQ(platform.Files(), std::vector<std::string>{kFile}) << "cut at " << cut;
  }
}

// The small delta cut at every offset, and with one bit changed in each of
// its bytes: no such delta reaches the tables, moves the version on or is
// deleted, and the whole delta is still applied afterwards.
std::vector<std::pair<std::string, std::string>> DamagedDeltas(const std::string& delta,
                                                               bool every_bit) {
  std::vector<std::pair<std::string, std::string>> cases;
  for (size_t cut = 0; cut < delta.size(); ++cut) {
    cases.emplace_back("cut at " + std::to_string(cut), delta.substr(0, cut));
  }
  for (size_t at = 0; at < delta.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      if (!every_bit && bit != static_cast<int>(at % 8)) continue;
      std::string changed = delta;
      changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
      cases.emplace_back("bit " + std::to_string(bit) + " of byte " + std::to_string(at),
                         changed);
    }
  }
  return cases;
}

TEST(DefinitionsDeltaDamage, NoCutOrChangedDeltaReachesTheDeltaSets) {
  const std::string delta = SmallDelta();
  for (const auto& [what, bytes] : DamagedDeltas(delta, true)) {
    MemoryPlatform platform;
    platform.MakeFolder(kFolder);
    platform.PutFile(InFolder(Version(124)), bytes);
    DefinitionTableSets sets;
    sets.ResetTables(DefinitionTableSets::kMainSet);
    DefinitionsHeaderTexts header{Version(123), "03/2005", Version(123), "03/2005"};
    EXPECT_EQ(ApplyDeltaFiles(platform, kFolder, keys::kLoadKey, sets, header),
              DeltaResult::kNone)
        << what;
    EXPECT_EQ(header.saved_version, Version(123)) << what;
    EXPECT_EQ(header.saved_date, "03/2005") << what;
    for (int i = 0; i < DefinitionTables::kListCount; ++i) {
      EXPECT_TRUE(sets.Additions()->List(i).Empty()) << what;
      EXPECT_TRUE(sets.Removals()->List(i).Empty()) << what;
    }
  }
}

TEST(DefinitionsDeltaDamage, TheEngineAppliesNoCutOrChangedDeltaAndKeepsIt) {
  const std::string base = SmallFile();
  const std::string delta = SmallDelta();
  const auto base_snapshot = BaseSnapshot();
  for (const auto& [what, bytes] : DamagedDeltas(delta, false)) {
    MemoryPlatform platform;
    platform.MakeFolder(kFolder);
    platform.PutFile(kFile, base);
    platform.PutFile(InFolder(Version(124)), bytes);
    auto engine = NewEngine(platform);
    ASSERT_TRUE(RunLoad(*engine)) << what;
    EXPECT_EQ(engine->GetError(), kLoadErrorNone) << what;
    EXPECT_EQ(engine->Header().version, Version(123)) << what;
    EXPECT_FALSE(engine->Tables().Main()->ThreatName(15).has_value())
        << what << ": the delta's new threat";
    EXPECT_EQ(SnapshotOf(engine->Tables().Main()), base_snapshot) << what;
    EXPECT_EQ(platform.GetFile(InFolder(Version(124))), bytes) << what << ": kept as it was";
    EXPECT_EQ(platform.GetFile(kFile), base) << what;
    EXPECT_EQ(platform.Files().size(), 2u) << what;
  }
  // The whole delta is applied and deleted.
  MemoryPlatform platform;
  platform.MakeFolder(kFolder);
  platform.PutFile(kFile, base);
  platform.PutFile(InFolder(Version(124)), delta);
  auto engine = NewEngine(platform);
  ASSERT_TRUE(RunLoad(*engine));
  EXPECT_EQ(engine->Header().version, Version(124));
  EXPECT_EQ(engine->Tables().Main()->ThreatName(15), "Qux");
  EXPECT_EQ(platform.Files(), std::vector<std::string>{kFile});
}

// A changed "Vod.DAT" is not loaded: the engine reports it as unreadable.
TEST(DefinitionsDeltaDamage, AChangedDefinitionsFileIsNotLoaded) {
  const std::string base = SmallFile();
  for (size_t at = 0; at < base.size(); ++at) {
    std::string changed = base;
    changed[at] = static_cast<char>(changed[at] ^ (1 << (at % 8)));
    const std::string what = "bit " + std::to_string(at % 8) + " of byte " + std::to_string(at);
    MemoryPlatform platform;
    platform.MakeFolder(kFolder);
    platform.PutFile(kFile, changed);
    DefinitionTableSets sets;
    DefinitionsHeaderTexts header;
    SeedPrevious(sets, header);
    EXPECT_EQ(ReadDefinitionsFile(platform, kFolder, keys::kLoadKey, sets, header),
              DefinitionsFileResult::kNotRead)
        << what;
    EXPECT_EQ(header.version, "before") << what;
  }
}

// Files of the older form (no check mark, no check record) still load; one
// with the mark but no check, or a check record that does not match, does
// not; a check record is compared also in a file without the mark.
TEST(DefinitionsDeltaDamage, TheCheckDecidesWhereThereIsOne) {
  const std::string written = SmallDelta();
  const std::vector<Framed> records = Frame(written, true);
  const std::string older = OlderForm(written, true);
  const std::string check = written.substr(records.back().start);
  const std::string unchecked = written.substr(0, records.back().start);
  std::string mismatched = written;
  mismatched[records.back().start + 5] ^= 0x01;  // the check's digest deciphers otherwise
  const struct {
    const char* what;
    std::string bytes;
    bool applied;
  } cases[] = {
      {"the delta as written", written, true},
      {"the older form", older, true},
      {"marked, without its check", unchecked, false},
      {"marked, with a check that does not match", mismatched, false},
      {"the older form with a check of another file", older + check, false},
      {"a second check after the check", written + check, false},
  };
  for (const auto& c : cases) {
    const ReadOutcome outcome = ReadOf(c.bytes);
    EXPECT_TRUE(outcome.read) << c.what;
    EXPECT_EQ(outcome.complete, c.applied) << c.what;
    MemoryPlatform platform;
    platform.MakeFolder(kFolder);
    platform.PutFile(kFile, SmallFile());
    platform.PutFile(InFolder(Version(124)), c.bytes);
    auto engine = NewEngine(platform);
    ASSERT_TRUE(RunLoad(*engine)) << c.what;
    EXPECT_EQ(engine->Header().version, c.applied ? Version(124) : Version(123)) << c.what;
    EXPECT_EQ(engine->Tables().Main()->ThreatName(15).has_value(), c.applied) << c.what;
    EXPECT_EQ(platform.GetFile(InFolder(Version(124))).has_value(), !c.applied) << c.what;
  }
}

TEST(DefinitionsDeltaCut, TheChainStopsBeforeACutDeltaAfterAWholeOne) {
  // 0124 whole, 0125 without its final end marker, 0126 whole.
  const std::string next = NextDelta();
  const std::string cut = next.substr(0, Frame(next, true).back().start);
  const std::string after = Written(Version(126), "06/2005", true, [](TableHandlers& h) {
    h.OnSpywareInfo(kOperationAdd, 17, "After", "d", 1, "i");
  });
  MemoryPlatform platform;
  platform.MakeFolder(kFolder);
  platform.PutFile(kFile, SmallFile());
  platform.PutFile(InFolder(Version(124)), SmallDelta());
  platform.PutFile(InFolder(Version(125)), cut);
  platform.PutFile(InFolder(Version(126)), after);
  {
    auto engine = NewEngine(platform);
    ASSERT_TRUE(RunLoad(*engine));
    EXPECT_EQ(engine->GetError(), kLoadErrorNone);
    EXPECT_EQ(engine->Header().version, Version(124));
    EXPECT_EQ(engine->Header().date, "04/2005");
    EXPECT_EQ(SnapshotOf(engine->Tables().Main()), MergedSnapshot());
    EXPECT_FALSE(engine->Tables().Main()->ThreatName(16).has_value());
    EXPECT_FALSE(engine->Tables().Main()->ThreatName(17).has_value());
    // 0124 was written into "Vod.DAT" and deleted; the cut one and the one
    // after it stay.
    EXPECT_EQ(platform.Files(),
              (std::vector<std::string>{InFolder(Version(125)), InFolder(Version(126)),
                                        kFile}));
    EXPECT_EQ(platform.GetFile(InFolder(Version(125))), cut);
  }
  platform.PutFile(InFolder(Version(125)), next);
  auto engine = NewEngine(platform);
  ASSERT_TRUE(RunLoad(*engine));
  EXPECT_EQ(engine->Header().version, Version(126));
  EXPECT_EQ(engine->Tables().Main()->ThreatName(16), "Next");
  EXPECT_EQ(engine->Tables().Main()->ThreatName(17), "After");
  EXPECT_EQ(platform.Files(), std::vector<std::string>{kFile});
}

// A platform whose files change under the reader: from the `nth` opening
// for reading of `path` on, it serves `changed` instead.
class ChangingPlatform final : public ForwardingPlatform {
 public:
  ChangingPlatform(MemoryPlatform& target, std::string path, int nth, std::string changed)
      : ForwardingPlatform(target),
        memory_(target),
        path_(std::move(path)),
        nth_(nth),
        changed_(std::move(changed)) {}
  platform::Error OpenForReading(const std::string& path,
                                 std::unique_ptr<platform::ReadableFile>* file) override {
    if (path == path_ && ++opened_ == nth_) memory_.PutFile(path_, changed_);
    return ForwardingPlatform::OpenForReading(path, file);
  }

 private:
  MemoryPlatform& memory_;
  std::string path_;
  int nth_;
  std::string changed_;
  int opened_ = 0;
};

TEST(DefinitionsDeltaCut, ADeltaCutBetweenItsCheckAndItsReadAppliesNothing) {
  // Each delta is opened three times: header, check, read. 0125 is cut when
  // it is opened for its read, after 0124 was read whole.
  const std::string next = NextDelta();
  MemoryPlatform memory;
  memory.MakeFolder(kFolder);
  memory.PutFile(InFolder(Version(124)), SmallDelta());
  memory.PutFile(InFolder(Version(125)), next);
  ChangingPlatform platform(memory, InFolder(Version(125)), 3,
                            next.substr(0, Frame(next, true).back().start));
  DefinitionTableSets sets;
  sets.ResetTables(DefinitionTableSets::kMainSet);
  DefinitionsHeaderTexts header{Version(123), "03/2005", Version(123), "03/2005"};
  EXPECT_EQ(ApplyDeltaFiles(platform, kFolder, keys::kLoadKey, sets, header),
            DeltaResult::kNone);
  EXPECT_EQ(header.saved_version, Version(123));
  EXPECT_EQ(header.saved_date, "03/2005");
  EXPECT_EQ(header.version, Version(123));
  for (int i = 0; i < DefinitionTables::kListCount; ++i) {
    EXPECT_TRUE(sets.Additions()->List(i).Empty()) << DefinitionTables::ListName(i);
    EXPECT_TRUE(sets.Removals()->List(i).Empty()) << DefinitionTables::ListName(i);
  }
}

// A read or an opening that fails anywhere in a load of "Vod.DAT" and two
// deltas: the load either fails whole (nothing of the file is taken) or
// ends at a version whose tables are those of a clean load to it, with
// every delta after that version kept as it was.
TEST(DefinitionsDeltaCut, AFailedReadAnywhereInTheChainMergesNoPartOfAFile) {
  const std::string base = SmallFile();
  const std::string delta = SmallDelta();
  const std::string next = NextDelta();
  const std::string d124 = InFolder(Version(124));
  const std::string d125 = InFolder(Version(125));
  const auto put_all = [&](MemoryPlatform& memory, int up_to) {
    memory.MakeFolder(kFolder);
    memory.PutFile(kFile, base);
    if (up_to >= 124) memory.PutFile(d124, delta);
    if (up_to >= 125) memory.PutFile(d125, next);
  };
  // The tables of a clean load to each version.
  std::map<std::string, std::map<std::string, Lines>> clean;
  for (int up_to : {123, 124, 125}) {
    MemoryPlatform memory;
    put_all(memory, up_to);
    auto engine = NewEngine(memory);
    ASSERT_TRUE(RunLoad(*engine));
    ASSERT_EQ(engine->Header().version, Version(up_to));
    clean[Version(up_to)] = SnapshotOf(engine->Tables().Main());
  }
  for (const FaultKind kind : {FaultKind::kRead, FaultKind::kOpenRead}) {
    int operations = 0;
    {
      MemoryPlatform memory;
      put_all(memory, 125);
      FaultPlatform faults(memory);
      faults.Reset();
      auto engine = NewEngine(faults);
      ASSERT_TRUE(RunLoad(*engine));
      operations = faults.Count(kind);
    }
    ASSERT_GT(operations, 5);
    for (int nth = 1; nth <= operations; ++nth) {
      const std::string what =
          std::string(kind == FaultKind::kRead ? "read " : "opening ") +
          std::to_string(nth) + " fails";
      MemoryPlatform memory;
      put_all(memory, 125);
      FaultPlatform faults(memory);
      faults.FailAt(kind, nth, platform::kReadFault);
      auto engine = NewEngine(faults);
      ASSERT_TRUE(RunLoad(*engine)) << what;
      const std::string version = engine->Header().version;
      if (engine->GetError() == kLoadErrorRead) {
        EXPECT_EQ(version, "") << what;
        EXPECT_TRUE(engine->Tables().Main()->SpywareNameTable().Empty()) << what;
      } else {
        ASSERT_EQ(engine->GetError(), kLoadErrorNone) << what;
        ASSERT_EQ(clean.count(version), 1u) << what << ": version " << version;
        EXPECT_EQ(SnapshotOf(engine->Tables().Main()), clean[version]) << what;
      }
      // What the load did not apply is still there, as it was.
      if (version != Version(124) && version != Version(125)) {
        EXPECT_EQ(memory.GetFile(d124), delta) << what;
      }
      if (version != Version(125)) {
        EXPECT_EQ(memory.GetFile(d125), next) << what;
      }
      if (version == "" || version == Version(123)) {
        EXPECT_EQ(memory.GetFile(kFile), base) << what;
      }
    }
  }
}

}  // namespace
}  // namespace vellum

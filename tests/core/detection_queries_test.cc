// The detection queries over an engine object in state 3 with definition
// tables built by the table handlers: the current detection's object and
// discovery time, the threat descriptions by name, and the definition-table
// cursors, as the buffers, lengths and wide texts that a host receives.
#include "detections/detection_queries.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "definitions/definition_tables.h"
#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "engine/detection_sources.h"
#include "engine/scan_engine.h"
#include "platform/bstr.h"
#include "platform/testing/forwarding_platform.h"
#include "platform/testing/memory_platform.h"
#include "records/item_list.h"
#include "records/item_record.h"
#include "support/ready_engine.h"
#include "text/caller_text.h"

namespace vellum {
namespace {

using platform::testing::MemoryPlatform;

// Each handler call in these tests passes this one operation, so records only ever add to the
// tables. Taking entries away is done on the tables themselves, with clear or ReleaseTables.
constexpr int32_t kFull = kOperationFull;

// A caller's buffer that starts out holding `text`, with filler after it.
struct Buffer {
  // The text must leave room for its terminator, so it can hold at most 511 characters; nothing
  // checks this. The filler goes in first and is never zero, so a query that wrote characters
  // without a terminator would show up as a text running on into the z characters.
  explicit Buffer(std::string_view text = "") {
    std::memset(bytes, 'z', sizeof bytes);
    std::memcpy(bytes, text.data(), text.size());
    bytes[text.size()] = '\0';
  }
  // The conversion stops at the first zero byte, so the text compared is what a host would read as
  // a C string.
  std::string Text() const { return bytes; }
  char bytes[512];
};

// Wide strings through the memory platform; the `fail_at`-th allocation
// (1 = the next) fails.
class WideFaults final : public platform::testing::ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  char16_t* AllocWideString(const char16_t* text, uint32_t length) override {
    // The count runs down once per allocation until it reaches 0, and that call fails. With
    // fail_at 2 the first call lowers it to 1 and goes through, the second lowers it to 0 and
    // returns null, and later calls go through because 0 no longer passes the first test.
    if (fail_at > 0 && --fail_at == 0) return nullptr;
    return target().AllocWideString(text, length);
  }
  // 0 means no failure is due. The count is used up by the failure it causes, so it has to be set
  // again before each run that needs one.
  int fail_at = 0;
};

// A wide text as 8-bit text (ASCII only); the text is freed.
std::string Take(platform::Platform& platform, Bstr text) {
  std::string result;
  // The length is taken from the string itself and the characters are copied out before the free
  // below, after which the pointer must not be read.
  const uint32_t length = platform::BstrLength(text);
  for (uint32_t i = 0; i < length; ++i) result += static_cast<char>(text[i]);
  platform.FreeWideString(text);
  return result;
}

// Gives the name used in failure messages. The switch has no default, so the "?" after it covers a
// value that none of the cases names.
const char* WalkName(TableWalk walk) {
  switch (walk) {
    case TableWalk::kRestrictedIpFirst: return "GetRIPRangeFirst";
    case TableWalk::kRestrictedIpNext: return "GetRIPRangeNext";
    case TableWalk::kRestrictedZoneFirst: return "GetRZoneFirst";
    case TableWalk::kRestrictedZoneNext: return "GetRZoneNext";
    case TableWalk::kVariantFirst: return "GetVariantFirst";
    case TableWalk::kVariantNext: return "GetVariantNext";
    case TableWalk::kActiveXFirst: return "GetActiveXFirst";
    case TableWalk::kActiveXNext: return "GetActiveXNext";
  }
  return "?";
}

// This list is kept by hand, as is the switch in WalkName. A new TableWalk value has to be added
// to both, or the state test that loops over this list will pass without trying it.
constexpr TableWalk kAllWalks[] = {
    TableWalk::kRestrictedIpFirst,  TableWalk::kRestrictedIpNext,
    TableWalk::kRestrictedZoneFirst, TableWalk::kRestrictedZoneNext,
    TableWalk::kVariantFirst,       TableWalk::kVariantNext,
    TableWalk::kActiveXFirst,       TableWalk::kActiveXNext,
};

// An engine in state 3 over the memory platform, with an empty main set of
// definition tables and handlers that fill it.
class QueryFixture : public ::testing::Test {
 protected:
  QueryFixture() {
    // The members are constructed before this body runs, so the engine already has its platform
    // and the handlers already point at its tables when it is made ready.
    test_support::MakeReady(engine_, "/data");
  }

  // The pointer is dereferenced unchecked, so this is for use only while the main set is held, not
  // after ReleaseTables has dropped it.
  DefinitionTables& Main() { return *engine_.Tables().Main(); }
  // Built anew for each query, so no test carries one set of sources across a SetState, a cleared
  // list or released tables.
  DetectionSources Sources() { return DetectionSourcesOf(engine_); }

  // A SpywareInfo record: name, data and "code|info" entries for `id`.
  void AddThreat(int32_t id, std::string_view name, std::string_view data = "data",
                 int32_t code = 0, std::string_view info = "") {
    // One record feeds the name, data and info tables under the same id. Code 12 with info "alpha
    // info" is later read back as the texts "12" and "alpha info"; the defaults give code 0 and an
    // empty info.
    handlers_.OnSpywareInfo(kFull, id, name, data, code, info);
  }
  // One entry of a threat table, made directly (for entries that no
  // SpywareInfo record gives, such as a threat without data).
  static void AddEntry(ItemList& table, int32_t type, int32_t id, std::string_view text) {
    // The caller picks the type to suit the table: the tests use 7 for entries of the name table
    // and 1 for the data and info tables.
    ItemRecord entry;
    entry.SetType(type);
    entry.SetId(id);
    entry.SetName(text);
    table.Add(entry);
  }
  void AddKind(uint8_t id, std::string_view name) {
    // Kinds and categories go through the same handler, and only the section code decides which of
    // the two name maps receives the entry.
    handlers_.OnSmallIdText(kSectionThreats, kFull, id, name);
  }
  void AddCategory(uint8_t id, std::string_view name) {
    handlers_.OnSmallIdText(kSectionCategories, kFull, id, name);
  }

  // Adds a file detection; it becomes the current one.
  void Detect(std::string_view name, std::string_view location,
              const std::vector<int32_t>& ids, int32_t kind = 0, int32_t time = 0) {
    // No id is set here. The list numbers detections from 1 in the order they are added, which is
    // what lets a test pass 1, 2 or 3 to Select.
    ItemRecord detection;
    detection.SetType(0);
    detection.SetName(name);
    detection.SetLocation(location);
    // The order given here does not carry through to the answers, since the threats text lists the
    // identifiers in ascending order.
    for (int32_t id : ids) detection.AddThreatId(id);
    detection.SetObjectKind(kind);
    detection.SetDiscoveryTime(time);
    // The record is filled in first and the engine's lock is held only for the change to the
    // shared list. It is released at the end of the function, before any query runs.
    std::lock_guard<std::recursive_mutex> guard(engine_.Lock());
    engine_.Detections().Add(detection);
  }
  // Makes detection `id` the current one, as GetSpywareByID does.
  bool Select(int32_t id) {
    // The probe carries the type 0 that Detect gives its records, along with the wanted id. A
    // successful Find also leaves the match as the current detection, and the queries then read
    // that one.
    ItemRecord probe;
    probe.SetType(0);
    probe.SetId(id);
    std::lock_guard<std::recursive_mutex> guard(engine_.Lock());
    return engine_.Detections().Find(probe);
  }
  void ClearDetections() {
    std::lock_guard<std::recursive_mutex> guard(engine_.Lock());
    engine_.Detections().Clear();
  }

  // Declaration order matters for the four members below: each is built from an earlier one and
  // destroyed before it, so the engine never outlives its platform, nor the handlers their tables.
  MemoryPlatform memory_;
  // Wide strings are made and freed by memory_ behind this wrapper, so memory_.LiveWideStrings()
  // counts what the engine allocated through it.
  WideFaults platform_{memory_};
  ScanEngine engine_{platform_, 3, 0};
  // The handlers write straight into the engine's own tables, so whatever a test adds is there for
  // the next query without a further step.
  TableHandlers handlers_{engine_.Tables(), engine_.Header()};
};

// --- the detection object ------------------------------------------------------------

using DetectionQueriesObject = QueryFixture;

// The cases select 2, then 1, then 3, which is neither the adding order nor its reverse, so an
// answer that simply followed the list or stuck to the last detection added would fail.
TEST_F(DetectionQueriesObject, ReportsTheSelectedDetection) {
  AddThreat(4, "Alpha");
  Detect("one.exe", "C:\\A\\", {4}, 0);
  Detect("two.dll", "C:\\Bb\\", {4}, 1);
  Detect("three.ocx", "C:\\Ccc\\", {4}, 2);
  // The last detection added is the current one.
  EXPECT_EQ(QueryDetectionObject(Sources(), nullptr, nullptr, nullptr).id, 3);

  const struct {
    int32_t id;
    int32_t kind;
    const char* name;
    const char* location;
  } cases[] = {
      {2, 1, "two.dll", "C:\\Bb\\"},
      {1, 0, "one.exe", "C:\\A\\"},
      {3, 2, "three.ocx", "C:\\Ccc\\"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Select(c.id)) << "id " << c.id;
    Buffer name("old"), location("old"), threats("old");
    const DetectionObject object =
        QueryDetectionObject(Sources(), name.bytes, location.bytes, threats.bytes);
    EXPECT_EQ(object.id, c.id) << "id " << c.id;
    EXPECT_EQ(object.object_kind, c.kind) << "id " << c.id;
    EXPECT_EQ(name.Text(), c.name) << "id " << c.id;
    EXPECT_EQ(location.Text(), c.location) << "id " << c.id;
    EXPECT_EQ(threats.Text(), "Alpha") << "id " << c.id;
    // The order is name, location, threats, without terminators. For id 2 that is 7 for "two.dll",
    // 6 for its location and 5 for "Alpha".
    const BufferLengths lengths = {static_cast<int32_t>(std::strlen(c.name)),
                                   static_cast<int32_t>(std::strlen(c.location)), 5};
    EXPECT_EQ(object.lengths, lengths) << "id " << c.id;
  }
}

// Names are joined in ascending id order, with a comma between neighbours even where an id has no
// name. For {3, 5} the 3 adds nothing, then come the comma and "Beta", giving ",Beta". Only when
// the joined text is empty does the identifier text take its place, so {9} gives "9" while {9, 12}
// stays ",".
TEST_F(DetectionQueriesObject, ThreatsTextNamesTheIdentifiers) {
  AddThreat(4, "Alpha");
  AddThreat(5, "Beta");
  const struct {
    std::vector<int32_t> ids;
    const char* threats;
  } cases[] = {
      {{4, 9}, "Alpha,"},      // a "," also after a name, before an unnamed id
      {{9}, "9"},              // no name at all: the identifier text
      {{9, 12}, ","},          // the separator alone is not empty
      {{5, 4}, "Alpha,Beta"},  // ascending ids
      {{3, 5}, ",Beta"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    // Each pass adds one more detection, and that one becomes current, so no Select is needed
    // before the query.
    Detect("file.exe", "C:\\", c.ids);
    Buffer threats("previous text");
    const DetectionObject object = QueryDetectionObject(Sources(), nullptr, nullptr, threats.bytes);
    EXPECT_EQ(threats.Text(), c.threats) << "expected " << c.threats;
    EXPECT_EQ(object.lengths[2], static_cast<int32_t>(std::strlen(c.threats))) << c.threats;
  }
}

// With no name entries loaded, two unnamed ids give "4,9". Once the table holds other names, two
// unnamed ids give just a comma, as the {9, 12} case above shows.
TEST_F(DetectionQueriesObject, WithoutThreatNamesTheThreatsAreTheIdentifierText) {
  Detect("file.exe", "C:\\", {4, 9});
  Buffer threats;
  QueryDetectionObject(Sources(), nullptr, nullptr, threats.bytes);
  EXPECT_EQ(threats.Text(), "4,9");
}

TEST_F(DetectionQueriesObject, AbsentTextsAreEmpty) {
  // Built by hand because Detect sets a name and a location every time. Here both are left unset,
  // which must overwrite the host's old text with an empty one, not leave it standing.
  ItemRecord detection;
  detection.SetType(0);
  detection.AddThreatId(7);
  {
    std::lock_guard<std::recursive_mutex> guard(engine_.Lock());
    engine_.Detections().Add(detection);
  }
  Buffer name("old name"), location("old location"), threats;
  const DetectionObject object =
      QueryDetectionObject(Sources(), name.bytes, location.bytes, threats.bytes);
  EXPECT_EQ(name.Text(), "");
  EXPECT_EQ(location.Text(), "");
  EXPECT_EQ(threats.Text(), "7");
  EXPECT_EQ(object.lengths, (BufferLengths{0, 0, 1}));
}

// When nothing is current the buffers are left alone, yet the lengths still describe them: "host"
// measures 4, the null location 0 and the empty threats text 0.
TEST_F(DetectionQueriesObject, WithoutACurrentDetectionOnlyTheHostsTextsAreMeasured) {
  AddThreat(4, "Alpha");
  Detect("one.exe", "C:\\", {4});
  // The cleared list has to come last. The earlier rows keep the detection in place so that the
  // state alone decides the answer, and nothing puts the detection back once it is cleared.
  const struct {
    const char* label;
    int32_t state;
    bool clear;
  } cases[] = {
      {"state 1", kStateFolderSet, false},
      {"state 2", kStateBusy, false},
      {"state 4", kStateDeltaFailed, false},
      {"cleared list", kStateReady, true},
  };
  for (const auto& c : cases) {
    engine_.SetState(c.state);
    if (c.clear) ClearDetections();
    Buffer name("host"), threats("");
    const DetectionObject object = QueryDetectionObject(Sources(), name.bytes, nullptr, threats.bytes);
    EXPECT_FALSE(object.id.has_value()) << c.label;
    EXPECT_FALSE(object.object_kind.has_value()) << c.label;
    EXPECT_EQ(name.Text(), "host") << c.label;
    EXPECT_EQ(threats.Text(), "") << c.label;
    EXPECT_EQ(object.lengths, (BufferLengths{4, 0, 0})) << c.label;
  }
}

// --- the data text -------------------------------------------------------------------

TEST_F(DetectionQueriesObject, DataTextOfTheCurrentDetection) {
  // 100 characters more than the caller's buffer size, so the last case has to be cut.
  const std::string long_text(kCallerTextSize + 100, 'd');
  const struct {
    const char* label;
    int32_t kind;
    std::optional<std::string> data;
    std::string expected;
  } cases[] = {
      {"process number", 2, "1234", "1234"},
      {"registry value text", 8, "C:\\Bad\\run.exe -q", "C:\\Bad\\run.exe -q"},
      {"rule match", 1, "SLEEPER.EXE", "SLEEPER.EXE"},
      {"digest match", 0, std::nullopt, ""},
      {"cut to the buffer size", 3, long_text, long_text.substr(0, kCallerTextSize - 1)},
  };
  int32_t id = 0;
  for (const auto& c : cases) {
    ItemRecord detection;
    detection.SetType(0);
    detection.SetName("one.exe");
    detection.SetObjectKind(c.kind);
    // Left unset for the digest match. The query still returns a length then, namely 0 with an
    // empty text, which differs from the absent value it gives when there is no current detection.
    if (c.data) detection.SetDataText(std::string_view(*c.data));
    {
      std::lock_guard<std::recursive_mutex> guard(engine_.Lock());
      engine_.Detections().Add(detection);
      // The list assigns the id while adding, so it is read back from the current record under the
      // same lock, before anything else could change which record that is.
      id = engine_.Detections().Current()->Id();
    }
    ASSERT_TRUE(Select(id)) << c.label;
    // 200 bytes larger than the size the query works to, so a text that was not cut would still
    // land inside the vector and fail the comparison without overrunning memory. The expected cut
    // is kCallerTextSize - 1 characters, the last place being kept for the terminator.
    std::vector<char> buffer(kCallerTextSize + 200, 'z');
    const std::optional<int32_t> length = QueryDetectionDataText(Sources(), buffer.data());
    ASSERT_TRUE(length.has_value()) << c.label;
    EXPECT_EQ(std::string(buffer.data()), c.expected) << c.label;
    EXPECT_EQ(*length, static_cast<int32_t>(c.expected.size())) << c.label;
  }
}

TEST_F(DetectionQueriesObject, NoDataTextWithoutACurrentDetectionInStateThree) {
  ItemRecord detection;
  detection.SetType(0);
  detection.SetObjectKind(2);
  detection.SetDataText(std::string_view("4321"));
  {
    std::lock_guard<std::recursive_mutex> guard(engine_.Lock());
    engine_.Detections().Add(detection);
  }
  // Asked while the detection is current and the state is 3, so the null buffer alone causes the
  // absent answer. QueryDetectionObject differs here: it accepts null buffers and still reports
  // the detection.
  EXPECT_FALSE(QueryDetectionDataText(Sources(), nullptr).has_value()) << "null buffer";
  const struct {
    const char* label;
    int32_t state;
    bool clear;
  } cases[] = {
      {"state 1", kStateFolderSet, false},
      {"state 2", kStateBusy, false},
      {"state 4", kStateDeltaFailed, false},
      {"cleared list", kStateReady, true},
  };
  for (const auto& c : cases) {
    engine_.SetState(c.state);
    if (c.clear) ClearDetections();
    Buffer buffer("host");
    EXPECT_FALSE(QueryDetectionDataText(Sources(), buffer.bytes).has_value()) << c.label;
    EXPECT_EQ(buffer.Text(), "host") << c.label;
  }
}

// --- the discovery time ---------------------------------------------------------------

using DetectionQueriesTime = QueryFixture;

TEST_F(DetectionQueriesTime, LocalTimeOfTheDiscovery) {
  // The value fits the 32-bit discovery time that Detect stores, so the cast on the next line
  // loses nothing.
  memory_.SetNow(1110031629);  // 5 March 2005 14:07:09 UTC
  Detect("one.exe", "C:\\", {}, 0, static_cast<int32_t>(memory_.Now()));
  // Months count from 0 and years from 1900, so 105, 2, 5 is 5 March 2005. An offset of 15 hours
  // back takes 14:07:09 to 23:07:09 on the day before. The last offset is minus the distance to
  // 1104537600, so the local time lands exactly on midnight of day 1, month 0.
  const struct {
    int64_t offset;
    platform::LocalTime local;
  } cases[] = {
      {0, {105, 2, 5, 14, 7, 9}},
      {3600, {105, 2, 5, 15, 7, 9}},
      {-15 * 3600, {105, 2, 4, 23, 7, 9}},
      {-(1110031629 - 1104537600), {105, 0, 1, 0, 0, 0}},  // 1 January 2005
  };
  for (const auto& c : cases) {
    // The offset changes after the detection was stored, so the conversion has to happen at query
    // time. The plain discovery time must stay the same throughout.
    memory_.SetLocalOffset(c.offset);
    platform::LocalTime local;
    // A failed query stops the test here, because the fields compared below would not have been
    // written.
    ASSERT_TRUE(QueryDiscoveryLocalTime(Sources(), &local)) << "offset " << c.offset;
    EXPECT_EQ(local.month, c.local.month) << "offset " << c.offset;
    EXPECT_EQ(local.day, c.local.day) << "offset " << c.offset;
    EXPECT_EQ(local.year, c.local.year) << "offset " << c.offset;
    EXPECT_EQ(local.hour, c.local.hour) << "offset " << c.offset;
    EXPECT_EQ(local.minute, c.local.minute) << "offset " << c.offset;
    EXPECT_EQ(local.second, c.local.second) << "offset " << c.offset;
    EXPECT_EQ(QueryDiscoveryTime(Sources()), 1110031629) << "offset " << c.offset;
  }
}

TEST_F(DetectionQueriesTime, NoneWithoutACurrentDetectionInStateThree) {
  Detect("one.exe", "C:\\", {}, 0, 1110031629);
  const struct {
    const char* label;
    int32_t state;
    bool clear;
  } cases[] = {
      {"state 1", kStateFolderSet, false},
      {"state 2", kStateBusy, false},
      {"cleared list", kStateReady, true},
  };
  for (const auto& c : cases) {
    engine_.SetState(c.state);
    if (c.clear) ClearDetections();
    // Six different values make a stray write visible. On failure the host's structure must stay
    // as it was, while the plain time query answers 0.
    platform::LocalTime local{1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(QueryDiscoveryLocalTime(Sources(), &local)) << c.label;
    EXPECT_EQ(local.year, 1) << c.label;
    EXPECT_EQ(local.second, 6) << c.label;
    EXPECT_EQ(QueryDiscoveryTime(Sources()), 0) << c.label;
  }
}

// --- threat descriptions ----------------------------------------------------------------

using DetectionQueriesThreats = QueryFixture;

// Only the first bar separates code from info, so "3|a|b" gives "3" and "a|b". Without a bar the
// whole entry is the code and the info is empty.
TEST_F(DetectionQueriesThreats, CodeAndInfoSplitAtTheFirstBar) {
  const struct {
    const char* entry;
    const char* code;
    const char* info;
  } cases[] = {
      {"12|", "12", ""},
      {"7|Shows adverts", "7", "Shows adverts"},
      {"no bar at all", "no bar at all", ""},
      {"3|a|b", "3", "a|b"},
      {"|info only", "", "info only"},
  };
  int32_t id = 10;
  for (const auto& c : cases) {
    // Each case gets its own id and name, from 11 and "Threat11" upwards, because the entries of
    // earlier cases stay in the tables and must not match.
    ++id;
    const std::string name = "Threat" + std::to_string(id);
    AddEntry(Main().SpywareNameTable(), 7, id, name);
    AddEntry(Main().SpywareDataTable(), 1, id, "data of " + name);
    // Written directly because AddThreat takes a number as code and joins it to the info with a
    // bar, so it could not produce an entry with no bar or with an empty code.
    AddEntry(Main().SpywareInfoTable(), 1, id, c.entry);
    Detect("file.exe", "C:\\", {id});
    // Both lookups run on the same entries: one goes through the current detection's threats, the
    // other through the whole name table, and the text must be split alike.
    for (const bool by_name : {false, true}) {
      Buffer data("old"), code("old"), info("old");
      const BufferLengths lengths =
          by_name ? QueryNamedThreat(Sources(), name.c_str(), data.bytes, code.bytes, info.bytes)
                  : QueryDetectionThreat(Sources(), name.c_str(), data.bytes, code.bytes, info.bytes);
      const char* query = by_name ? "GetSpywareInfo" : "GetSpywareData";
      EXPECT_EQ(data.Text(), "data of " + name) << query << " " << c.entry;
      EXPECT_EQ(code.Text(), c.code) << query << " " << c.entry;
      EXPECT_EQ(info.Text(), c.info) << query << " " << c.entry;
      // The 8 is the length of "data of ", so "Threat11" gives 16 for the data text.
      const BufferLengths expected = {static_cast<int32_t>(name.size() + 8),
                                      static_cast<int32_t>(std::strlen(c.code)),
                                      static_cast<int32_t>(std::strlen(c.info))};
      EXPECT_EQ(lengths, expected) << query << " " << c.entry;
    }
  }
}

TEST_F(DetectionQueriesThreats, TheDetectionsThreatMatchesExactlyAnyThreatIgnoringCase) {
  AddThreat(4, "Alpha", "alpha data", 2, "alpha info");
  AddThreat(6, "Gamma", "gamma data", 3, "gamma info");
  AddThreat(5, "Twin", "first twin", 4, "i");
  AddThreat(8, "Twin", "second twin", 5, "i");
  // The ids are given as 8, 4, 5 so that the first "Twin" mentioned is 8. The query must still
  // answer with the data of 5, the lower id.
  Detect("file.exe", "C:\\", {8, 4, 5});
  const struct {
    const char* asked;
    bool by_name;
    const char* data;  // null: nothing written
  } cases[] = {
      {"Alpha", false, "alpha data"},
      {"ALPHA", false, nullptr},  // the detection's threats match exactly
      {"alpha", false, nullptr},
      {"ALPHA", true, "alpha data"},
      {"aLpHa", true, "alpha data"},
      {"Gamma", false, nullptr},  // not one of the detection's threats
      {"gamma", true, "gamma data"},
      {"Twin", false, "first twin"},  // the lowest of the detection's ids
      {"TWIN", true, "first twin"},   // the first entry of the table
      {"Alph", true, nullptr},
      {"", true, nullptr},
  };
  for (const auto& c : cases) {
    const char* query = c.by_name ? "GetSpywareInfo" : "GetSpywareData";
    // The starting texts are 9, 1 and 0 characters long. A query that finds nothing leaves them in
    // place and reports their lengths, hence the {9, 1, 0} expected below.
    Buffer data("untouched"), code("c"), info("");
    const BufferLengths lengths =
        c.by_name ? QueryNamedThreat(Sources(), c.asked, data.bytes, code.bytes, info.bytes)
                  : QueryDetectionThreat(Sources(), c.asked, data.bytes, code.bytes, info.bytes);
    const std::string expected = c.data != nullptr ? c.data : "untouched";
    EXPECT_EQ(data.Text(), expected) << query << " " << c.asked;
    EXPECT_EQ(lengths[0], static_cast<int32_t>(expected.size())) << query << " " << c.asked;
    if (c.data == nullptr) {
      EXPECT_EQ(code.Text(), "c") << query << " " << c.asked;
      EXPECT_EQ(lengths, (BufferLengths{9, 1, 0})) << query << " " << c.asked;
    }
  }
}

TEST_F(DetectionQueriesThreats, NullBuffers) {
  AddThreat(4, "Alpha", "alpha data", 12, "alpha info");
  Detect("file.exe", "C:\\", {4});
  // GetSpywareData writes every buffer given and measures a missing one as 0.
  Buffer data, info;
  // Both texts are 10 characters long. The missing code buffer counts as 0 and does not stop the
  // other two from being written.
  EXPECT_EQ(QueryDetectionThreat(Sources(), "Alpha", data.bytes, nullptr, info.bytes),
            (BufferLengths{10, 0, 10}));
  EXPECT_EQ(data.Text(), "alpha data");
  EXPECT_EQ(info.Text(), "alpha info");
  // GetSpywareInfo writes nothing unless every buffer is given.
  const struct {
    const char* label;
    bool data, code, info;
  } cases[] = {
      {"no data buffer", false, true, true},
      {"no code buffer", true, false, true},
      {"no info buffer", true, true, false},
  };
  for (const auto& c : cases) {
    // Starting texts of 2, 3 and 4 characters tell the three lengths apart, so a swapped slot
    // would show. With one buffer missing, its place reads 0 and the other two keep their old
    // lengths.
    Buffer d("d0"), k("k00"), i("i000");
    const BufferLengths lengths =
        QueryNamedThreat(Sources(), "Alpha", c.data ? d.bytes : nullptr, c.code ? k.bytes : nullptr,
                         c.info ? i.bytes : nullptr);
    EXPECT_EQ(d.Text(), "d0") << c.label;
    EXPECT_EQ(k.Text(), "k00") << c.label;
    EXPECT_EQ(i.Text(), "i000") << c.label;
    const BufferLengths expected = {c.data ? 2 : 0, c.code ? 3 : 0, c.info ? 4 : 0};
    EXPECT_EQ(lengths, expected) << c.label;
  }
  // A null threat name finds nothing.
  Buffer d("d0"), k("k00"), i("i000");
  // The same three buffers serve both queries, since neither may write to them. The lengths 2, 3
  // and 4 are again those of the host's own texts.
  EXPECT_EQ(QueryDetectionThreat(Sources(), nullptr, d.bytes, k.bytes, i.bytes),
            (BufferLengths{2, 3, 4}));
  EXPECT_EQ(QueryNamedThreat(Sources(), nullptr, d.bytes, k.bytes, i.bytes),
            (BufferLengths{2, 3, 4}));
  EXPECT_EQ(d.Text(), "d0");
}

TEST_F(DetectionQueriesThreats, KindAndCategoriesOfTheInfoEntry) {
  // Kind 0 has a name so that a code with no number, which is read as 0, gives the visible text
  // "Unclassified" instead of an empty one.
  AddKind(0, "Unclassified");
  AddKind(2, "Adware kind");
  AddCategory(3, "Adware");
  AddCategory(5, "Tracker");
  // A category with an empty name. In the entry with the bytes 5, 9, 3, 3 it adds neither a text
  // nor a comma.
  AddCategory(9, "");
  // The code is read as a leading number and cut to one byte: 258 is 256 + 2 and -254 is -256 + 2,
  // so both give kind 2, and "2x" stops at the x. Each byte of the info is a category id, taken in
  // the order stored with repeats kept. Unnamed ids are skipped without a comma, unlike in the
  // threats text of a detection.
  const struct {
    const char* entry;
    const char* kind;
    const char* categories;
  } cases[] = {
      {"2|\x03\x07", "Adware kind", "Adware"},
      {"2|\x07\x03", "Adware kind", "Adware"},
      {"2|\x03\x05", "Adware kind", "Adware,Tracker"},
      {"2|\x05\x09\x03\x03", "Adware kind", "Tracker,Adware,Adware"},
      {"2|\x07", "Adware kind", ""},
      {"258|", "Adware kind", ""},  // the code taken as a byte
      {" -254|", "Adware kind", ""},
      {"2x|", "Adware kind", ""},
      {"7|", "", ""},  // a kind without a name
      {"x|\x05", "Unclassified", "Tracker"},
      {"\x03", "Unclassified", ""},  // no "|": all code (no number), no info
  };
  int32_t id = 20;
  for (const auto& c : cases) {
    ++id;
    const std::string name = "Threat" + std::to_string(id);
    AddEntry(Main().SpywareNameTable(), 7, id, name);
    AddEntry(Main().SpywareDataTable(), 1, id, "d");
    AddEntry(Main().SpywareInfoTable(), 1, id, c.entry);
    Detect("file.exe", "C:\\", {id});
    for (const bool by_name : {false, true}) {
      const char* query = by_name ? "GetSpywareInfoEx" : "GetSpywareDataEx";
      Buffer data("old"), kind("old"), categories("old");
      const BufferLengths lengths =
          by_name ? QueryNamedThreatEx(Sources(), name.c_str(), data.bytes, kind.bytes,
                                       categories.bytes)
                  : QueryDetectionThreatEx(Sources(), name.c_str(), data.bytes, kind.bytes,
                                           categories.bytes);
      EXPECT_EQ(data.Text(), "d") << query << " " << name;
      EXPECT_EQ(kind.Text(), c.kind) << query << " " << name;
      EXPECT_EQ(categories.Text(), c.categories) << query << " " << name;
      // The data text is the single letter "d", hence the 1. For the entry with categories 3 and 5
      // the three lengths are 1, 11 and 14.
      const BufferLengths expected = {1, static_cast<int32_t>(std::strlen(c.kind)),
                                      static_cast<int32_t>(std::strlen(c.categories))};
      EXPECT_EQ(lengths, expected) << query << " " << name;
    }
  }
}

// Kind and categories are written together or not at all: one empty map or one null buffer leaves
// both alone, while the data text is written regardless.
TEST_F(DetectionQueriesThreats, DataExNeedsItsMapsAndBuffers) {
  AddThreat(4, "Alpha", "alpha data", 2, "\x03");
  Detect("file.exe", "C:\\", {4});
  const struct {
    const char* label;
    bool kinds, categories;  // the maps hold entries
    const char* asked;
    bool kind_buffer, categories_buffer;
    const char* data;
    const char* kind;
    const char* category;
  } cases[] = {
      {"both maps", true, true, "Alpha", true, true, "alpha data", "Adware kind", "Adware"},
      {"no kind map", false, true, "Alpha", true, true, "alpha data", "old", "old"},
      {"no category map", true, false, "Alpha", true, true, "alpha data", "old", "old"},
      {"no kind buffer", true, true, "Alpha", false, true, "alpha data", "old", "old"},
      {"no categories buffer", true, true, "Alpha", true, false, "alpha data", "old", "old"},
      {"no threat found", true, true, "Nothing", true, true, "old", "Kind zero", ""},
      {"no name", true, true, nullptr, true, true, "old", "old", "old"},
  };
  for (const auto& c : cases) {
    // Both maps start empty in each pass, as the cases fill them differently. The threat and the
    // detection stay from case to case.
    Main().ThreatKindNames().clear();
    Main().CategoryNames().clear();
    if (c.kinds) {
      AddKind(0, "Kind zero");
      AddKind(2, "Adware kind");
    }
    if (c.categories) AddCategory(3, "Adware");
    Buffer data("old"), kind("old"), categories("old");
    // For the two rows with a missing buffer, the telling check is on the other buffer, which was
    // passed in and must still read "old".
    QueryDetectionThreatEx(Sources(), c.asked, data.bytes, c.kind_buffer ? kind.bytes : nullptr,
                           c.categories_buffer ? categories.bytes : nullptr);
    EXPECT_EQ(data.Text(), c.data) << c.label;
    EXPECT_EQ(kind.Text(), c.kind) << c.label;
    EXPECT_EQ(categories.Text(), c.category) << c.label;
  }
}

// The query by name needs a data entry before it writes anything and an info entry before it
// writes kind and categories. A name not found leaves all three buffers alone, where the query on
// the detection's threats would have written the name of kind 0.
TEST_F(DetectionQueriesThreats, InfoExWritesKindAndCategoriesWithDataAndInfoEntries) {
  AddThreat(1, "Base");  // the three tables hold entries
  AddKind(0, "Kind zero");
  AddKind(2, "Adware kind");
  AddCategory(3, "Adware");
  AddEntry(Main().SpywareNameTable(), 7, 4, "Both");
  AddEntry(Main().SpywareDataTable(), 1, 4, "both data");
  AddEntry(Main().SpywareInfoTable(), 1, 4, "2|\x03");
  AddEntry(Main().SpywareNameTable(), 7, 5, "DataOnly");
  AddEntry(Main().SpywareDataTable(), 1, 5, "data only");
  // This threat has a name and an info entry but no data, so its valid "2|" entry must not lead to
  // a kind or category being written.
  AddEntry(Main().SpywareNameTable(), 7, 6, "InfoOnly");
  AddEntry(Main().SpywareInfoTable(), 1, 6, "2|\x03");
  const struct {
    const char* asked;
    const char* data;
    const char* kind;
    const char* categories;
  } cases[] = {
      {"both", "both data", "Adware kind", "Adware"},
      {"DATAONLY", "data only", "old", "old"},
      {"InfoOnly", "old", "old", "old"},
      {"Neither", "old", "old", "old"},
  };
  for (const auto& c : cases) {
    Buffer data("old"), kind("old"), categories("old");
    QueryNamedThreatEx(Sources(), c.asked, data.bytes, kind.bytes, categories.bytes);
    EXPECT_EQ(data.Text(), c.data) << c.asked;
    EXPECT_EQ(kind.Text(), c.kind) << c.asked;
    EXPECT_EQ(categories.Text(), c.categories) << c.asked;
  }
}

TEST_F(DetectionQueriesThreats, NothingIsFoundOutsideStateThreeOrWithoutTables) {
  AddThreat(4, "Alpha", "alpha data", 2, "\x03");
  AddKind(2, "Adware kind");
  AddCategory(3, "Adware");
  Detect("file.exe", "C:\\", {4});
  // Releasing the tables comes last because it is not undone. The first three rows keep all tables
  // and the detection, so only the state differs from a query that would succeed.
  const struct {
    const char* label;
    int32_t state;
    bool release_tables;
  } cases[] = {
      {"state 1", kStateFolderSet, false},
      {"state 2", kStateBusy, false},
      {"state 4", kStateDeltaFailed, false},
      {"no tables", kStateReady, true},
  };
  for (const auto& c : cases) {
    engine_.SetState(c.state);
    if (c.release_tables) engine_.Tables().ReleaseTables(DefinitionTableSets::kMainSet);
    Buffer data("old"), code("old"), info("old");
    EXPECT_EQ(QueryDetectionThreat(Sources(), "Alpha", data.bytes, code.bytes, info.bytes),
              (BufferLengths{3, 3, 3}))
        << c.label;
    EXPECT_EQ(QueryDetectionThreatEx(Sources(), "Alpha", data.bytes, code.bytes, info.bytes),
              (BufferLengths{3, 3, 3}))
        << c.label;
    EXPECT_EQ(QueryNamedThreat(Sources(), "Alpha", data.bytes, code.bytes, info.bytes),
              (BufferLengths{3, 3, 3}))
        << c.label;
    EXPECT_EQ(QueryNamedThreatEx(Sources(), "Alpha", data.bytes, code.bytes, info.bytes),
              (BufferLengths{3, 3, 3}))
        << c.label;
    // The four queries share these buffers, so one comparison at the end shows that none of them
    // wrote to any of the three.
    EXPECT_EQ(data.Text() + code.Text() + info.Text(), "oldoldold") << c.label;
  }
}

// --- wide texts ----------------------------------------------------------------------------

using DetectionQueriesWide = QueryFixture;

// A threat that is not found still returns 0 and hands out three new empty strings, not null
// pointers, so the caller has three strings to free in either case.
TEST_F(DetectionQueriesWide, ThreeNewWideTexts) {
  AddThreat(4, "Alpha", "alpha data", 12, "alpha info");
  Detect("file.exe", "C:\\", {4});
  const struct {
    const char* asked;
    const char* data;
    const char* code;
    const char* info;
  } cases[] = {
      {"Alpha", "alpha data", "12", "alpha info"},
      {"ALPHA", "", "", ""},
      {"Beta", "", "", ""},
  };
  for (const auto& c : cases) {
    Bstr data = nullptr, code = nullptr, info = nullptr;
    ASSERT_EQ(QueryDetectionThreatWide(Sources(), c.asked, &data, &code, &info), 0) << c.asked;
    ASSERT_NE(data, nullptr) << c.asked;
    ASSERT_NE(code, nullptr) << c.asked;
    ASSERT_NE(info, nullptr) << c.asked;
    EXPECT_EQ(Take(platform_, data), c.data) << c.asked;
    EXPECT_EQ(Take(platform_, code), c.code) << c.asked;
    EXPECT_EQ(Take(platform_, info), c.info) << c.asked;
    // Take has freed the three results, so a count of 0 also shows that the query kept no further
    // string of its own.
    EXPECT_EQ(memory_.LiveWideStrings(), 0) << c.asked;
  }
}

TEST_F(DetectionQueriesWide, ANullOutIsSkipped) {
  AddThreat(4, "Alpha", "alpha data", 12, "alpha info");
  Detect("file.exe", "C:\\", {4});
  Bstr code = nullptr;
  EXPECT_EQ(QueryDetectionThreatWide(Sources(), "Alpha", nullptr, &code, nullptr), 0);
  // Counted before Take frees the string. Just one is alive, so nothing was left allocated for the
  // two null outputs.
  EXPECT_EQ(memory_.LiveWideStrings(), 1);
  EXPECT_EQ(Take(platform_, code), "12");
}

// When the third allocation fails, the two strings already made have to be freed before the query
// returns 1. The outputs are set only once all three exist, so a caller never holds a pointer to a
// freed string.
TEST_F(DetectionQueriesWide, ATextThatCannotBeMadeLeavesNothingToFree) {
  AddThreat(4, "Alpha", "alpha data", 12, "alpha info");
  Detect("file.exe", "C:\\", {4});
  for (int fail_at = 1; fail_at <= 3; ++fail_at) {
    platform_.fail_at = fail_at;
    // A non-null value that is only compared, never read or freed. Starting from null would not
    // show whether the query had stored null in an output.
    Bstr marker = reinterpret_cast<Bstr>(&platform_);
    Bstr data = marker, code = marker, info = marker;
    EXPECT_EQ(QueryDetectionThreatWide(Sources(), "Alpha", &data, &code, &info), 1)
        << "allocation " << fail_at;
    EXPECT_EQ(memory_.LiveWideStrings(), 0) << "allocation " << fail_at;
    EXPECT_TRUE(data == marker && code == marker && info == marker) << "allocation " << fail_at;
  }
}

// --- definition-table cursors ---------------------------------------------------------------

using DetectionQueriesCursors = QueryFixture;

// The ids are added as 30, 10, 20 and walked as 10, 20, 30. Past the end the result is 1 and the
// length 0, with the last text left in the buffer. Another step stays at the end, and the First
// walk starts over.
TEST_F(DetectionQueriesCursors, VariantsInAscendingIdOrderThenNothing) {
  AddThreat(30, "Thirty");
  AddThreat(10, "Ten");
  AddThreat(20, "Twenty-long");
  const struct {
    TableWalk walk;
    int32_t result;
    const char* text;  // the buffer afterwards
    int32_t length;
  } steps[] = {
      {TableWalk::kVariantFirst, 0, "Ten", 3},
      {TableWalk::kVariantNext, 0, "Twenty-long", 11},
      {TableWalk::kVariantNext, 0, "Thirty", 6},
      {TableWalk::kVariantNext, 1, "Thirty", 0},
      {TableWalk::kVariantNext, 1, "Thirty", 0},
      {TableWalk::kVariantFirst, 0, "Ten", 3},
  };
  // One buffer serves all steps, so leftovers show: "Thirty" written over "Twenty-long" without
  // its terminator would read "Thirty-long".
  Buffer buffer;
  int step = 0;
  for (const auto& s : steps) {
    ++step;
    const CursorAnswer answer = WalkDefinitionTable(Sources(), s.walk, buffer.bytes);
    EXPECT_EQ(answer.result, s.result) << "step " << step << " " << WalkName(s.walk);
    EXPECT_EQ(answer.length, s.length) << "step " << step << " " << WalkName(s.walk);
    EXPECT_EQ(buffer.Text(), s.text) << "step " << step << " " << WalkName(s.walk);
  }
}

// The values are loaded out of alphabetical order on purpose, so a sorted walk would fail. At the
// end these cursors leave the length unset, whereas the variant cursor reports 0.
TEST_F(DetectionQueriesCursors, AddressesAndZonesInLoadingOrder) {
  handlers_.OnText(kSectionRestrictedIps, kFull, "192.168.000.001");
  handlers_.OnText(kSectionRestrictedIps, kFull, "010.000.000.009");
  handlers_.OnText(kSectionRestrictedZones, kFull, "zz.example");
  handlers_.OnText(kSectionRestrictedZones, kFull, "a.example");
  const struct {
    TableWalk walk;
    int32_t result;
    const char* text;
    std::optional<int32_t> length;  // absent: left unchanged
  } steps[] = {
      {TableWalk::kRestrictedIpFirst, 0, "192.168.000.001", 15},
      {TableWalk::kRestrictedIpNext, 0, "010.000.000.009", 15},
      {TableWalk::kRestrictedIpNext, 1, "010.000.000.009", std::nullopt},
      {TableWalk::kRestrictedZoneFirst, 0, "zz.example", 10},
      {TableWalk::kRestrictedZoneNext, 0, "a.example", 9},
      {TableWalk::kRestrictedZoneNext, 1, "a.example", std::nullopt},
  };
  Buffer buffer;
  int step = 0;
  for (const auto& s : steps) {
    ++step;
    const CursorAnswer answer = WalkDefinitionTable(Sources(), s.walk, buffer.bytes);
    EXPECT_EQ(answer.result, s.result) << "step " << step << " " << WalkName(s.walk);
    EXPECT_EQ(answer.length, s.length) << "step " << step << " " << WalkName(s.walk);
    EXPECT_EQ(buffer.Text(), s.text) << "step " << step << " " << WalkName(s.walk);
  }
}

TEST_F(DetectionQueriesCursors, ActiveXGivesThreatNamesAndControlName) {
  AddThreat(4, "Alpha");
  AddThreat(5, "Beta");
  // Two records name the same control, and the walk gives them as one entry with both threats:
  // "Alpha,Beta", 5 + 1 + 4 = 10 characters. The control loaded last comes first, so the order
  // here is by control name and not by loading.
  handlers_.OnIdText(kSectionActiveX, kFull, 4, "{CONTROL-B}");
  handlers_.OnIdText(kSectionActiveX, kFull, 5, "{CONTROL-B}");
  handlers_.OnIdText(kSectionActiveX, kFull, 5, "{CONTROL-A}");
  const struct {
    TableWalk walk;
    int32_t result;
    const char* threats;
    const char* name;
    std::optional<int32_t> threats_length, name_length;
  } steps[] = {
      {TableWalk::kActiveXFirst, 0, "Beta", "{CONTROL-A}", 4, 11},
      {TableWalk::kActiveXNext, 0, "Alpha,Beta", "{CONTROL-B}", 10, 11},
      {TableWalk::kActiveXNext, 1, "Alpha,Beta", "{CONTROL-B}", std::nullopt, std::nullopt},
  };
  Buffer threats, name;
  int step = 0;
  for (const auto& s : steps) {
    ++step;
    // The first buffer and length are for the threat names, the second pair for the control name.
    const CursorAnswer answer = WalkDefinitionTable(Sources(), s.walk, threats.bytes, name.bytes);
    EXPECT_EQ(answer.result, s.result) << "step " << step;
    EXPECT_EQ(answer.length, s.threats_length) << "step " << step;
    EXPECT_EQ(answer.second_length, s.name_length) << "step " << step;
    EXPECT_EQ(threats.Text(), s.threats) << "step " << step;
    EXPECT_EQ(name.Text(), s.name) << "step " << step;
  }
}

TEST_F(DetectionQueriesCursors, EmptyOrMissingTablesReachNothing) {
  // Which cursors report a length of 0 when they reach nothing; the others
  // leave the length alone.
  const struct {
    TableWalk walk;
    bool length_zero;
  } cases[] = {
      {TableWalk::kRestrictedIpFirst, true},   {TableWalk::kRestrictedIpNext, false},
      {TableWalk::kRestrictedZoneFirst, false}, {TableWalk::kRestrictedZoneNext, false},
      {TableWalk::kVariantFirst, true},        {TableWalk::kVariantNext, true},
      {TableWalk::kActiveXFirst, false},       {TableWalk::kActiveXNext, false},
  };
  for (const bool tables : {true, false}) {
    // The first round finds the tables present but empty; the second starts by dropping the whole
    // set, and the answers must be the same in both.
    if (!tables) engine_.Tables().ReleaseTables(DefinitionTableSets::kMainSet);
    for (const auto& c : cases) {
      const std::string label =
          std::string(WalkName(c.walk)) + (tables ? " empty tables" : " no tables");
      Buffer buffer("kept"), second("kept too");
      // The Next walks are also tried with nothing for a First walk to have reached. The second
      // buffer is passed to all the cursors to show that it stays untouched as well.
      const CursorAnswer answer = WalkDefinitionTable(Sources(), c.walk, buffer.bytes, second.bytes);
      EXPECT_EQ(answer.result, 1) << label;
      EXPECT_EQ(answer.length, c.length_zero ? std::optional<int32_t>(0) : std::nullopt) << label;
      EXPECT_EQ(answer.second_length, std::nullopt) << label;
      EXPECT_EQ(buffer.Text(), "kept") << label;
      EXPECT_EQ(second.Text(), "kept too") << label;
    }
  }
}

TEST_F(DetectionQueriesCursors, EveryCursorReportsNothingOutsideStateThree) {
  AddThreat(4, "Alpha");
  handlers_.OnText(kSectionRestrictedIps, kFull, "192.168.000.001");
  handlers_.OnText(kSectionRestrictedZones, kFull, "a.example");
  handlers_.OnIdText(kSectionActiveX, kFull, 4, "{CONTROL}");
  // The tables are filled beforehand, so in these states it is the state that keeps the cursors
  // from answering and not a lack of entries.
  for (const int32_t state : {kStateCreated, kStateFolderSet, kStateBusy, kStateDeltaFailed}) {
    engine_.SetState(state);
    for (const TableWalk walk : kAllWalks) {
      Buffer buffer("kept"), second("kept");
      const CursorAnswer answer = WalkDefinitionTable(Sources(), walk, buffer.bytes, second.bytes);
      EXPECT_EQ(answer.result, 1) << WalkName(walk) << " in state " << state;
      EXPECT_EQ(buffer.Text(), "kept") << WalkName(walk) << " in state " << state;
      EXPECT_EQ(second.Text(), "kept") << WalkName(walk) << " in state " << state;
    }
  }
  // In state 3 the same tables are reached from their first entries.
  engine_.SetState(kStateReady);
  // The counterpart to the loop above: the same entries are found once the state is back at 3, and
  // the failed walks before did no harm to them.
  for (const TableWalk walk : {TableWalk::kRestrictedIpFirst, TableWalk::kRestrictedZoneFirst,
                               TableWalk::kVariantFirst, TableWalk::kActiveXFirst}) {
    Buffer buffer, second;
    EXPECT_EQ(WalkDefinitionTable(Sources(), walk, buffer.bytes, second.bytes).result, 0)
        << WalkName(walk);
  }
}

// A null buffer does not make the walk fail. The result is still 0, and the length of 0 means that
// nothing was written, not that the end was reached.
TEST_F(DetectionQueriesCursors, AReachedEntryWithANullBufferHasLengthZero) {
  AddThreat(4, "Alpha");
  handlers_.OnIdText(kSectionActiveX, kFull, 4, "{CONTROL}");
  const CursorAnswer variant = WalkDefinitionTable(Sources(), TableWalk::kVariantFirst, nullptr);
  EXPECT_EQ(variant.result, 0);
  EXPECT_EQ(variant.length, 0);
  Buffer name;
  const CursorAnswer control =
      WalkDefinitionTable(Sources(), TableWalk::kActiveXFirst, nullptr, name.bytes);
  EXPECT_EQ(control.result, 0);
  EXPECT_EQ(control.length, 0);
  // The null threats buffer does not keep the control name from being written and measured:
  // "{CONTROL}" has 9 characters.
  EXPECT_EQ(control.second_length, 9);
  EXPECT_EQ(name.Text(), "{CONTROL}");
}

// The queries look threats up in tables that the variant walk also steps through, so a lookup must
// not disturb the place the walk has reached.
TEST_F(DetectionQueriesCursors, TheVariantWalkGoesOnAfterTheThreatQueries) {
  AddThreat(10, "Ten", "ten data", 1, "");
  AddThreat(20, "Twenty", "twenty data", 1, "");
  AddThreat(30, "Thirty", "thirty data", 1, "");
  AddKind(1, "Kind");
  AddCategory(1, "Category");
  // The detection holds 10 and 30 but not 20, so the lookups below pass over the entry that the
  // walk should give next.
  Detect("file.exe", "C:\\", {10, 30});
  Buffer variant;
  ASSERT_EQ(WalkDefinitionTable(Sources(), TableWalk::kVariantFirst, variant.bytes).result, 0);
  ASSERT_EQ(variant.Text(), "Ten");

  // Every query that looks threats up, by name or by id.
  Buffer a, b, c;
  // The threat asked for is the last in the table. If a lookup left the cursor there, the Next
  // walk at the end would answer 1 instead of reaching "Twenty".
  QueryNamedThreat(Sources(), "THIRTY", a.bytes, b.bytes, c.bytes);
  EXPECT_EQ(a.Text(), "thirty data");
  QueryNamedThreatEx(Sources(), "thirty", a.bytes, b.bytes, c.bytes);
  QueryDetectionThreat(Sources(), "Thirty", a.bytes, b.bytes, c.bytes);
  QueryDetectionThreatEx(Sources(), "Thirty", a.bytes, b.bytes, c.bytes);
  Bstr wide[3] = {};
  QueryDetectionThreatWide(Sources(), "Thirty", &wide[0], &wide[1], &wide[2]);
  // The strings belong to the caller, so they are freed here even though their text is of no
  // interest to this test.
  for (Bstr text : wide) platform_.FreeWideString(text);
  QueryDetectionObject(Sources(), a.bytes, b.bytes, c.bytes);
  EXPECT_EQ(c.Text(), "Ten,Thirty");

  // The walk stood on 10 before the queries, so the next entry has to be 20, "Twenty", with a
  // length of 6.
  const CursorAnswer next = WalkDefinitionTable(Sources(), TableWalk::kVariantNext, variant.bytes);
  EXPECT_EQ(next.result, 0);
  EXPECT_EQ(variant.Text(), "Twenty");
  EXPECT_EQ(next.length, 6);
}

}  // namespace
}  // namespace vellum

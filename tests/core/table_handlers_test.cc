// TableHandlers: what each section's records leave in the tables of the set
// their operation picks, and the header texts; DefinitionTables: the
// lookups the scanners make; DefinitionTableSets: creating and discarding
// the three sets.
#include "definitions/table_handlers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "definitions/definition_tables.h"
#include "definitions/definitions_reader.h"
#include "definitions/definitions_writer.h"
#include "definitions/section_codes.h"
#include "platform/testing/memory_platform.h"
#include "records/item_list.h"
#include "vellum/build_keys.h"

namespace vellum {
namespace {

using platform::testing::MemoryPlatform;
using Lines = std::vector<std::string>;

// B begins with '9' and A with 'D', so B sorts first. Tests that add A before B therefore also
// show that a table is ordered by key and not by arrival.
constexpr std::string_view kDigestA = "D41D8CD98F00B204E9800998ECF8427E";
constexpr std::string_view kDigestB = "900150983CD24FB0D6963F7D28E17F72";

// An entry as one line: the fields that are set.
std::string Describe(const ItemRecord& entry) {
  std::string line = "id=" + std::to_string(entry.Id());
  // The test is for a field that is set, not for text in it: a location set to an empty text still
  // prints, as "location=" in the ActiveX test.
  if (entry.Name()) line += " name=" + std::string(*entry.Name());
  if (entry.Location()) line += " location=" + std::string(*entry.Location());
  if (entry.KeyText()) line += " key=" + std::string(*entry.KeyText());
  // Each size brings a trailing comma and pop_back() drops the last one, so sizes 100 and 200 give
  // "sizes=100,200". The check for an empty list keeps pop_back() from eating the '=' instead.
  if (!entry.Sizes().empty()) {
    line += " sizes=";
    for (uint32_t size : entry.Sizes()) line += std::to_string(size) + ",";
    line.pop_back();
  }
  if (!entry.ThreatIds().empty()) line += " ids=" + entry.ThreatIdText();
  return line;
}

// The lines come in the list's own order, so a comparison with Entries() checks the sorting as
// well as the content.
Lines Entries(const ItemList& list) {
  Lines lines;
  for (const ItemRecord& entry : list) lines.push_back(Describe(entry));
  return lines;
}

// A main set, two delta sets and the header texts, with handlers over them.
struct Fixture {
  // Each call creates only its own group, so both are needed: without the second one, Additions()
  // and Removals() would stay null and tests that dereference them would crash.
  Fixture() {
    sets.ResetTables(DefinitionTableSets::kMainSet);
    sets.ResetTables(DefinitionTableSets::kDeltaSets);
  }
  DefinitionTables& Main() { return *sets.Main(); }

  // Declaration order matters: handlers is bound to sets and header and so must come after them.
  // It is built before the constructor body creates any tables, so the handlers have to look up
  // the set when a record arrives.
  DefinitionTableSets sets;
  DefinitionsHeaderTexts header;
  TableHandlers handlers{sets, header};
};

// The first record of an id wins in all three tables, and nothing of the second record for 17 is
// kept. The info text is prefixed with the code's low byte: 300 - 256 = 44, hence "44|info text".
TEST(TableHandlers, SpywareInfoFillsThreeTablesOncePerId) {
  Fixture f;
  f.handlers.OnSpywareInfo(0, 17, "Foo", "data text", 300, "info text");
  f.handlers.OnSpywareInfo(0, 17, "Other", "other data", 5, "other info");
  EXPECT_EQ(Entries(f.Main().SpywareNameTable()), Lines{"id=17 name=Foo"});
  EXPECT_EQ(Entries(f.Main().SpywareDataTable()), Lines{"id=17 name=data text ids=17"});
  EXPECT_EQ(Entries(f.Main().SpywareInfoTable()), Lines{"id=17 name=44|info text"});
}

// The code is reduced to 0..255 before it is written in front of the '|'. 256 becomes 0, 300
// becomes 44, and -1, with all bits set, becomes 255.
TEST(TableHandlers, SpywareInfoKeepsTheLowEightBitsOfTheCode) {
  struct Case {
    int32_t code;
    const char* info;
  };
  const Case cases[] = {{0, "0|i"}, {7, "7|i"}, {255, "255|i"}, {256, "0|i"},
                        {300, "44|i"}, {-1, "255|i"}};
  for (const Case& c : cases) {
    // A new fixture for each case is required: all cases use id 1, and a second record for an id
    // already in the tables would be ignored.
    Fixture f;
    f.handlers.OnSpywareInfo(0, 1, "N", "", c.code, "i");
    EXPECT_EQ(f.Main().ThreatInfo(1).value_or("absent"), c.info) << "code " << c.code;
  }
}

// These four sections share one rule: an entry per key text, which keeps the id that created it
// and gathers the others as a set. For digest A the ids 7, 9, 7 give id=7 with ids=7,9, so the
// repeated 7 adds nothing.
TEST(TableHandlers, KeyTextSectionsGatherIdsPerKey) {
  struct Case {
    const char* name;
    int32_t section;
    int list;
  };
  const Case cases[] = {
      {"MD5", kSectionMd5, DefinitionTables::kMd5Table},
      {"DoNotUnregister", kSectionDoNotUnregister, DefinitionTables::kDoNotUnregisterTable},
      {"CLSID", kSectionClsid, DefinitionTables::kClsidTable},
      {"Startup", kSectionStartup, DefinitionTables::kStartupTable},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.handlers.OnIdText(c.section, 0, 7, kDigestA);
    f.handlers.OnIdText(c.section, 0, 9, kDigestA);
    f.handlers.OnIdText(c.section, 0, 7, kDigestA);
    f.handlers.OnIdText(c.section, 0, 8, kDigestB);
    EXPECT_EQ(Entries(f.Main().List(c.list)),
              (Lines{"id=8 key=" + std::string(kDigestB) + " ids=8",
                     "id=7 key=" + std::string(kDigestA) + " ids=7,9"}))
        << c.name;
  }
}

// The location field holds the names of the gathered threats, looked up while the record is
// handled, so the OnSpywareInfo calls must come first. Repeating id 12 adds neither a second id
// nor a second "Foo". Id 99 has no threat name, which leaves its location set but empty.
TEST(TableHandlers, ActiveXGathersIdsAndTheirThreatNames) {
  Fixture f;
  f.handlers.OnSpywareInfo(0, 12, "Foo", "", 0, "");
  f.handlers.OnSpywareInfo(0, 13, "Bar", "", 0, "");
  f.handlers.OnIdText(kSectionActiveX, 0, 12, "Ctl.Name");
  f.handlers.OnIdText(kSectionActiveX, 0, 13, "Ctl.Name");
  f.handlers.OnIdText(kSectionActiveX, 0, 12, "Ctl.Name");
  f.handlers.OnIdText(kSectionActiveX, 0, 99, "Unknown.Ctl");
  EXPECT_EQ(Entries(f.Main().ActiveXTable()),
            (Lines{"id=12 name=Ctl.Name location=Foo,Bar ids=12,13",
                   "id=99 name=Unknown.Ctl location= ids=99"}));
  // A delta record takes its threat names from the main set.
  f.handlers.OnIdText(kSectionActiveX, kOperationAdd, 13, "New.Ctl");
  // No threat name was added to the additions set, so "Bar" can only have come from the main set's
  // entry for 13.
  EXPECT_EQ(Entries(f.sets.Additions()->ActiveXTable()),
            Lines{"id=13 name=New.Ctl location=Bar ids=13"});
}

// The entry's own id is the first to arrive, not the smallest: 21 stays although 20 joins it,
// while the gathered ids print in ascending order. Names are compared with case, so "bad toolbar"
// gets its own entry, sorted after the upper-case 'B'.
TEST(TableHandlers, AddRemoveGathersIdsUnderTheFirstId) {
  Fixture f;
  f.handlers.OnIdText(kSectionAddRemove, 0, 21, "Bad Toolbar");
  f.handlers.OnIdText(kSectionAddRemove, 0, 20, "Bad Toolbar");
  f.handlers.OnIdText(kSectionAddRemove, 0, 22, "bad toolbar");
  EXPECT_EQ(Entries(f.Main().AddRemoveTable()),
            (Lines{"id=21 name=Bad Toolbar ids=20,21", "id=22 name=bad toolbar ids=22"}));
}

// Names are folded before they are compared, so "ABC" meets the entry made by "abc" and is
// dropped. Unlike the sections that gather ids, a cookie entry has no id set, and id 6 leaves no
// trace.
TEST(TableHandlers, CookieNamesAreUpperCaseAndKeepTheirFirstId) {
  Fixture f;
  f.handlers.OnIdText(kSectionCookies, 0, 5, "abc");
  f.handlers.OnIdText(kSectionCookies, 0, 6, "ABC");
  f.handlers.OnIdText(kSectionCookies, 0, 7, "tracker@ads");
  EXPECT_EQ(Entries(f.Main().CookieTable()),
            (Lines{"id=5 name=ABC", "id=7 name=TRACKER@ADS"}));
}

// A rule is identified by name, folder and sizes together, with name and folder folded to upper
// case. Records 91 and 92 agree in all three and share rule 2; 93 and 94 differ only in sizes and
// stay apart. An empty folder is stored as ZZZZZ, the same as a folder given as "zzzzz". Here id=
// is the rule's number in order of creation, so A.DLL, made last, is 5 though it sorts first; the
// threats are in ids=.
TEST(TableHandlers, InclusionRulesByNameFolderAndSizes) {
  Fixture f;
  f.handlers.OnInclusion(0, 90, "evil.exe", "100*200", "system32");
  f.handlers.OnInclusion(0, 91, "EVIL.EXE", "300", "SYSTEM32");
  f.handlers.OnInclusion(0, 92, "evil.exe", "300", "System32");
  f.handlers.OnInclusion(0, 93, "evil.exe", "", "");
  f.handlers.OnInclusion(0, 94, "evil.exe", "5*", "zzzzz");
  f.handlers.OnInclusion(0, 95, "a.dll", " 12*x*-1", "temp");
  EXPECT_EQ(Entries(f.Main().InclusionTable()),
            (Lines{"id=5 name=A.DLL location=TEMP sizes=0,12,4294967295 ids=95",
                   "id=1 name=EVIL.EXE location=SYSTEM32 sizes=100,200 ids=90",
                   "id=2 name=EVIL.EXE location=SYSTEM32 sizes=300 ids=91,92",
                   "id=3 name=EVIL.EXE location=ZZZZZ ids=93",
                   "id=4 name=EVIL.EXE location=ZZZZZ sizes=0,5 ids=94"}));
  // NextId numbers each new rule.
  EXPECT_EQ(f.Main().InclusionTable().Count(), 5);
}

// The text is split at '*' and each part is read as a decimal number up to the first character
// that doesn't fit. A part without digits counts as 0, while an empty text gives no sizes at all.
// Values wrap at 32 bits: 4294967296 becomes 0 and -1 becomes 4294967295. Equal sizes are kept
// once, so both empty parts of "*" make a single 0.
TEST(TableHandlers, InclusionSizesAreUnsigned32BitNumbers) {
  struct Case {
    const char* sizes;
    const char* expected;
  };
  const Case cases[] = {
      {"", "none"},           {"100", "100"},           {"100*100", "100"},
      {"*", "0"},             {"4294967295", "4294967295"}, {"-1", "4294967295"},
      {"4294967296", "0"},    {" +7x*08", "7,8"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.handlers.OnInclusion(0, 1, "A", c.sizes, "F");
    // This has to be an ASSERT, because the loop below dereferences begin(), which is not valid on
    // an empty list.
    ASSERT_EQ(f.Main().InclusionTable().Size(), 1u) << c.sizes;
    std::string got;
    for (uint32_t size : f.Main().InclusionTable().begin()->Sizes()) {
      got += (got.empty() ? "" : ",") + std::to_string(size);
    }
    // "none" stands for a rule without sizes, which differs from a rule with the single size 0.
    EXPECT_EQ(got.empty() ? "none" : got, c.expected) << "sizes \"" << c.sizes << "\"";
  }
}

// The key text is root, key and value joined by '|', and an empty value still leaves the last '|'.
// The root text is not plain hexadecimal: 0x8000000A gives "80000010", its final digit A written
// as decimal 10. Lookups by key text must build the root in the same form.
TEST(TableHandlers, RegistryKeyTextStartsWithTheRootText) {
  Fixture f;
  f.handlers.OnRegistry(0, 300, 0x80000001u, "Software\\X", "Y");
  f.handlers.OnRegistry(0, 301, 0x80000001u, "Software\\X", "Y");
  f.handlers.OnRegistry(0, 302, 0x80000002u, "Software\\X", "");
  f.handlers.OnRegistry(0, 303, 0x8000000Au, "K", "V");
  EXPECT_EQ(Entries(f.Main().RegistryTable()),
            (Lines{"id=300 key=80000001|Software\\X|Y ids=300,301",
                   "id=302 key=80000002|Software\\X| ids=302",
                   "id=303 key=80000010|K|V ids=303"}));
  EXPECT_EQ(TableHandlers::RootText(0x80000000u), "80000000");
  EXPECT_EQ(TableHandlers::RootText(0x80000003u), "80000003");
}

// Extensions are folded to lower case, kept once and sorted, all with id 0. The other three lists
// keep every record in order of arrival, so the repeated address appears twice, as entries 1 and
// 2.
TEST(TableHandlers, TextSectionsAndClassKeys) {
  Fixture f;
  f.handlers.OnText(kSectionExtensions, 0, "EXE");
  f.handlers.OnText(kSectionExtensions, 0, "exe");
  f.handlers.OnText(kSectionExtensions, 0, "Dll");
  f.handlers.OnText(kSectionRestrictedIps, 0, "010.000.000.001");
  f.handlers.OnText(kSectionRestrictedIps, 0, "010.000.000.001");
  f.handlers.OnText(kSectionRestrictedZones, 0, "ads.example");
  f.handlers.OnRootText(0, 0x80000000u, "Software\\Classes\\CLSID\\");
  f.handlers.OnRootText(0, 0x80000002u, "Software\\Classes\\CLSID\\");
  EXPECT_EQ(Entries(f.Main().ExtensionTable()), (Lines{"id=0 name=dll", "id=0 name=exe"}));
  // Type-0 entries are numbered as they come and kept in that order.
  EXPECT_EQ(Entries(f.Main().RestrictedIpTable()),
            (Lines{"id=1 name=010.000.000.001", "id=2 name=010.000.000.001"}));
  EXPECT_EQ(Entries(f.Main().RestrictedZoneTable()), Lines{"id=1 name=ads.example"});
  EXPECT_EQ(Entries(f.Main().ClsidKeyTable()),
            (Lines{"id=1 name=80000000|Software\\Classes\\CLSID\\",
                   "id=2 name=80000002|Software\\Classes\\CLSID\\"}));
}

// Here the last record of an id wins, the reverse of OnSpywareInfo: id 1 ends as "Adware 2". Kinds
// and categories are separate maps, so the same name or id may occur in both.
TEST(TableHandlers, SmallIdsNameThreatKindsAndCategories) {
  Fixture f;
  f.handlers.OnSmallIdText(kSectionThreats, 0, 1, "Adware");
  f.handlers.OnSmallIdText(kSectionThreats, 0, 1, "Adware 2");
  f.handlers.OnSmallIdText(kSectionCategories, 0, 5, "Adware");
  f.handlers.OnSmallIdText(kSectionCategories, 0, 200, "High");
  EXPECT_EQ(f.Main().ThreatKindNames(), (DefinitionTables::NameMap{{1, "Adware 2"}}));
  EXPECT_EQ(f.Main().CategoryNames(), (DefinitionTables::NameMap{{5, "Adware"}, {200, "High"}}));
}

TEST(TableHandlers, OperationPicksTheSet) {
  struct Case {
    const char* name;
    int32_t operation;
    bool main;
    bool additions;
    bool removals;
  };
  const Case cases[] = {
      {"full file", kOperationFull, true, false, false},
      {"\"+\"", kOperationAdd, false, true, false},
      {"\"-\"", kOperationRemove, false, false, true},
  };
  // All three sets are queried for each operation, so a record that also landed in a second set
  // would fail the test. Extensions check the lists, and the category check covers the name maps.
  for (const Case& c : cases) {
    Fixture f;
    f.handlers.OnText(kSectionExtensions, c.operation, "exe");
    f.handlers.OnSmallIdText(kSectionCategories, c.operation, 1, "A");
    EXPECT_EQ(f.sets.Main()->ExtensionListed("exe"), c.main) << c.name;
    EXPECT_EQ(f.sets.Additions()->ExtensionListed("exe"), c.additions) << c.name;
    EXPECT_EQ(f.sets.Removals()->ExtensionListed("exe"), c.removals) << c.name;
    EXPECT_EQ(f.sets.Removals()->CategoryName(1).has_value(), c.removals) << c.name;
  }
}

// Handlers may be called before any set exists. Every call in the loop has to drop its record
// without touching a null set, so simply reaching the end of the loop is part of the test.
TEST(TableHandlers, SetsNotCreatedTakeNothing) {
  DefinitionTableSets sets;
  DefinitionsHeaderTexts header;
  TableHandlers handlers(sets, header);
  for (int32_t operation : {kOperationFull, kOperationAdd, kOperationRemove}) {
    handlers.OnSpywareInfo(operation, 1, "N", "D", 1, "I");
    handlers.OnIdText(kSectionActiveX, operation, 1, "Ctl");
    handlers.OnIdText(kSectionMd5, operation, 1, kDigestA);
    handlers.OnSmallIdText(kSectionThreats, operation, 1, "T");
    handlers.OnRootText(operation, 0x80000000u, "K");
    handlers.OnText(kSectionExtensions, operation, "exe");
    handlers.OnInclusion(operation, 1, "A", "", "");
    handlers.OnRegistry(operation, 1, 0x80000002u, "K", "V");
  }
  // With only the main set created, an added record must not fall back to the main set, nor bring
  // the delta sets into being.
  sets.ResetTables(DefinitionTableSets::kMainSet);
  handlers.OnText(kSectionExtensions, kOperationAdd, "exe");
  EXPECT_EQ(sets.Main()->ExtensionTable().Size(), 0u);
  EXPECT_EQ(sets.Additions(), nullptr);
  EXPECT_EQ(sets.Removals(), nullptr);
}

// Version (1) and date (0) are only held until the kind (2) arrives, and the kind decides where
// they go: "VOD" fills version and date, "DELTA" the saved pair. The kind therefore has to be the
// last record of a header.
TEST(TableHandlers, HeaderTextsGoToTheDefinitionsOrTheSavedTexts) {
  Fixture f;
  f.handlers.OnHeader(1, "2005.01.0123");
  f.handlers.OnHeader(0, "Mar 2005");
  f.handlers.OnHeader(2, "VOD");
  f.handlers.OnHeader(1, "2005.01.0124");
  f.handlers.OnHeader(0, "Apr 2005");
  f.handlers.OnHeader(2, "DELTA");
  EXPECT_EQ(f.header.version, "2005.01.0123");
  EXPECT_EQ(f.header.date, "Mar 2005");
  EXPECT_EQ(f.header.saved_version, "2005.01.0124");
  EXPECT_EQ(f.header.saved_date, "Apr 2005");
  // A header without a date keeps the pending date of the last one.
  f.handlers.OnHeader(1, "2005.01.0200");
  // The pending date is not cleared when a kind is handled, so "Apr 2005" is delivered again
  // together with the new version.
  f.handlers.OnHeader(2, "other kind");
  EXPECT_EQ(f.header.saved_version, "2005.01.0200");
  EXPECT_EQ(f.header.saved_date, "Apr 2005");
}

TEST(TableHandlers, InstalledInAReaderTheyFillTheTables) {
  MemoryPlatform platform;
  DefinitionsWriter writer(platform);
  ASSERT_TRUE(writer.SetKey(keys::kLoadKey));
  ASSERT_TRUE(writer.Open("Vod.DAT", false));
  for (std::string_view header : {"Ver=2005.01.0123", "Date=Mar 2005", "VOD"}) {
    ASSERT_TRUE(writer.WriteRecord(1, header));
  }
  ASSERT_TRUE(writer.WriteRecord(2, "~~[Registry]"));
  // The first two bytes are the id, low byte first: 0x2C + 0x01 * 256 = 300. The third selects the
  // root, here 80000001 in the key text. The explicit length 3 takes exactly these bytes as the
  // prefix.
  ASSERT_TRUE(writer.WriteRecord(2, std::string("\x2C\x01\x01", 3) + "Software\\X|Y"));
  ASSERT_TRUE(writer.Close());

  struct Case {
    const char* name;
    bool all;
    size_t registry_entries;
  };
  // With only the header handler installed, the reader still goes through the registry record and
  // reports success, but the record reaches no table.
  for (const Case c : {Case{"every handler", true, 1}, Case{"header handler only", false, 0}}) {
    Fixture f;
    DefinitionsReader reader(platform);
    ASSERT_TRUE(reader.SetKey(keys::kLoadKey));
    reader.SetHandlers(c.all ? f.handlers.Handlers() : f.handlers.HeaderHandler());
    EXPECT_TRUE(reader.Read("Vod.DAT", false)) << c.name;
    EXPECT_EQ(f.header.version, "2005.01.0123") << c.name;
    EXPECT_EQ(f.header.date, "Mar 2005") << c.name;
    EXPECT_EQ(f.Main().RegistryTable().Size(), c.registry_entries) << c.name;
    if (c.all) {
      EXPECT_EQ(Entries(f.Main().RegistryTable()),
                Lines{"id=300 key=80000001|Software\\X|Y ids=300"});
    }
  }
}

// --- lookups -------------------------------------------------------------------

std::string IdsOf(const ThreatIdSet* ids) {
  // A null set means the text has no entry. A found set is put into a record so that it prints in
  // the same form as in Describe().
  if (ids == nullptr) return "none";
  ItemRecord record;
  record.SetThreatIds(*ids);
  return record.ThreatIdText();
}

// The ids of a digest's entry, as IdsOf gives them.
std::string DigestIdsOf(const DefinitionTables& tables, std::string_view digest) {
  ThreatIdSet ids;
  // DigestThreats copies into the caller's set and reports a hit by its result, where the other
  // lookups hand out a pointer that may be null.
  return tables.DigestThreats(digest, &ids) ? IdsOf(&ids) : "none";
}

// Each rule becomes "folder:ids" and rules are separated by a space, as in "SYSTEM32:17 ZZZZZ:18".
// An empty range gives an empty text.
std::string NamesOf(const ItemList::Range& range) {
  std::string names;
  for (const ItemRecord& rule : range) {
    if (!names.empty()) names += ' ';
    names += std::string(rule.Location().value_or("")) + ":" + rule.ThreatIdText();
  }
  return names;
}

// A list has a built-in position, moved by First() and Next(). The lookups must leave it alone, or
// a caller walking a table would skip or repeat entries whenever a lookup ran in between.
TEST(DefinitionsTableLookups, AnswerFromTheMainSetWithoutMovingWalks) {
  Fixture f;
  TableHandlers& h = f.handlers;
  h.OnSpywareInfo(0, 17, "Foo", "data 17", 3, "info 17");
  h.OnSpywareInfo(0, 18, "Bar", "data 18", 4, "info 18");
  h.OnText(kSectionExtensions, 0, "EXE");
  h.OnIdText(kSectionMd5, 0, 17, kDigestA);
  h.OnIdText(kSectionMd5, 0, 18, kDigestA);
  h.OnIdText(kSectionStartup, 0, 18, "runme");
  h.OnIdText(kSectionClsid, 0, 17, "{0000-11}");
  h.OnIdText(kSectionCookies, 0, 17, "tracker");
  h.OnRegistry(0, 18, 0x80000002u, "Software\\X", "Run");
  h.OnInclusion(0, 17, "evil.exe", "", "system32");
  h.OnInclusion(0, 18, "evil.exe", "100", "");
  h.OnSmallIdText(kSectionThreats, 0, 2, "Adware");
  h.OnSmallIdText(kSectionCategories, 0, 200, "High");

  DefinitionTables& tables = f.Main();
  ASSERT_TRUE(tables.SpywareNameTable().First());
  ASSERT_TRUE(tables.InclusionTable().First());
  const ItemRecord* name_walk = tables.SpywareNameTable().Current();
  const ItemRecord* rule_walk = tables.InclusionTable().Current();

  // Going through a const reference makes the compiler confirm that each lookup below can be
  // called on const tables.
  const DefinitionTables& t = tables;
  struct Case {
    const char* name;
    std::string got;
    std::string expected;
  };
  // The lookups run while this array is being built, between saving the two positions and
  // comparing them. Several cases show that the text must already be in its stored form: "exe" is
  // listed but "EXE" is not, and "RUNME" doesn't find "runme".
  const Case cases[] = {
      {"threat name 18", std::string(t.ThreatName(18).value_or("absent")), "Bar"},
      {"threat name 19", std::string(t.ThreatName(19).value_or("absent")), "absent"},
      {"threat data 17", std::string(t.ThreatData(17).value_or("absent")), "data 17"},
      {"threat info 17", std::string(t.ThreatInfo(17).value_or("absent")), "3|info 17"},
      {"extension exe", t.ExtensionListed("exe") ? "listed" : "not", "listed"},
      {"extension EXE", t.ExtensionListed("EXE") ? "listed" : "not", "not"},
      {"digest known", DigestIdsOf(t, kDigestA), "17,18"},
      {"digest unknown", DigestIdsOf(t, kDigestB), "none"},
      {"startup entry", IdsOf(t.StartupThreats("runme")), "18"},
      {"startup entry, other case", IdsOf(t.StartupThreats("RUNME")), "none"},
      {"registry key text", IdsOf(t.RegistryThreats("80000002|Software\\X|Run")), "18"},
      {"class identifier", IdsOf(t.ClsidThreats("{0000-11}")), "17"},
      {"cookie", t.Cookie("TRACKER") ? std::to_string(t.Cookie("TRACKER")->Id()) : "none", "17"},
      {"inclusion rules by name", NamesOf(t.InclusionRules("EVIL.EXE")),
       "SYSTEM32:17 ZZZZZ:18"},
      {"inclusion rules by name and folder", NamesOf(t.InclusionRules("EVIL.EXE", "SYSTEM32")),
       "SYSTEM32:17"},
      {"inclusion rules without folder",
       NamesOf(t.InclusionRules("EVIL.EXE", DefinitionTables::kNoFolder)), "ZZZZZ:18"},
      {"inclusion rules, other name", NamesOf(t.InclusionRules("GOOD.EXE")), ""},
      {"threat kind 2", std::string(t.ThreatKindName(2).value_or("absent")), "Adware"},
      {"category 200", std::string(t.CategoryName(200).value_or("absent")), "High"},
      {"category 5", std::string(t.CategoryName(5).value_or("absent")), "absent"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;

  EXPECT_EQ(tables.SpywareNameTable().Current(), name_walk);
  EXPECT_EQ(tables.InclusionTable().Current(), rule_walk);
  // The walk began at 17, so one step must reach 18 even though the lookups have asked for 17, 18
  // and 19 meanwhile.
  ASSERT_TRUE(tables.SpywareNameTable().Next());
  EXPECT_EQ(tables.SpywareNameTable().Current()->Id(), 18) << "the walk goes on";
}

// --- sets --------------------------------------------------------------------------

TEST(DefinitionsTableSets, ResetAndReleaseWholeSets) {
  // A new object holds no sets, so both the accessors and ForOperation() return null until
  // ResetTables() is called.
  DefinitionTableSets sets;
  EXPECT_EQ(sets.Main(), nullptr);
  EXPECT_EQ(sets.ForOperation(kOperationAdd), nullptr);

  sets.ResetTables(DefinitionTableSets::kMainSet);
  ASSERT_NE(sets.Main(), nullptr);
  EXPECT_EQ(sets.Additions(), nullptr) << "0 creates only the main set";
  // The record is added straight to the list, bypassing the handlers, so it must set its type
  // itself: 6, the type the extension list has in the test below.
  sets.Main()->ExtensionTable().Add([] {
    ItemRecord record;
    record.SetType(6);
    record.SetName("exe");
    return record;
  }());
  sets.Main()->CategoryNames()[1] = "A";
  // Resetting a set that exists empties it, the name maps included, and not only its lists.
  sets.ResetTables(DefinitionTableSets::kMainSet);
  EXPECT_TRUE(sets.Main()->ExtensionTable().Empty()) << "a reset set is empty";
  EXPECT_TRUE(sets.Main()->CategoryNames().empty());

  sets.ResetTables(DefinitionTableSets::kDeltaSets);
  ASSERT_NE(sets.Additions(), nullptr);
  ASSERT_NE(sets.Removals(), nullptr);
  EXPECT_EQ(sets.ForOperation(kOperationFull), sets.Main());
  EXPECT_EQ(sets.ForOperation(kOperationAdd), sets.Additions());
  EXPECT_EQ(sets.ForOperation(kOperationRemove), sets.Removals());

  // The two delta sets are released together and the main set is left in place; it goes only with
  // its own release.
  sets.ReleaseTables(DefinitionTableSets::kDeltaSets);
  EXPECT_EQ(sets.Additions(), nullptr);
  EXPECT_EQ(sets.Removals(), nullptr);
  EXPECT_NE(sets.Main(), nullptr);
  sets.ReleaseTables(DefinitionTableSets::kMainSet);
  EXPECT_EQ(sets.Main(), nullptr);
}

TEST(DefinitionsTableSets, ListsAreNamedAndTypedInSetOrder) {
  // The order is the list index, so it must match the constants such as kMd5Table. Both arrays
  // need kListCount entries, or the loop would read past their end.
  const char* const names[] = {
      "SpywareNameTable", "SpywareDataTable", "SpywareInfoTable", "ActiveXTable",
      "AddRemoveTable",   "ClsidTable",       "ClsidKeyTable",    "CookieTable",
      "DoNotUnregisterTable", "InclusionTable", "ExtensionTable", "Md5Table",
      "RegistryTable", "RestrictedIpTable", "RestrictedZoneTable", "StartupTable"};
  // The type goes with how a list is keyed. The lists of type 2 are those whose entries have a key
  // text, those of type 6 go by name, and those of type 0 number their entries and keep them in
  // order of arrival.
  const int32_t types[] = {7, 1, 1, 6, 6, 2, 0, 6, 2, 8, 6, 2, 2, 0, 0, 2};
  DefinitionTables tables;
  for (int i = 0; i < DefinitionTables::kListCount; ++i) {
    EXPECT_EQ(DefinitionTables::ListName(i), names[i]) << "list " << i;
    EXPECT_EQ(DefinitionTables::ListType(i), types[i]) << names[i];
  }
  // Comparing addresses shows that the index and the named accessor reach the same list, not two
  // lists with equal content.
  EXPECT_EQ(&tables.List(DefinitionTables::kMd5Table), &tables.Md5Table());
  EXPECT_EQ(&tables.List(DefinitionTables::kStartupTable), &tables.StartupTable());
}

}  // namespace
}  // namespace vellum

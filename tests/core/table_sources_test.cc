// TableSources: the records each table yields back to the writer; and the
// whole circle: a table set written as a full file (or two sets as a delta
// file), read back into fresh sets that equal the originals entry by entry,
// and written again byte for byte.
#include "definitions/table_sources.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "definitions/definition_tables.h"
#include "definitions/definitions_reader.h"
#include "definitions/definitions_writer.h"
#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "platform/testing/memory_platform.h"
#include "records/item_list.h"
#include "vellum/build_keys.h"

namespace vellum {
namespace {

using platform::testing::MemoryPlatform;
using Lines = std::vector<std::string>;

// kDigestB sorts before kDigestA, which sets the order of the MD5 records expected further down.
constexpr std::string_view kDigestA = "D41D8CD98F00B204E9800998ECF8427E";
constexpr std::string_view kDigestB = "900150983CD24FB0D6963F7D28E17F72";

// Puts the fields that the round trip has to preserve into one line. Absent texts are left out, so
// an entry that lost a field differs from one whose field is empty. Sizes and ids are printed even
// when there are none.
std::string Describe(const ItemRecord& entry) {
  std::string line = "type=" + std::to_string(entry.Type()) + " id=" + std::to_string(entry.Id());
  if (entry.Name()) line += " name=" + std::string(*entry.Name());
  if (entry.Location()) line += " location=" + std::string(*entry.Location());
  if (entry.KeyText()) line += " key=" + std::string(*entry.KeyText());
  if (entry.DataText()) line += " data=" + std::string(*entry.DataText());
  line += " sizes=";
  for (uint32_t size : entry.Sizes()) line += std::to_string(size) + ",";
  line += " ids=" + entry.ThreatIdText();
  return line;
}

Lines Entries(const ItemList& list) {
  Lines lines;
  for (const ItemRecord& entry : list) lines.push_back(Describe(entry));
  return lines;
}

// Every section, with repeats, shared keys, several ids per entry, and the
// edge cases of each handler, given the operation `op`.
void FillEverySection(TableHandlers& h, int32_t op) {
  h.OnSpywareInfo(op, 12, "Foo", "data 12", 3, "info 12");
  // The code 300 is stored as 44, its low eight bits, so 44 is also what goes back to the file.
  // The empty data and info texts have to survive the trip as well.
  h.OnSpywareInfo(op, 13, "Bar", "", 300, "");
  h.OnSpywareInfo(op, 14, "Baz", "data 14", 0, "info 14");
  // Id 0 is stored like other ids, and it is listed first although it arrives last.
  h.OnSpywareInfo(op, 0, "Zero id", "d", 1, "i");
  h.OnIdText(kSectionActiveX, op, 12, "Ctl.Name");
  h.OnIdText(kSectionActiveX, op, 13, "Ctl.Name");
  h.OnIdText(kSectionActiveX, op, 14, "Other.Ctl");
  h.OnIdText(kSectionAddRemove, op, 13, "Bad Toolbar");
  // The smaller id comes second on purpose: the entry's own id stays 13 while its ids sort as
  // 12,13, so the writer has to keep track of which one came first.
  h.OnIdText(kSectionAddRemove, op, 12, "Bad Toolbar");
  h.OnIdText(kSectionClsid, op, 12, "{0000-11}");
  h.OnRootText(op, 0x80000000u, "Software\\Classes\\CLSID\\");
  h.OnRootText(op, 0x80000001u, "Software\\Classes\\CLSID\\");
  h.OnIdText(kSectionCookies, op, 5, "abc");
  h.OnIdText(kSectionCookies, op, 6, "ABC");
  h.OnIdText(kSectionCookies, op, 7, "tracker");
  h.OnIdText(kSectionDoNotUnregister, op, 14, kDigestB);
  h.OnInclusion(op, 12, "evil.exe", "100*200", "system32");
  h.OnInclusion(op, 13, "evil.exe", "300", "system32");
  // Has the same name, folder and sizes as the record before it, so both ids end up in one rule.
  h.OnInclusion(op, 14, "evil.exe", "300", "system32");
  h.OnInclusion(op, 12, "evil.exe", "", "");
  h.OnText(kSectionExtensions, op, "EXE");
  h.OnText(kSectionExtensions, op, "dll");
  h.OnIdText(kSectionMd5, op, 7, kDigestA);
  h.OnIdText(kSectionMd5, op, 9, kDigestA);
  h.OnIdText(kSectionMd5, op, 12, kDigestB);
  h.OnRegistry(op, 300, 0x80000002u, "Software\\X", "Run");
  h.OnRegistry(op, 12, 0x80000001u, "Software\\X", "Y");
  h.OnRegistry(op, 13, 0x80000001u, "Software\\X", "Y");
  h.OnText(kSectionRestrictedIps, op, "010.000.000.001");
  h.OnText(kSectionRestrictedIps, op, "255.001.020.100");
  h.OnText(kSectionRestrictedZones, op, "ads.example");
  // A repeated zone stays a second entry, and the round trip has to keep both.
  h.OnText(kSectionRestrictedZones, op, "ads.example");
  h.OnIdText(kSectionStartup, op, 13, "runme");
  h.OnSmallIdText(kSectionThreats, op, 1, "Adware");
  h.OnSmallIdText(kSectionThreats, op, 200, "Trojan");
  h.OnSmallIdText(kSectionCategories, op, 5, "Adware");
}

void ExpectSameTables(const DefinitionTables& expected, const DefinitionTables& got,
                      const char* what) {
  for (int i = 0; i < DefinitionTables::kListCount; ++i) {
    EXPECT_EQ(Entries(got.List(i)), Entries(expected.List(i)))
        << what << ": " << DefinitionTables::ListName(i);
    // The count is compared apart from the entries, because equal entries alone would not show
    // that the list's own counter was restored.
    EXPECT_EQ(got.List(i).Count(), expected.List(i).Count())
        << what << ": count of " << DefinitionTables::ListName(i);
  }
  EXPECT_EQ(got.ThreatKindNames(), expected.ThreatKindNames()) << what << ": ThreatKindNames";
  EXPECT_EQ(got.CategoryNames(), expected.CategoryNames()) << what << ": CategoryNames";
}

// Sets filled by reading one file with every handler.
struct ReadSets {
  DefinitionTableSets sets;
  DefinitionsHeaderTexts header;
  // ReadInto reports through this flag because gtest's ASSERT macros need a function that returns
  // void. If setting the key fails, the function leaves early and the flag stays false, so callers
  // check it before they look at the tables.
  bool read = false;
};

void ReadInto(MemoryPlatform& platform, const std::string& path, ReadSets* into) {
  into->sets.ResetTables(DefinitionTableSets::kMainSet);
  // The delta sets are created even for a full file, so a record sent to the wrong set would be
  // kept and could be seen, not silently dropped.
  into->sets.ResetTables(DefinitionTableSets::kDeltaSets);
  TableHandlers handlers(into->sets, into->header);
  DefinitionsReader reader(platform);
  ASSERT_TRUE(reader.SetKey(keys::kLoadKey));
  reader.SetHandlers(handlers.Handlers());
  into->read = reader.Read(path, false);
}

bool WriteFull(MemoryPlatform& platform, const std::string& path,
               const DefinitionTables& tables, const DefinitionsHeaderTexts& header) {
  // The writer pulls its records from this object while Write runs, so it has to live until Write
  // returns.
  TableSources sources(tables, &header);
  DefinitionsWriter writer(platform);
  if (!writer.SetKey(keys::kLoadKey)) return false;
  writer.SetSources(sources.Sources());
  return writer.Write(path, false);
}

TEST(TableSources, FullFileRoundTripGivesEqualTablesAndEqualBytes) {
  DefinitionTableSets original;
  original.ResetTables(DefinitionTableSets::kMainSet);
  DefinitionsHeaderTexts header{"2005.01.0123", "Mar 2005", "", ""};
  TableHandlers handlers(original, header);
  FillEverySection(handlers, kOperationFull);

  MemoryPlatform platform;
  ASSERT_TRUE(WriteFull(platform, "first", *original.Main(), header));
  ReadSets copy;
  ReadInto(platform, "first", &copy);
  ASSERT_TRUE(copy.read);
  ExpectSameTables(*original.Main(), *copy.sets.Main(), "read back");
  EXPECT_EQ(copy.header.version, "2005.01.0123");
  EXPECT_EQ(copy.header.date, "Mar 2005");

  // Writing from the copy closes the circle: equal bytes show that reading neither lost nor
  // reordered anything the writer uses.
  ASSERT_TRUE(WriteFull(platform, "second", *copy.sets.Main(), copy.header));
  EXPECT_EQ(platform.GetFile("second"), platform.GetFile("first"));
}

TEST(TableSources, DeltaFileRoundTripFillsTheAdditionsAndTheRemovals) {
  DefinitionTableSets original;
  original.ResetTables(DefinitionTableSets::kMainSet);
  original.ResetTables(DefinitionTableSets::kDeltaSets);
  DefinitionsHeaderTexts header{"2005.01.0124", "Apr 2005", "", ""};
  TableHandlers handlers(original, header);
  FillEverySection(handlers, kOperationAdd);
  // The removals get other records than the additions, so sets that were swapped on the way could
  // not pass.
  handlers.OnSpywareInfo(kOperationRemove, 40, "Gone", "", 0, "");
  handlers.OnIdText(kSectionMd5, kOperationRemove, 40, kDigestB);
  handlers.OnText(kSectionExtensions, kOperationRemove, "scr");
  handlers.OnRegistry(kOperationRemove, 40, 0x80000002u, "Software\\Gone", "");
  handlers.OnInclusion(kOperationRemove, 40, "gone.exe", "1*2", "");

  MemoryPlatform platform;
  TableSources additions(*original.Additions(), &header);
  // A delta file has one header, supplied by the additions; the removal sources get no header
  // texts.
  TableSources removals(*original.Removals());
  DefinitionsWriter writer(platform);
  ASSERT_TRUE(writer.SetKey(keys::kLoadKey));
  writer.SetSources(additions.Sources());
  writer.SetRemovalSources(removals.Sources());
  ASSERT_TRUE(writer.Write("delta", true));

  ReadSets copy;
  ReadInto(platform, "delta", &copy);
  ASSERT_TRUE(copy.read);
  ExpectSameTables(*original.Additions(), *copy.sets.Additions(), "additions");
  ExpectSameTables(*original.Removals(), *copy.sets.Removals(), "removals");
  // Freshly built tables serve as the expected value: a delta file must leave the main set as
  // empty as it was.
  DefinitionTables empty;
  ExpectSameTables(empty, *copy.sets.Main(), "main");
  EXPECT_EQ(copy.header.saved_version, "2005.01.0124");
  EXPECT_EQ(copy.header.saved_date, "Apr 2005");
  EXPECT_EQ(copy.header.version, "") << "a delta file leaves the definitions version";

  // Written again from the copies, the file is the same.
  TableSources copied_additions(*copy.sets.Additions(), &header);
  TableSources copied_removals(*copy.sets.Removals());
  // The same writer is used again. Both sources have to be replaced, since the first ones still
  // point at the original sets and have already been walked to their end.
  writer.SetSources(copied_additions.Sources());
  writer.SetRemovalSources(copied_removals.Sources());
  ASSERT_TRUE(writer.Write("delta again", true));
  EXPECT_EQ(platform.GetFile("delta again"), platform.GetFile("delta"));
}

struct Filled {
  Filled() {
    sets.ResetTables(DefinitionTableSets::kMainSet);
    // The handlers are needed just for filling, so they can be local. The sets and the header are
    // declared further down but are already constructed when this body runs.
    TableHandlers handlers(sets, header);
    FillEverySection(handlers, kOperationFull);
  }
  const DefinitionTables& Tables() const { return *sets.Main(); }
  DefinitionTableSets sets;
  DefinitionsHeaderTexts header{"2005.01.0123", "Mar 2005", "", ""};
};

template <typename Entry, typename Next>
std::vector<Entry> Drain(Next next) {
  std::vector<Entry> entries;
  // One entry is reused for every call, so a source has to set every field each time; a field it
  // skipped would carry over from the entry before.
  Entry entry;
  while (next(&entry)) entries.push_back(entry);
  return entries;
}

TEST(TableSources, RegistryAndClassKeysGiveTheirRootHandleBack) {
  DefinitionTables tables;
  // These entries go into the table directly, which allows key texts of unusual shape. The text is
  // split at its first two bars, so "80000002|K|V|extra" has the value "V|extra", and "80000003|K"
  // without a second bar has an empty value.
  for (const char* key_text : {"80000001|Software\\X|Y", "80000002|K|V|extra", "80000003|K"}) {
    ItemRecord entry;
    entry.SetType(2);
    entry.SetKeyText(key_text);
    entry.AddThreatId(7);
    tables.RegistryTable().Add(entry);
  }
  ItemRecord key;
  key.SetType(0);
  key.SetName("80000000|Software\\Classes\\CLSID\\");
  tables.ClsidKeyTable().Add(key);
  TableSources sources(tables);

  Lines registry;
  for (const RegistryEntry& e : Drain<RegistryEntry>([&](RegistryEntry* e) {
         return sources.NextRegistry(e);
       })) {
    char root[16];
    // Eight hexadecimal digits show the whole handle, so the root text "80000001" has to come back
    // as 0x80000001.
    std::snprintf(root, sizeof root, "%08X", static_cast<unsigned>(e.root_handle));
    registry.push_back(std::to_string(e.id) + " " + root + " [" + e.key + "] [" + e.value + "]");
  }
  EXPECT_EQ(registry, (Lines{"7 80000001 [Software\\X] [Y]", "7 80000002 [K] [V|extra]",
                             "7 80000003 [K] []"}));
  const auto roots = Drain<RootTextEntry>([&](RootTextEntry* e) { return sources.NextRootText(e); });
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].root_handle, 0x80000000u);
  EXPECT_EQ(roots[0].text, "Software\\Classes\\CLSID\\");
}

TEST(TableSources, IdTextSourcesYieldOneRecordPerEntryAndId) {
  const Filled filled;
  TableSources sources(filled.Tables());
  struct Case {
    const char* name;
    int32_t section;
    Lines expected;
  };
  // An entry with several ids is written as one record per id. Its own id goes first, 13 before 12
  // for "Bad Toolbar", because the handler that reads the records back takes the first id as the
  // entry's own. A cookie yields a single record, since the second id was never stored.
  const Case cases[] = {
      {"ActiveX", kSectionActiveX, {"12 Ctl.Name", "13 Ctl.Name", "14 Other.Ctl"}},
      {"AddRemove: the entry's own id first", kSectionAddRemove,
       {"13 Bad Toolbar", "12 Bad Toolbar"}},
      {"CLSID", kSectionClsid, {"12 {0000-11}"}},
      {"Cookies: one per entry, its first id", kSectionCookies, {"5 ABC", "7 TRACKER"}},
      {"DoNotUnregister", kSectionDoNotUnregister, {"14 " + std::string(kDigestB)}},
      {"MD5", kSectionMd5,
       {"12 " + std::string(kDigestB), "7 " + std::string(kDigestA), "9 " + std::string(kDigestA)}},
      {"Startup", kSectionStartup, {"13 runme"}},
      {"no such section", kSectionRegistry, {}},
  };
  for (const Case& c : cases) {
    Lines got;
    for (const IdTextEntry& e : Drain<IdTextEntry>([&](IdTextEntry* e) {
           return sources.NextIdText(c.section, e);
         })) {
      got.push_back(std::to_string(e.id) + " " + e.text);
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(TableSources, OtherSourcesYieldTheirTablesInOrder) {
  const Filled filled;
  TableSources sources(filled.Tables());
  Lines spyware;
  for (const SpywareInfoEntry& e : Drain<SpywareInfoEntry>([&](SpywareInfoEntry* e) {
         return sources.NextSpywareInfo(e);
       })) {
    spyware.push_back(std::to_string(e.id) + " " + e.name + "|" + std::to_string(e.code) +
                      "|" + e.info + "|" + e.data);
  }
  // The code and the info text, stored together as "44|", come apart again into two fields.
  // Entries are in order of their ids, so id 0 leads.
  EXPECT_EQ(spyware, (Lines{"0 Zero id|1|i|d", "12 Foo|3|info 12|data 12", "13 Bar|44||",
                            "14 Baz|0|info 14|data 14"}));

  Lines inclusions;
  for (const InclusionEntry& e : Drain<InclusionEntry>([&](InclusionEntry* e) {
         return sources.NextInclusion(e);
       })) {
    inclusions.push_back(std::to_string(e.id) + " " + e.file_name + "|" + e.sizes + "|" + e.folder);
  }
  // The ids are threat ids, not rule numbers: the rule shared by 13 and 14 yields two records. The
  // sizes are joined with asterisks again, and a missing folder is written as ZZZZZ, which reads
  // back as the same rule.
  EXPECT_EQ(inclusions, (Lines{"12 EVIL.EXE|100*200|SYSTEM32", "13 EVIL.EXE|300|SYSTEM32",
                               "14 EVIL.EXE|300|SYSTEM32", "12 EVIL.EXE||ZZZZZ"}));

  struct TextCase {
    const char* name;
    int32_t section;
    Lines expected;
  };
  const TextCase texts[] = {
      {"Extensions", kSectionExtensions, {"dll", "exe"}},
      {"RestrictedIPs", kSectionRestrictedIps, {"010.000.000.001", "255.001.020.100"}},
      {"RestrictedZones", kSectionRestrictedZones, {"ads.example", "ads.example"}},
      {"no such section", kSectionStartup, {}},
  };
  for (const TextCase& c : texts) {
    EXPECT_EQ(Drain<std::string>([&](std::string* t) { return sources.NextText(c.section, t); }),
              c.expected)
        << c.name;
  }

  struct MapCase {
    const char* name;
    int32_t section;
    Lines expected;
  };
  const MapCase maps[] = {
      {"Threats", kSectionThreats, {"1 Adware", "200 Trojan"}},
      {"Categories", kSectionCategories, {"5 Adware"}},
      {"no such section", kSectionCookies, {}},
  };
  for (const MapCase& c : maps) {
    Lines got;
    for (const SmallIdTextEntry& e : Drain<SmallIdTextEntry>([&](SmallIdTextEntry* e) {
           return sources.NextSmallIdText(c.section, e);
         })) {
      got.push_back(std::to_string(e.id) + " " + e.text);
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // These sources were built without header texts, so a header line comes back empty.
  EXPECT_EQ(sources.Header(1), "") << "no header texts given";
}

TEST(TableSources, EmptyThreatKindNamesWriteNoThreatsRecord) {
  Filled filled;
  // Clearing the map after the fill leaves every other table as it was, so the file differs just
  // in its missing threat names.
  filled.sets.Main()->ThreatKindNames().clear();
  MemoryPlatform platform;
  ASSERT_TRUE(WriteFull(platform, "file", filled.Tables(), filled.header));
  int threats = 0;
  int categories = 0;
  DefinitionsReader reader(platform);
  ASSERT_TRUE(reader.SetKey(keys::kLoadKey));
  DefinitionsHandlers handlers;
  handlers.on_small_id_text = [&](int32_t section, int32_t, uint8_t, std::string_view) {
    // The conditional picks which counter to raise. Any section other than the threats counts as a
    // category, which is enough here because this handler serves those two sections.
    ++(section == kSectionThreats ? threats : categories);
  };
  reader.SetHandlers(handlers);
  ASSERT_TRUE(reader.Read("file", false));
  EXPECT_EQ(threats, 0);
  EXPECT_EQ(categories, 1);
}

TEST(TableSources, WalkWithPositionsOfTheirOwnUntilRewound) {
  Filled filled;
  ItemList& names = filled.sets.Main()->SpywareNameTable();
  ASSERT_TRUE(names.First());
  // Moves the list's own walk to its second entry. On the first entry, a source that reset the
  // walk to the start would go unnoticed.
  ASSERT_TRUE(names.Next());
  const ItemRecord* current = names.Current();

  TableSources sources(filled.Tables(), &filled.header);
  EXPECT_EQ(sources.Header(1), "2005.01.0123");
  EXPECT_EQ(sources.Header(0), "Mar 2005");
  const auto first = Drain<SpywareInfoEntry>([&](SpywareInfoEntry* e) {
    return sources.NextSpywareInfo(e);
  });
  // The four entries are the ids 0, 12, 13 and 14 from FillEverySection.
  EXPECT_EQ(first.size(), 4u);
  SpywareInfoEntry more;
  EXPECT_FALSE(sources.NextSpywareInfo(&more)) << "a drained walk stays at its end";
  EXPECT_EQ(names.Current(), current) << "the list's own walk did not move";

  // Without this call the second drain would yield nothing, because a finished walk stays at its
  // end.
  sources.Rewind();
  const auto again = Drain<SpywareInfoEntry>([&](SpywareInfoEntry* e) {
    return sources.NextSpywareInfo(e);
  });
  ASSERT_EQ(again.size(), first.size());
  EXPECT_EQ(again.front().name, first.front().name) << "rewound to the first entry";
}

}  // namespace
}  // namespace vellum

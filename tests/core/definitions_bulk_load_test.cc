// The bulk load of the digest sections: the tables a reader fills through
// TableHandlers::Handlers() (digest records staged and built at each
// section end) are the tables the record-by-record handlers leave, entry
// for entry, with the same counts and walk positions; the reader's
// on_section_end calls and its chunked reading; and the two building blocks
// of the staged build, ItemRecord's one-step constructor and the moving
// ItemList::Add.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "definitions/definition_tables.h"
#include "definitions/definitions_reader.h"
#include "definitions/definitions_writer.h"
#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "platform/testing/forwarding_platform.h"
#include "platform/testing/memory_platform.h"
#include "records/item_list.h"
#include "records/item_record.h"
#include "vellum/build_keys.h"
#include "support/md5_entries.h"

namespace vellum {
namespace {

using platform::testing::ForwardingPlatform;
using platform::testing::MemoryPlatform;
using Lines = std::vector<std::string>;

constexpr char kPath[] = "Vod.DAT";
constexpr char kSecondPath[] = "Second.DAT";

// Sorted by text, as the tables keep them, the five digests run kC, kE, kB, kA, kD. Tests that add
// kA before kB therefore add out of order.
constexpr std::string_view kA = "D41D8CD98F00B204E9800998ECF8427E";
constexpr std::string_view kB = "900150983CD24FB0D6963F7D28E17F72";
constexpr std::string_view kC = "0000000000000000000000000000000F";
constexpr std::string_view kD = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF0";
constexpr std::string_view kE = "7A7A7A7A00000000FFFFFFFF12345678";

// The 16 bytes of a digest text: each group of eight digits one
// little-endian word.
std::string DigestWords(std::string_view text) {
  // Turns each group round by bytes: "D41D8CD9" is the number 0xD41D8CD9 and is written as D9 8C
  // 1D D4. The text must have 32 hexadecimal digits, as std::stoul throws on a group that does not
  // start with one.
  std::string bytes;
  for (size_t word = 0; word < 4; ++word) {
    const uint32_t value = static_cast<uint32_t>(
        std::stoul(std::string(text.substr(8 * word, 8)), nullptr, 16));
    for (int shift = 0; shift < 32; shift += 8) {
      bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
  }
  return bytes;
}

std::string Id(int id) {
  // The id takes two bytes, low byte first, so 300 becomes 2C 01. Higher bits are dropped: 65536
  // is written as 0.
  return std::string{static_cast<char>(id & 0xFF), static_cast<char>((id >> 8) & 0xFF)};
}

// One body record of a test file.
struct Piece {
  enum Kind { kMarker, kDigest, kText } kind;
  std::string text;  // the marker, the digest text or the plain record
  int id = 0;
  // Written only into delta files; a full file's records have no operation byte.
  char operation = '+';
};

Piece Marker(std::string_view text) { return {Piece::kMarker, std::string(text)}; }
Piece Digest(std::string_view digest, int id, char operation = '+') {
  return {Piece::kDigest, std::string(digest), id, operation};
}
Piece Text(std::string_view plain) { return {Piece::kText, std::string(plain)}; }

// Writes a definitions file of the given body records at `path`. Binary
// handling follows the markers, as the writer's own sections do: inside a
// binary section "~~[End]" is written after the plain prefix.
void WriteFile(MemoryPlatform& platform, const std::string& path, bool delta,
               const std::vector<Piece>& pieces) {
  DefinitionsWriter writer(platform);
  // ReadAll and the reader tests set this same key, without which they could not read the file
  // back.
  ASSERT_TRUE(writer.SetKey(keys::kLoadKey));
  ASSERT_TRUE(writer.Open(path, delta));
  // The third header text names the kind of file and has to agree with the flag given to Open.
  for (std::string_view header :
       {std::string_view("Ver=2005.01.0123"), std::string_view("Date=Mar 2005"),
        delta ? std::string_view("DELTA") : std::string_view("VOD")}) {
    ASSERT_TRUE(writer.WriteRecord(1, header));
  }
  // A delta record starts with one operation byte, so its end marker needs one more byte in front:
  // "aaa~~[End]" against "aa~~[End]" in a full file.
  const std::string prefix = delta ? "a" : "";
  bool binary = false;
  for (const Piece& piece : pieces) {
    std::string bytes;
    switch (piece.kind) {
      case Piece::kMarker:
        // The mode is that of the section the marker stands in, not of the one it opens. A marker
        // that starts a binary section is thus still written in the plain way, and the mode
        // changes only for the next record.
        writer.SetBinaryHandling(binary);
        if (binary) {
          // Inside a binary section only the end marker after the plain
          // prefix is one; any other marker text is written as a record.
          const bool end = piece.text == "~~[End]";
          // The two letters take the places of the id bytes that start a binary record.
          ASSERT_TRUE(writer.WriteRecord(2, end ? prefix + "aa" + piece.text : piece.text));
          if (end) binary = false;
        } else {
          ASSERT_TRUE(writer.WriteRecord(2, piece.text));
          // The section code of the marker decides how the records after it are written, until an
          // end marker switches the mode off again.
          binary = IsBinarySection(SectionCodeOf(piece.text));
        }
        continue;
      case Piece::kDigest:
        // A digest record has 2 + 16 = 18 bytes in a full file and 19 in a delta.
        bytes = (delta ? std::string(1, piece.operation) : "") + Id(piece.id) +
                DigestWords(piece.text);
        break;
      case Piece::kText:
        bytes = (delta ? std::string(1, piece.operation) : "") + piece.text;
        break;
    }
    writer.SetBinaryHandling(binary);
    ASSERT_TRUE(writer.WriteRecord(2, bytes));
  }
  ASSERT_TRUE(writer.Close());
}

// An entry as one line.
std::string Describe(const ItemRecord* entry) {
  // A name or key text appears only when it is set, so an unset text and an empty one give
  // different lines.
  if (entry == nullptr) return "none";
  std::string line = "id=" + std::to_string(entry->Id());
  if (entry->Name()) line += " name=" + std::string(*entry->Name());
  if (entry->KeyText()) line += " key=" + std::string(*entry->KeyText());
  line += " ids=" + entry->ThreatIdText();
  return line;
}

// A list as lines: its entries, its count, its current record and the entry
// at its walk position (the one Next moves on from).
Lines Snapshot(ItemList& list) {
  Lines lines;
  for (const ItemRecord& entry : list) lines.push_back(Describe(&entry));
  lines.push_back("count=" + std::to_string(list.Count()));
  lines.push_back("current " + Describe(list.Current()));
  // Next() really moves the list, so each Snapshot leaves the walk one step further on. Two lists
  // compare equal only if they were snapped the same number of times.
  const bool after = list.Next();
  lines.push_back("after current " + (after ? Describe(list.Current()) : "end"));
  return lines;
}

// The digest and registry lists of every set.
Lines Tables(DefinitionTableSets& sets) {
  Lines lines;
  const std::pair<const char*, DefinitionTables*> named[] = {
      {"main", sets.Main()}, {"additions", sets.Additions()}, {"removals", sets.Removals()}};
  for (const auto& [name, tables] : named) {
    // A set that does not exist is left out, so its lines are missing rather than empty.
    if (tables == nullptr) continue;
    const std::pair<const char*, ItemList*> lists[] = {
        {"md5", &tables->Md5Table()},
        {"dnu", &tables->DoNotUnregisterTable()},
        {"registry", &tables->RegistryTable()}};
    for (const auto& [list_name, list] : lists) {
      for (const std::string& line : Snapshot(*list)) {
        lines.push_back(std::string(name) + " " + list_name + " " + line);
      }
    }
  }
  return lines;
}

// The entries of the digest and registry lists of every set, the main
// set's MD5 entries taken from its flat table and its list together, and
// what the main set's lookup answers for each digest text met.
Lines Entries(DefinitionTableSets& sets) {
  Lines lines;
  std::set<std::string> digests;
  const std::pair<const char*, DefinitionTables*> named[] = {
      {"main", sets.Main()}, {"additions", sets.Additions()}, {"removals", sets.Removals()}};
  for (const auto& [name, tables] : named) {
    // The MD5 entries are gathered in one list, wherever they are stored. This makes the lines of
    // a flat load and of a list load comparable.
    ItemList md5;
    test_support::MergedMd5Entries(*tables, &md5);
    const std::pair<const char*, const ItemList*> lists[] = {
        {"md5", &md5}, {"dnu", &tables->DoNotUnregisterTable()}, {"registry", &tables->RegistryTable()}};
    for (const auto& [list_name, list] : lists) {
      for (const ItemRecord& entry : *list) {
        lines.push_back(std::string(name) + " " + list_name + " " + Describe(&entry));
        if (entry.KeyText()) digests.insert(std::string(*entry.KeyText()));
      }
    }
  }
  // The digests come from all three sets, but the lookup asks only the main one. A digest found
  // only in a delta's additions or removals therefore gives "unknown", and that answer is compared
  // as well.
  for (const std::string& digest : digests) {
    ThreatIdSet ids;
    const bool known = sets.Main()->DigestThreats(digest, &ids);
    // Used only to turn the set of ids into text.
    ItemRecord record;
    record.SetThreatIds(ids);
    lines.push_back("lookup " + digest + (known ? " ids=" + record.ThreatIdText() : " unknown"));
  }
  return lines;
}

// kStaged uses the handlers as they come, kRecordByRecord puts each record in its list at once,
// and kFlat also keeps the main set's digests in the flat table.
enum class Path { kStaged, kRecordByRecord, kFlat };

// Reads the files in turn into one main set and one pair of delta sets,
// with the handlers of Handlers() (staged) or with every record handed to
// OnIdText at once (record by record). The results of the reads are
// appended to *results.
Lines ReadAll(MemoryPlatform& platform, const std::vector<std::string>& paths,
              Path path, std::vector<bool>* results, bool entries_only = false) {
  DefinitionTableSets sets;
  sets.ResetTables(DefinitionTableSets::kMainSet);
  sets.ResetTables(DefinitionTableSets::kDeltaSets);
  DefinitionsHeaderTexts header;
  TableHandlers handlers(sets, header);
  handlers.SetFlatDigests(path == Path::kFlat);
  DefinitionsHandlers slots = handlers.Handlers();
  // The replaced slot goes round the staging, so there is nothing to build at a section end and
  // that slot is cleared. The lambda refers to handlers, which must live as long as the reads
  // below.
  if (path == Path::kRecordByRecord) {
    slots.on_id_text = [&handlers](int32_t section, int32_t operation, int32_t id,
                                   std::string_view text) {
      handlers.OnIdText(section, operation, id, text);
    };
    slots.on_section_end = nullptr;
  }
  DefinitionsReader reader(platform);
  EXPECT_TRUE(reader.SetKey(keys::kLoadKey));
  reader.SetHandlers(slots);
  // One reader and one group of sets serve all the files, so a second file is added to what the
  // first one left.
  for (const std::string& file : paths) results->push_back(reader.Read(file, false));
  if (!entries_only) return Tables(sets);
  // The digests are sealed before Entries looks them up. This is also done when the list was
  // filled instead, so both ways run the same steps.
  sets.Main()->Md5Digests().Seal();
  return Entries(sets);
}

struct FileSpec {
  std::string path;
  bool delta;
  std::vector<Piece> pieces;
  // Taken off after the file has been closed, so the reader meets a body that stops inside a
  // record.
  size_t cut = 0;  // bytes cut off the end of the file
};

struct Case {
  const char* name;
  std::vector<FileSpec> files;
};

std::vector<Piece> Concat(std::vector<std::vector<Piece>> parts) {
  std::vector<Piece> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Many records over a few digests, ids drawn at random.
std::vector<Piece> RandomDigests(uint32_t seed, int count, int digests, char operations) {
  // The standard fixes the numbers a given seed yields, so a failure can be run again with the
  // same draws.
  std::mt19937 random(seed);
  std::vector<std::string> pool;
  for (int i = 0; i < digests; ++i) {
    // Room for 4 × 8 digits and the closing zero byte.
    char text[33];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", static_cast<unsigned>(random()),
                  static_cast<unsigned>(random()), static_cast<unsigned>(random()),
                  static_cast<unsigned>(random()));
    pool.emplace_back(text, 32);
  }
  std::vector<Piece> pieces;
  for (int i = 0; i < count; ++i) {
    // An asterisk draws plus or minus for each record; any other character is used for all of
    // them.
    const char operation = operations == '*' ? (random() % 2 ? '+' : '-') : operations;
    // Ids go up to 69999, but Id() keeps 16 bits, so 65536 to 69999 are written as 0 to 4463. With
    // far more records than digests, most records repeat an earlier digest.
    pieces.push_back(Digest(pool[random() % pool.size()], static_cast<int>(random() % 70000),
                            operation));
  }
  return pieces;
}

// Files of digest records in every shape the handlers meet.
std::vector<Case> BulkCases() {
  // kA comes with the ids 5, 2, 5 and 1 and kB with 3 and 7, so their records must merge. The ids
  // 0 and 65535 are the two ends of what the id bytes can hold.
  const std::vector<Piece> duplicates = {
      Marker("~~[MD5]"),   Digest(kA, 5), Digest(kB, 3), Digest(kA, 2), Digest(kC, 9),
      Digest(kA, 5),       Digest(kB, 7), Digest(kA, 1), Digest(kD, 0), Digest(kE, 65535),
      Marker("~~[End]")};
  // The cases aim at places where a staged build could differ: a repeat read last that sorts
  // first, a target that already has entries, one section in two parts, and a section closed by
  // the end of the file instead of a marker. In the cut case the 5 bytes come out of the last
  // digest record, so that read ends inside it.
  return {
      {"an empty digest section", {{kPath, false, {Marker("~~[MD5]"), Marker("~~[End]")}}}},
      {"one digest", {{kPath, false, {Marker("~~[MD5]"), Digest(kB, 4), Marker("~~[End]")}}}},
      {"duplicate digests with several ids in any order", {{kPath, false, duplicates}}},
      {"the last record read is a repeat of an earlier digest",
       {{kPath, false,
         {Marker("~~[MD5]"), Digest(kC, 1), Digest(kD, 2), Digest(kA, 3), Digest(kC, 4),
          Marker("~~[End]")}}}},
      {"digests in table order",
       {{kPath, false,
         {Marker("~~[MD5]"), Digest(kC, 1), Digest(kB, 2), Digest(kA, 3), Digest(kD, 4),
          Marker("~~[End]")}}}},
      {"DoNotUnregister digests",
       {{kPath, false,
         {Marker("~~[DoNotUnregister]"), Digest(kB, 8), Digest(kA, 6), Digest(kB, 2),
          Marker("~~[End]")}}}},
      {"a non-empty target: a second full file into the loaded set",
       {{kPath, false, duplicates},
        {kSecondPath, false,
         {Marker("~~[MD5]"), Digest(kE, 11), Digest(kA, 12), Digest(kB, 1), Digest(kC, 9),
          Marker("~~[End]")}}}},
      {"a non-empty target: a second delta into the loaded delta sets",
       {{kPath, true,
         {Marker("~~[MD5]"), Digest(kA, 1, '+'), Digest(kB, 2, '-'), Marker("~~[End]")}},
        {kSecondPath, true,
         {Marker("~~[MD5]"), Digest(kC, 3, '+'), Digest(kA, 4, '+'), Digest(kB, 5, '-'),
          Digest(kD, 6, '-'), Marker("~~[End]")}}}},
      {"a section split by another section",
       {{kPath, false,
         {Marker("~~[MD5]"), Digest(kB, 1), Digest(kA, 2), Marker("~~[End]"),
          Marker("~~[Registry]"), Text(Id(300) + "\x01" "Software\\X|Y"), Marker("~~[End]"),
          Marker("~~[MD5]"), Digest(kA, 3), Digest(kC, 4), Digest(kB, 1), Marker("~~[End]")}}}},
      {"a section started by another section's marker",
       {{kPath, false,
         {Marker("~~[Extensions]"), Text("exe"), Marker("~~[MD5]"), Digest(kB, 1),
          Digest(kA, 2), Marker("~~[End]"), Marker("~~[MD5]"), Digest(kA, 3)}}}},
      {"a marker text inside a digest section, then an unknown marker",
       {{kPath, false,
         {Marker("~~[MD5]"), Digest(kB, 1), Marker("~~[Registry]"), Digest(kA, 2),
          Marker("~~[End]"), Marker("~~[Bogus]"), Text("x"), Marker("~~[MD5]"),
          Digest(kA, 3), Digest(kD, 4)}}}},
      {"a file ending without an end marker",
       {{kPath, false, {Marker("~~[MD5]"), Digest(kB, 1), Digest(kA, 2), Digest(kB, 3)}}}},
      {"a file cut inside a digest record",
       {{kPath, false,
         {Marker("~~[MD5]"), Digest(kB, 1), Digest(kA, 2), Digest(kB, 3), Digest(kC, 4)},
         5}}},
      {"a delta's + and - digest records",
       {{kPath, true,
         {Marker("~~[MD5]"), Digest(kA, 1, '+'), Digest(kB, 2, '-'), Digest(kA, 3, '-'),
          Digest(kB, 4, '+'), Digest(kA, 5, '+'), Digest(kB, 2, '-'), Digest(kC, 6, '-'),
          Marker("~~[End]")}}}},
      {"many full-file records over few digests",
       {{kPath, false,
         Concat({{Marker("~~[MD5]")}, RandomDigests(7, 3000, 400, '+'), {Marker("~~[End]")}})}}},
      {"many delta records of both operations",
       {{kPath, true,
         Concat({{Marker("~~[MD5]")}, RandomDigests(8, 3000, 300, '*'),
                 {Marker("~~[End]"), Marker("~~[DoNotUnregister]")},
                 RandomDigests(9, 500, 50, '*'), {Marker("~~[End]")}})}}},
  };
}

// Writes the files of a case; their paths.
std::vector<std::string> WriteCase(MemoryPlatform& platform, const Case& c) {
  std::vector<std::string> paths;
  for (const FileSpec& file : c.files) {
    WriteFile(platform, file.path, file.delta, file.pieces);
    if (file.cut != 0) {
      // Copied before the file is put back shorter. The cut must be smaller than the file, because
      // the subtraction is unsigned.
      std::string bytes = *platform.GetFile(file.path);
      platform.PutFile(file.path, bytes.substr(0, bytes.size() - file.cut));
    }
    paths.push_back(file.path);
  }
  return paths;
}

TEST(DefinitionsBulkLoad, StagedBuildGivesTheRecordByRecordTables) {
  // Both ways read the same written files into fresh sets. Since the snapshots hold the current
  // record and the next one, a build with the right entries but another walk position fails too.
  const std::vector<Case> cases = BulkCases();
  for (const Case& c : cases) {
    MemoryPlatform platform;
    const std::vector<std::string> paths = WriteCase(platform, c);
    std::vector<bool> staged_results;
    std::vector<bool> single_results;
    const Lines staged = ReadAll(platform, paths, Path::kStaged, &staged_results);
    const Lines single = ReadAll(platform, paths, Path::kRecordByRecord, &single_results);
    EXPECT_EQ(staged, single) << c.name;
    // The success of each read is compared as well, so a file that ends inside a record must give
    // the same answer both ways.
    EXPECT_EQ(staged_results, single_results) << c.name;
  }
}

// The engine's load keeps the full file's digests in the flat table: the
// entries, their first ids, every id and the lookups are those of the list.
TEST(DefinitionsBulkLoad, TheFlatDigestTableHoldsTheEntriesOfTheList) {
  for (const Case& c : BulkCases()) {
    MemoryPlatform platform;
    const std::vector<std::string> paths = WriteCase(platform, c);
    std::vector<bool> list_results;
    std::vector<bool> flat_results;
    // The last argument asks for entries and lookups only. Counts and walk positions of the MD5
    // list are left out, as the flat load keeps its digests elsewhere.
    const Lines list = ReadAll(platform, paths, Path::kStaged, &list_results, true);
    const Lines flat = ReadAll(platform, paths, Path::kFlat, &flat_results, true);
    EXPECT_EQ(flat, list) << c.name;
    EXPECT_EQ(flat_results, list_results) << c.name;
  }
}

TEST(DefinitionsBulkLoad, StagedEntriesHaveTheFirstIdAndEveryIdOfTheirDigest) {
  MemoryPlatform platform;
  WriteFile(platform, kPath, false,
            {Marker("~~[MD5]"), Digest(kA, 5), Digest(kB, 3), Digest(kA, 2), Digest(kA, 5),
             Digest(kB, 7), Digest(kA, 1), Marker("~~[End]")});
  std::vector<bool> results;
  const Lines tables = ReadAll(platform, {kPath}, Path::kStaged, &results);
  // kB sorts first, though kA was read first. An entry's own id is the first one read for its
  // digest, 5 for kA, while the ids are listed in ascending order without repeats: 5, 2, 5, 1
  // gives 1,2,5. The current record is kA, the digest read last, and nothing follows it in the
  // table.
  const Lines expected = {
      "main md5 id=3 key=" + std::string(kB) + " ids=3,7",
      "main md5 id=5 key=" + std::string(kA) + " ids=1,2,5",
      "main md5 count=2",
      "main md5 current id=5 key=" + std::string(kA) + " ids=1,2,5",
      "main md5 after current end",
  };
  // Guards the range taken below; the lines after the expected ones belong to the other lists and
  // sets.
  ASSERT_GE(tables.size(), expected.size());
  EXPECT_EQ(Lines(tables.begin(), tables.begin() + expected.size()), expected);
  EXPECT_EQ(results, std::vector<bool>{true});
}

TEST(DefinitionsBulkLoad, StagedRecordsReachTheirListAtTheSectionEnd) {
  struct Case {
    const char* name;
    bool end_section;
    size_t entries;
  };
  // Three records with two digests give two entries, but none of them is in the list until the
  // section end is called.
  for (const Case c : {Case{"before on_section_end", false, 0},
                       Case{"after on_section_end", true, 2}}) {
    DefinitionTableSets sets;
    sets.ResetTables(DefinitionTableSets::kMainSet);
    DefinitionsHeaderTexts header;
    TableHandlers handlers(sets, header);
    DefinitionsHandlers slots = handlers.Handlers();
    slots.on_id_text(kSectionMd5, kOperationFull, 4, kA);
    slots.on_id_text(kSectionMd5, kOperationFull, 6, kB);
    slots.on_id_text(kSectionMd5, kOperationFull, 8, kA);
    if (c.end_section) slots.on_section_end();
    EXPECT_EQ(sets.Main()->Md5Table().Size(), c.entries) << c.name;
  }
}

TEST(DefinitionsBulkLoad, TextsThatAreNoDigestTextGoInOneByOne) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> records;
  };
  // A digest text has 32 upper-case hexadecimal digits. These records break that by case, by
  // length (0, 1, 3, 4, 31 and 33 characters) and by their place among real digests, before,
  // between and last.
  const std::vector<Case> cases = {
      {"lower-case digits first", {{1, "d41d8cd98f00b204e9800998ecf8427e"}, {2, std::string(kA)}}},
      {"a short text among digests",
       {{1, std::string(kB)}, {2, "ABC"}, {3, std::string(kA)}, {4, std::string(kB)}}},
      {"an empty text last", {{1, std::string(kB)}, {2, std::string(kA)}, {3, ""}}},
      {"texts that order between digests",
       {{1, std::string(kB)}, {2, "0"}, {3, std::string(kA)}, {4, "FFFF"}, {5, std::string(kB)},
        {6, std::string(kA).substr(0, 31)}, {7, std::string(kA) + "0"}}},
  };
  for (const Case& c : cases) {
    // With the flat table (the engine's load): the same entries, the
    // digest texts in the flat table and the others in the list.
    Lines flat_entries[2];
    // The first pass keeps everything in the list, the second uses the flat table. Their lines
    // must be equal in the end.
    for (int flat = 0; flat < 2; ++flat) {
      DefinitionTableSets sets;
      sets.ResetTables(DefinitionTableSets::kMainSet);
      DefinitionsHeaderTexts header;
      TableHandlers handlers(sets, header);
      handlers.SetFlatDigests(flat == 1);
      DefinitionsHandlers slots = handlers.Handlers();
      for (const auto& [id, text] : c.records) slots.on_id_text(kSectionMd5, kOperationFull, id, text);
      slots.on_section_end();
      sets.Main()->Md5Digests().Seal();
      ItemList merged;
      test_support::MergedMd5Entries(*sets.Main(), &merged);
      for (const ItemRecord& entry : merged) flat_entries[flat].push_back(Describe(&entry));
      // Every text is looked up, also those that are no digest, so the lookup has to find entries
      // in both places.
      for (const auto& [id, text] : c.records) {
        ThreatIdSet ids;
        ItemRecord record;
        const bool known = sets.Main()->DigestThreats(text, &ids);
        record.SetThreatIds(ids);
        flat_entries[flat].push_back("lookup " + text + (known ? " " + record.ThreatIdText() : " no"));
      }
      if (flat == 1) {
        // An entry kept in the flat table and in the list at once would count twice in the sum but
        // only once in the merged list.
        EXPECT_EQ(sets.Main()->Md5Table().Size() + sets.Main()->Md5Digests().Count(), merged.Size())
            << c.name << ": each entry held once";
      }
    }
    EXPECT_EQ(flat_entries[1], flat_entries[0]) << c.name;

    Lines results[2];
    // The same records are given straight to OnIdText in the first pass and staged in the second.
    // Snapshot then compares the order and the walk position, which the check above leaves out.
    for (int staged = 0; staged < 2; ++staged) {
      DefinitionTableSets sets;
      sets.ResetTables(DefinitionTableSets::kMainSet);
      DefinitionsHeaderTexts header;
      TableHandlers handlers(sets, header);
      DefinitionsHandlers slots = handlers.Handlers();
      for (const auto& [id, text] : c.records) {
        if (staged) {
          slots.on_id_text(kSectionMd5, kOperationFull, id, text);
        } else {
          handlers.OnIdText(kSectionMd5, kOperationFull, id, text);
        }
      }
      // Only the staged pass has records waiting to be built.
      if (staged) slots.on_section_end();
      results[staged] = Snapshot(sets.Main()->Md5Table());
    }
    EXPECT_EQ(results[1], results[0]) << c.name;
  }
}

// --- the reader ---------------------------------------------------------------

TEST(DefinitionsBulkLoad, ReaderEndsASectionAtEveryMarkerAndAtTheEndOfARead) {
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    bool header_only;
    size_t cut;
    bool read;
    int calls;
  };
  // The expected calls are the markers read plus one for the end of the read. Two full sections
  // have four markers and give 5; the unknown marker counts like a known one, so that file gives 2
  // + 1 = 3. A header-only read never reaches the markers and gives 1, and the cut file still gets
  // its final call although the read fails.
  const std::vector<Case> cases = {
      {"no body", {}, false, 0, true, 1},
      {"header only", {Marker("~~[MD5]"), Marker("~~[End]")}, true, 0, true, 1},
      {"two sections",
       {Marker("~~[MD5]"), Digest(kA, 1), Marker("~~[End]"), Marker("~~[Extensions]"),
        Text("exe"), Marker("~~[End]")},
       false, 0, true, 5},
      {"an unknown marker", {Marker("~~[Bogus]"), Text("x"), Marker("~~[MD5]")}, false, 0, true, 3},
      {"a cut file", {Marker("~~[MD5]"), Digest(kA, 1), Digest(kB, 2)}, false, 4, false, 2},
  };
  for (const Case& c : cases) {
    MemoryPlatform platform;
    WriteFile(platform, kPath, false, c.pieces);
    if (c.cut != 0) {
      std::string bytes = *platform.GetFile(kPath);
      platform.PutFile(kPath, bytes.substr(0, bytes.size() - c.cut));
    }
    DefinitionsReader reader(platform);
    ASSERT_TRUE(reader.SetKey(keys::kLoadKey));
    int calls = 0;
    // The other slots stay empty, so the reader must cope with records nobody takes.
    DefinitionsHandlers slots;
    slots.on_section_end = [&calls] { ++calls; };
    reader.SetHandlers(slots);
    EXPECT_EQ(reader.Read(kPath, c.header_only), c.read) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

TEST(DefinitionsBulkLoad, ReaderFailsWhenTheSectionEndThrows) {
  MemoryPlatform platform;
  WriteFile(platform, kPath, false, {Marker("~~[Extensions]"), Text("exe")});
  DefinitionsReader reader(platform);
  ASSERT_TRUE(reader.SetKey(keys::kLoadKey));
  DefinitionsHandlers slots;
  // The exception must not leave Read(); the caller sees only the result false.
  slots.on_section_end = [] { throw std::bad_alloc(); };
  reader.SetHandlers(slots);
  EXPECT_FALSE(reader.Read(kPath, false));
}

// A platform whose files note the largest read they are asked for.
class ReadSizePlatform final : public ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  // Opens the file on the wrapped platform and puts the measuring File around it. On an error
  // *file is left as it was.
  platform::Error OpenForReading(const std::string& path,
                                 std::unique_ptr<platform::ReadableFile>* file) override {
    std::unique_ptr<platform::ReadableFile> inner;
    const platform::Error error = target().OpenForReading(path, &inner);
    // The file writes through this pointer, so the platform has to outlive the files it opened.
    if (error == platform::kOk) *file = std::make_unique<File>(std::move(inner), &largest_);
    return error;
  }
  size_t Largest() const { return largest_; }

 private:
  class File final : public platform::ReadableFile {
   public:
    File(std::unique_ptr<ReadableFile> inner, size_t* largest)
        : inner_(std::move(inner)), largest_(largest) {}
    // Notes the size asked for before it is cut to 7 bytes. The reader must take a short answer as
    // a part and ask again, not as the end of the file.
    platform::Error Read(void* buffer, size_t count, size_t* got) override {
      *largest_ = std::max(*largest_, count);
      // At most 7 bytes at a time: records are put together from pieces.
      return inner_->Read(buffer, std::min<size_t>(count, 7), got);
    }

   private:
    std::unique_ptr<ReadableFile> inner_;
    size_t* largest_;
  };
  size_t largest_ = 0;
};

TEST(DefinitionsBulkLoad, ReaderReadsInChunksAndCutsRecordsOutOfThem) {
  struct Case {
    const char* name;
    std::vector<size_t> lengths;  // extension records of these lengths
    std::string tail;             // raw bytes after them
    bool read;
  };
  // The lengths cover an empty text, records that cannot fit in one chunk, and a short one right
  // after a long one, where a wrong cut would spoil the next text.
  const std::vector<Case> cases = {
      {"small records", {3, 40, 1, 0, 17}, "", true},
      {"records longer than a chunk", {10, 65535, 65000, 65535, 5}, "", true},
      {"a length of 65535 with a short body", {4}, std::string("\xFF\xFF", 2) + "short", false},
  };
  for (const Case& c : cases) {
    std::vector<Piece> pieces = {Marker("~~[Extensions]")};
    Lines expected;
    // Each record repeats its own letter, so bytes that slipped into a neighbour would be seen.
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      // Enciphered whole: the text is padded to whole blocks with zero
      // bytes, which end it.
      std::string text(c.lengths[i], static_cast<char>('a' + i % 26));
      // Padded to blocks of 8, a text of 65535 bytes would need 65536, one more than a two-byte
      // length can hold. The largest multiple of 8 that fits is 8 × 8191 = 65528.
      if (text.size() > 65528) text.resize(65528);
      pieces.push_back(Text(text));
      expected.push_back(text);
    }
    MemoryPlatform memory;
    WriteFile(memory, kPath, false, pieces);
    // In the last case the tail announces 65535 bytes and only 5 follow. The read must fail, yet
    // the record before it has already been handed over and is still expected.
    memory.PutFile(kPath, *memory.GetFile(kPath) + c.tail);
    ReadSizePlatform sizes(memory);
    DefinitionsReader reader(sizes);
    ASSERT_TRUE(reader.SetKey(keys::kLoadKey));
    Lines texts;
    DefinitionsHandlers slots;
    // Makes a string of the view at once, because the view need not stay valid after the call.
    slots.on_text = [&texts](int32_t, int32_t, std::string_view text) {
      texts.emplace_back(text);
    };
    reader.SetHandlers(slots);
    EXPECT_EQ(reader.Read(kPath, false), c.read) << c.name;
    EXPECT_EQ(texts, expected) << c.name;
    EXPECT_LE(sizes.Largest(), DefinitionsReader::kChunkSize) << c.name;
  }
}

// --- the building blocks --------------------------------------------------------

TEST(DefinitionsBulkLoad, OneStepRecordEqualsTheRecordOfItsSetters) {
  struct Case {
    const char* name;
    int32_t type;
    int32_t id;
    std::string key_text;
    std::vector<int32_t> ids;
  };
  // The unordered ids with repeats and a negative number must end up as AddThreatId would leave
  // them, and -1 has to be kept as the record's own id.
  const std::vector<Case> cases = {
      {"a digest entry", 2, 7, std::string(kA), {7}},
      {"no identifiers", 2, -1, std::string(kB), {}},
      {"identifiers out of order with repeats", 2, 9, "K", {9, 3, 9, -4, 3, 100}},
      {"an empty key text", 9, 1, "", {1, 2}},
      {"a long key text", 2, 3, std::string(5000, 'k'), {3}},
  };
  for (const Case& c : cases) {
    ItemRecord expected;
    expected.SetType(c.type);
    expected.SetId(c.id);
    expected.SetKeyText(c.key_text);
    for (int32_t id : c.ids) expected.AddThreatId(id);
    const ItemRecord built(c.type, c.id, c.key_text, c.ids);
    EXPECT_EQ(built.Type(), expected.Type()) << c.name;
    EXPECT_EQ(built.Id(), expected.Id()) << c.name;
    EXPECT_EQ(built.KeyText(), expected.KeyText()) << c.name;
    EXPECT_EQ(built.ThreatIdText(), expected.ThreatIdText()) << c.name;
    // Texts that were not given must be unset, not empty.
    EXPECT_EQ(built.Name(), std::nullopt) << c.name;
    EXPECT_EQ(built.Location(), std::nullopt) << c.name;
    EXPECT_EQ(built.DataText(), std::nullopt) << c.name;
    EXPECT_EQ(built.QuarantinePath(), std::nullopt) << c.name;
    EXPECT_TRUE(built.Sizes().empty()) << c.name;
    EXPECT_EQ(built.DigestState(), expected.DigestState()) << c.name;
    EXPECT_EQ(built.ObjectKind(), expected.ObjectKind()) << c.name;
  }
}

// The same text goes into name and key text, so a list rule that reads either of them meets the
// same value.
ItemRecord Named(int32_t type, int32_t id, std::string_view name) {
  ItemRecord record;
  record.SetType(type);
  record.SetId(id);
  record.SetName(name);
  record.SetKeyText(name);
  return record;
}

TEST(DefinitionsBulkLoad, MovingAddFollowsTheRulesOfTheCopyingAdd) {
  struct Case {
    const char* name;
    std::vector<ItemRecord> records;
  };
  // Each group of records has one type, because the type decides how a list orders its records,
  // gives out ids and treats repeats. The copying Add sets the expected result, so nothing about
  // these rules is written down here.
  std::vector<Case> cases;
  cases.push_back({"type 2 in key order", {Named(2, 1, "a"), Named(2, 2, "b"), Named(2, 3, "c")}});
  cases.push_back({"type 2 out of order with a repeat",
                   {Named(2, 1, "b"), Named(2, 2, "a"), Named(2, 3, "b"), Named(2, 4, "c")}});
  cases.push_back({"type 0 fresh ids", {Named(0, 50, "x"), Named(0, 7, "y"), Named(0, 1, "z")}});
  cases.push_back({"type 5 fresh ids and a refused name",
                   {Named(5, 0, "m"), Named(5, 0, "n"), Named(5, 0, "m"), Named(5, 0, "a")}});
  cases.push_back({"type 3 equal names kept",
                   {Named(3, 1, "dup"), Named(3, 2, "dup"), Named(3, 3, "dup"), Named(3, 4, "a")}});
  cases.push_back({"type 8 equal rules after the last",
                   {Named(8, 1, "r"), Named(8, 2, "r"), Named(8, 3, "s"), Named(8, 4, "s")}});
  for (const Case& c : cases) {
    ItemList copied;
    ItemList moved;
    for (const ItemRecord& record : c.records) {
      const bool copy_added = copied.Add(record);
      // The move needs a record of its own; the original stays whole for the comparison below.
      ItemRecord taken(record);
      const bool move_added = moved.Add(std::move(taken));
      EXPECT_EQ(move_added, copy_added) << c.name;
      // Reading taken after the move is meaningful only because a refused Add must not have taken
      // anything from it.
      if (!move_added) {
        // A refused record is left as it was.
        EXPECT_EQ(taken.Name(), record.Name()) << c.name;
        EXPECT_EQ(taken.Id(), record.Id()) << c.name;
      }
      // Compared after each record, so the first add that differs is the one reported. Both walks
      // move on together, and the next add starts from the same position in both lists.
      EXPECT_EQ(Snapshot(moved), Snapshot(copied)) << c.name;
      // Snapshot moved both walks on by one; the lists are compared whole.
    }
  }
}

}  // namespace
}  // namespace vellum

// DefinitionsWriter: the bytes it writes (header, section order, markers,
// the binary sections' plain prefix and digest words, the end markers), the
// records it leaves out, delta files with "+" and "-" records, and its
// failures. Files are taken apart here record by record with our own cipher
// and read back with our own reader.
#include "definitions/definitions_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/blowfish.h"
#include "definitions/definitions_reader.h"
#include "definitions/section_codes.h"
#include "platform/testing/fault_platform.h"
#include "platform/testing/memory_platform.h"
#include "vellum/build_keys.h"

namespace vellum {
namespace {

using platform::testing::FaultKind;
using platform::testing::FaultPlatform;
using platform::testing::MemoryPlatform;
using Lines = std::vector<std::string>;

constexpr char kPath[] = "Vod.DAT";

// Takes ints so that values from 0x80 up can stand in the braces without a narrowing error, and
// appends byte by byte so that a zero byte stays in the string instead of ending it.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// A source slot over a fixed list of entries.
template <typename Entry>
std::function<bool(Entry*)> Yield(std::vector<Entry> entries) {
  // The position is shared, not copied: every copy of the returned function, such as the one
  // inside a DefinitionsSources passed to a writer, moves the same counter. A list that has run
  // out therefore stays empty, and a second Write needs freshly built sources to yield records
  // again.
  auto next = std::make_shared<size_t>(0);
  return [entries, next](Entry* entry) {
    if (*next >= entries.size()) return false;
    *entry = entries[(*next)++];
    return true;
  };
}

// A source slot over fixed lists of entries, one per section.
template <typename Entry>
std::function<bool(int32_t, Entry*)> YieldBySection(
    std::map<int32_t, std::vector<Entry>> entries) {
  // Each section has a position of its own, so the order in which sections are asked for does not
  // matter. As in Yield, copies of the function share these positions.
  auto next = std::make_shared<std::map<int32_t, size_t>>();
  return [entries, next](int32_t section, Entry* entry) {
    const auto found = entries.find(section);
    // operator[] creates the position as 0 on the first request for a section; the reference lets
    // the increment below reach the map itself.
    size_t& at = (*next)[section];
    // A section without a list ends at once. One slot serves several sections, so a test that
    // fills only one of them still gets the others, written as markers with nothing between.
    if (found == entries.end() || at >= found->second.size()) return false;
    *entry = found->second[at++];
    return true;
  };
}

// Fills just the two slots that Write insists on. Any further slot that a test sets adds its
// sections to the file.
DefinitionsSources HeaderAndSpywareInfo(std::vector<SpywareInfoEntry> spyware = {}) {
  DefinitionsSources sources;
  // The header slot is asked by number: 1 gives the version text, anything else the date text. It
  // has no position, so unlike the entry lists it can be asked again in a later Write.
  sources.header = [](int32_t which) {
    return std::string(which == 1 ? "2005.01.0123" : "Mar 2005");
  };
  sources.next_spyware_info = Yield(std::move(spyware));
  return sources;
}

// One record of a file as written: its bytes after the length, and its
// plain bytes (deciphered as the writer enciphered them).
struct WrittenRecord {
  // The exact bytes in the file, used to check which part was left unenciphered and how long the
  // padded record is.
  std::string stored;
  // Still has the zero bytes that filled the last cipher block, so compare it through Text()
  // unless the body is binary, where a zero may be data.
  std::string plain;
};

// Takes a whole file apart: three header records with 1-byte lengths, then
// 2-byte lengths; inside a binary section the first K + 2 bytes are plain.
std::vector<WrittenRecord> TakeApart(const std::string& bytes, bool delta) {
  // The walk needs no list of sections: it follows the markers as it meets them, and the binary
  // flag set by one record decides how the next is deciphered. It stops quietly at the end of the
  // bytes, so the callers check the number of records or their contents.
  BlowfishCipher cipher;
  cipher.SetKey(keys::kLoadKey);
  // The plain prefix is the 2-byte id, preceded in a delta file by the operation byte: 2 bytes in
  // a full file, 3 in a delta file.
  const size_t plain_part = (delta ? 1 : 0) + 2;
  std::vector<WrittenRecord> records;
  bool binary = false;
  size_t at = 0;
  while (at < bytes.size()) {
    // The width depends on how many records were already taken: records 0 to 2 are the header, all
    // later ones have 2-byte lengths.
    const size_t width = records.size() < 3 ? 1 : 2;
    if (at + width > bytes.size()) break;
    // The cast to uint8_t matters where char is signed: a length byte such as 0xF8 would otherwise
    // become a huge size_t.
    size_t length = static_cast<uint8_t>(bytes[at]);
    if (width == 2) length |= size_t{static_cast<uint8_t>(bytes[at + 1])} << 8;
    at += width;
    WrittenRecord record;
    record.stored = bytes.substr(at, length);
    at += length;
    record.plain = record.stored;
    // A record shorter than the prefix is all plain, so the skip is capped at its length and
    // nothing is left to decipher.
    const size_t skip = binary ? std::min(plain_part, length) : 0;
    cipher.DecipherBuffer(record.plain.data() + skip, record.plain.data() + skip,
                          length - skip);
    // In a binary section the marker text starts only after the prefix: "aa~~[End]" has to be
    // compared as "~~[End]". The prefix is cut by count, so a binary record must hold at least
    // that many bytes, or substr throws.
    const std::string text = record.plain.substr(binary ? plain_part : 0);
    const std::string marker = text.substr(0, text.find('\0'));
    // The flag changes only after the record itself has been deciphered. The opening marker is
    // thus handled as enciphered from its first byte, while the end marker of a binary section is
    // still handled with its plain prefix.
    if (IsBinarySection(SectionCodeOf(marker))) binary = true;
    if (marker == "~~[End]") binary = false;
    records.push_back(record);
  }
  return records;
}

// Cuts at the first zero byte, which drops the block padding; without a zero, find gives npos and
// the whole string is returned.
std::string Text(const std::string& plain) { return plain.substr(0, plain.find('\0')); }

// The marker records of a file, as texts ("aa~~[End]" whole).
Lines Markers(const std::vector<WrittenRecord>& records) {
  // Starts at record 3, after the header, and looks for "~~[" at any position because the end
  // marker of a binary section has its prefix in front. A body record containing "~~[" would be
  // listed too, so the callers use sources without such records.
  Lines markers;
  for (size_t i = 3; i < records.size(); ++i) {
    const std::string text = Text(records[i].plain);
    if (text.find("~~[") != std::string::npos) markers.push_back(text);
  }
  return markers;
}

// The body records of a file as the reader reports them.
Lines ReadBack(MemoryPlatform& platform) {
  // The checks in here are EXPECT, not ASSERT, because ASSERT needs a function returning void.
  // After a failed read the lines collected so far are still returned and show up in the caller's
  // comparison.
  DefinitionsReader reader(platform);
  EXPECT_TRUE(reader.SetKey(keys::kLoadKey));
  // Lines are added in the order of the reader's calls, so comparing the whole list checks the
  // order of the records as well as their contents. The number after the section is the operation:
  // 0 in a full file, 43 ('+') or 45 ('-') in a delta file.
  Lines lines;
  DefinitionsHandlers handlers;
  handlers.on_spyware_info = [&lines](int32_t op, int32_t id, std::string_view name,
                                      std::string_view data, int32_t code,
                                      std::string_view info) {
    // The order differs from the parameters: name, code and info come first, and the data text is
    // last.
    lines.push_back("spyware " + std::to_string(op) + " " + std::to_string(id) + " " +
                    std::string(name) + "|" + std::to_string(code) + "|" +
                    std::string(info) + "|" + std::string(data));
  };
  handlers.on_id_text = [&lines](int32_t section, int32_t op, int32_t id,
                                 std::string_view text) {
    lines.push_back(std::to_string(section) + " " + std::to_string(op) + " " +
                    std::to_string(id) + " " + std::string(text));
  };
  handlers.on_small_id_text = [&lines](int32_t section, int32_t op, uint8_t id,
                                       std::string_view text) {
    lines.push_back(std::to_string(section) + " " + std::to_string(op) + " " +
                    std::to_string(id) + " " + std::string(text));
  };
  handlers.on_text = [&lines](int32_t section, int32_t op, std::string_view text) {
    lines.push_back(std::to_string(section) + " " + std::to_string(op) + " " +
                    std::string(text));
  };
  handlers.on_inclusion = [&lines](int32_t op, int32_t id, std::string_view name,
                                   std::string_view sizes, std::string_view folder) {
    lines.push_back("9 " + std::to_string(op) + " " + std::to_string(id) + " " +
                    std::string(name) + "|" + std::string(sizes) + "|" + std::string(folder));
  };
  handlers.on_registry = [&lines](int32_t op, int32_t id, uint32_t root,
                                  std::string_view key, std::string_view value) {
    // The root is printed as its distance from kRootBase, so kRootBase + 2 appears as "2".
    lines.push_back("11 " + std::to_string(op) + " " + std::to_string(id) + " " +
                    std::to_string(root - kRootBase) + "|" + std::string(key) + "|" +
                    std::string(value));
  };
  handlers.on_root_text = [&lines](int32_t op, uint32_t root, std::string_view text) {
    lines.push_back("5 " + std::to_string(op) + " " + std::to_string(root - kRootBase) +
                    "|" + std::string(text));
  };
  reader.SetHandlers(handlers);
  EXPECT_TRUE(reader.Read(kPath, false));
  return lines;
}

// Checks the byte order in the file itself. A round trip alone would also pass if writer and
// reader shared the same wrong order.
TEST(DefinitionsWriter, DigestTextIsStoredAsLittleEndianWords) {
  MemoryPlatform platform;
  DefinitionsWriter writer(platform);
  ASSERT_TRUE(writer.SetKey(keys::kLoadKey));
  DefinitionsSources sources = HeaderAndSpywareInfo();
  sources.next_id_text = YieldBySection<IdTextEntry>(
      {{kSectionMd5, {{0x0107, "D41D8CD98F00B204E9800998ECF8427E"}}}});
  writer.SetSources(sources);
  ASSERT_TRUE(writer.Write(kPath, false));

  const auto records = TakeApart(*platform.GetFile(kPath), false);
  // Holds the index of the record after the marker. 0 means not found, which cannot be a real
  // result because the marker's own index is at least 0 and 1 is added.
  size_t md5 = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    if (Text(records[i].plain) == "~~[MD5]") md5 = i + 1;
  }
  ASSERT_GT(md5, 0u);
  // The id plain, then the four words enciphered as two blocks.
  ASSERT_EQ(records[md5].stored.size(), 18u);
  // The id 0x0107 is stored low byte first. With the 16 digest bytes behind it the record has 18
  // bytes.
  EXPECT_EQ(records[md5].stored.substr(0, 2), Bytes({0x07, 0x01}));
  // Each group of eight hex digits is one word, written low byte first: D41D8CD9 becomes D9 8C 1D
  // D4, and the last group ECF8427E becomes 7E 42 F8 EC.
  EXPECT_EQ(records[md5].plain.substr(2),
            Bytes({0xD9, 0x8C, 0x1D, 0xD4, 0x04, 0xB2, 0x00, 0x8F, 0x98, 0x09, 0x80,
                   0xE9, 0x7E, 0x42, 0xF8, 0xEC}));
  EXPECT_NE(records[md5].stored.substr(2), records[md5].plain.substr(2));
  // The record directly after the digest is the end marker; its first two bytes are the plain
  // prefix and are skipped here.
  EXPECT_EQ(Text(records[md5 + 1].plain.substr(2)), "~~[End]");
}

// The digests include words that are all zero, all ones, or have only the top or the lowest bit
// set, and one whose bytes differ within each word, so that lost zeros, sign errors and swapped
// bytes would show.
TEST(DefinitionsWriter, EveryDigestTextSurvivesTheRoundTrip) {
  const char* const digests[] = {
      "D41D8CD98F00B204E9800998ECF8427E", "900150983CD24FB0D6963F7D28E17F72",
      "00000000000000000000000000000000", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
      "0123456789ABCDEFFEDCBA9876543210", "80000000000000010000000100000080",
  };
  for (bool delta : {false, true}) {
    for (const char* digest : digests) {
      MemoryPlatform platform;
      DefinitionsWriter writer(platform);
      ASSERT_TRUE(writer.SetKey(keys::kLoadKey));
      DefinitionsSources sources = HeaderAndSpywareInfo();
      sources.next_id_text = YieldBySection<IdTextEntry>(
          {{kSectionMd5, {{7, digest}}}, {kSectionDoNotUnregister, {{8, digest}}}});
      writer.SetSources(sources);
      ASSERT_TRUE(writer.Write(kPath, delta));
      const std::string op = delta ? " 43 " : " 0 ";
      // Section 7 comes back before section 10 although the map above names MD5 first: the
      // writer's section order decides, not the order of the source.
      EXPECT_EQ(ReadBack(platform), (Lines{"7" + op + "8 " + digest, "10" + op + "7 " + digest}))
          << digest << (delta ? " in a delta file" : " in a full file");
    }
  }
}

// Every slot is present but yields nothing, so the writer produces each section as a bare pair of
// markers. That gives the tests a file with the full layout and no records.
DefinitionsSources EverySlot() {
  DefinitionsSources sources = HeaderAndSpywareInfo();
  sources.next_id_text = YieldBySection<IdTextEntry>({});
  sources.next_small_id_text = YieldBySection<SmallIdTextEntry>({});
  sources.next_root_text = Yield<RootTextEntry>({});
  sources.next_text = YieldBySection<std::string>({});
  sources.next_inclusion = Yield<InclusionEntry>({});
  sources.next_registry = Yield<RegistryEntry>({});
  return sources;
}

// SpywareInfo stands first, outside the sorted order. The rest compare as raw bytes: CLSIDKey
// precedes CLSID because 'K' (0x4B) is below ']' (0x5D), and both precede Categories because 'L'
// (0x4C) is below 'a' (0x61).
TEST(DefinitionsWriter, SectionsFollowTheByteOrderOfTheirMarkers) {
  for (bool delta : {false, true}) {
    MemoryPlatform platform;
    DefinitionsWriter writer(platform);
    ASSERT_TRUE(writer.SetKey(keys::kLoadKey));
    writer.SetSources(EverySlot());
    ASSERT_TRUE(writer.Write(kPath, delta));
    const auto records = TakeApart(*platform.GetFile(kPath), delta);
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(Text(records[0].plain), "Ver=2005.01.0123");
    EXPECT_EQ(Text(records[1].plain), "Date=Mar 2005");
    EXPECT_EQ(Text(records[2].plain), delta ? "DELTA" : "VOD");
    // The end marker of a binary section is filled in front with one 'a' per prefix byte:
    // "aa~~[End]" in a full file, "aaa~~[End]" in a delta file.
    const std::string binary_end = std::string(delta ? 3 : 2, 'a') + "~~[End]";
    EXPECT_EQ(Markers(records),
              (Lines{"~~[SpywareInfo]", "~~[End]", "~~[ActiveX]", "~~[End]",
                     "~~[AddRemove]", "~~[End]", "~~[CLSIDKey]", "~~[End]",
                     "~~[CLSID]", "~~[End]", "~~[Categories]", "~~[End]",
                     "~~[Cookies]", "~~[End]", "~~[DoNotUnregister]", binary_end,
                     "~~[Extensions]", "~~[End]", "~~[Inclusions]", "~~[End]",
                     "~~[MD5]", binary_end, "~~[Registry]", "~~[End]",
                     "~~[RestrictedIPs]", "~~[End]", "~~[RestrictedZones]", "~~[End]",
                     "~~[Startup]", "~~[End]", "~~[Threats]", "~~[End]"}))
        << (delta ? "delta file" : "full file");
  }
}

TEST(DefinitionsWriter, BinaryEndMarkerKeepsItsPrefixPlain) {
  for (bool delta : {false, true}) {
    MemoryPlatform platform;
    DefinitionsWriter writer(platform);
    ASSERT_TRUE(writer.SetKey(keys::kLoadKey));
    writer.SetSources(EverySlot());
    ASSERT_TRUE(writer.Write(kPath, delta));
    const auto records = TakeApart(*platform.GetFile(kPath), delta);
    const size_t plain = delta ? 3 : 2;
    int seen = 0;
    for (const WrittenRecord& record : records) {
      // The 'a' in the search text picks out the binary end markers whatever their prefix length;
      // an ordinary end marker has nothing before its "~~[".
      if (Text(record.plain).find("a~~[End]") == std::string::npos) continue;
      ++seen;
      // The marker's 7 characters are padded to one 8-byte block, and the prefix is not part of
      // it: 10 bytes in a full file, 11 in a delta file.
      EXPECT_EQ(record.stored.size(), plain + 8) << (delta ? "delta" : "full");
      EXPECT_EQ(record.stored.substr(0, plain), std::string(plain, 'a'));
      EXPECT_NE(record.stored.substr(plain, 7), "~~[End]");
    }
    // The two binary sections, DoNotUnregister and MD5, each end with one.
    EXPECT_EQ(seen, 2) << (delta ? "delta" : "full");
  }
}

TEST(DefinitionsWriter, WritesASectionOnlyWhenItsSourceIsPresent) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*set)(DefinitionsSources*);
    Lines markers;
  };
  // Presence of the function is what counts, not whether it yields anything: an empty list still
  // gives its markers. One slot can open several sections, as the small id texts do for Categories
  // and Threats.
  const Case cases[] = {
      {"header and SpywareInfo only", [](DefinitionsSources*) {}, {}},
      {"root texts", [](DefinitionsSources* s) { s->next_root_text = Yield<RootTextEntry>({}); },
       {"~~[CLSIDKey]", "~~[End]"}},
      {"small id texts",
       [](DefinitionsSources* s) { s->next_small_id_text = YieldBySection<SmallIdTextEntry>({}); },
       {"~~[Categories]", "~~[End]", "~~[Threats]", "~~[End]"}},
      {"texts", [](DefinitionsSources* s) { s->next_text = YieldBySection<std::string>({}); },
       {"~~[Extensions]", "~~[End]", "~~[RestrictedIPs]", "~~[End]", "~~[RestrictedZones]",
        "~~[End]"}},
      {"inclusions", [](DefinitionsSources* s) { s->next_inclusion = Yield<InclusionEntry>({}); },
       {"~~[Inclusions]", "~~[End]"}},
      {"registry", [](DefinitionsSources* s) { s->next_registry = Yield<RegistryEntry>({}); },
       {"~~[Registry]", "~~[End]"}},
  };
  for (const Case& c : cases) {
    MemoryPlatform platform;
    DefinitionsWriter writer(platform);
    ASSERT_TRUE(writer.SetKey(keys::kLoadKey));
    DefinitionsSources sources = HeaderAndSpywareInfo();
    c.set(&sources);
    writer.SetSources(sources);
    ASSERT_TRUE(writer.Write(kPath, false)) << c.name;
    Lines expected{"~~[SpywareInfo]", "~~[End]"};
    expected.insert(expected.end(), c.markers.begin(), c.markers.end());
    EXPECT_EQ(Markers(TakeApart(*platform.GetFile(kPath), false)), expected) << c.name;
  }
}

// Each id section gets one entry with id 0 followed by one with id 5, so the test also shows that
// the zero entry is skipped and does not end the section. In the expected lines section 4 (CLSID)
// precedes 3 (Categories), since the file follows the marker order and not the section codes.
TEST(DefinitionsWriter, LeavesOutIdZeroInTheSectionsWithADefinitionId) {
  MemoryPlatform platform;
  DefinitionsWriter writer(platform);
  ASSERT_TRUE(writer.SetKey(keys::kLoadKey));
  const std::string digest = "D41D8CD98F00B204E9800998ECF8427E";
  DefinitionsSources sources = HeaderAndSpywareInfo({{0, "Zero", "d", 1, "i"}});
  std::map<int32_t, std::vector<IdTextEntry>> id_texts;
  for (int32_t section : {kSectionActiveX, kSectionAddRemove, kSectionClsid, kSectionCookies,
                          kSectionStartup}) {
    id_texts[section] = {{0, "zero"}, {5, "five"}};
  }
  // These two sections store digests as binary words, so their entries need a digest text where
  // the others use a plain word.
  id_texts[kSectionDoNotUnregister] = {{0, digest}, {5, digest}};
  id_texts[kSectionMd5] = {{0, digest}, {5, digest}};
  sources.next_id_text = YieldBySection(id_texts);
  sources.next_inclusion = Yield<InclusionEntry>({{0, "ZERO", "", ""}, {5, "FIVE", "1", "F"}});
  sources.next_registry = Yield<RegistryEntry>({{0, kRootBase + 2, "K0", "V"},
                                                {5, kRootBase + 2, "K5", "V"}});
  sources.next_small_id_text = YieldBySection<SmallIdTextEntry>(
      {{kSectionCategories, {{0, "zero category"}}}});
  writer.SetSources(sources);
  ASSERT_TRUE(writer.Write(kPath, false));
  // SpywareInfo and the 1-byte ids carry no definition id: 0 is written.
  EXPECT_EQ(ReadBack(platform),
            (Lines{"spyware 0 0 Zero|1|i|d", "1 0 5 five", "2 0 5 five", "4 0 5 five",
                   "3 0 0 zero category", "6 0 5 five", "7 0 5 " + digest,
                   "9 0 5 FIVE|1|F", "10 0 5 " + digest, "11 0 5 2|K5|V",
                   "14 0 5 five"}));
}

// Covers the edge values of each shape: empty texts, a negative code, an empty extension that is
// kept as a record of its own, and 255 as the largest 1-byte id.
TEST(DefinitionsWriter, RecordsOfEveryShapeAreReadBackAsWritten) {
  MemoryPlatform platform;
  DefinitionsWriter writer(platform);
  ASSERT_TRUE(writer.SetKey(keys::kLoadKey));
  DefinitionsSources sources = HeaderAndSpywareInfo(
      {{17, "Foo", "data text", 300, "info text"}, {18, "", "", -4, ""}});
  sources.next_root_text = Yield<RootTextEntry>({{kRootBase + 1, "Software\\Classes\\"}});
  sources.next_text = YieldBySection<std::string>(
      {{kSectionExtensions, {"exe", ""}},
       {kSectionRestrictedIps, {"010.000.000.001", "10.0.0.1", "255.1.20.100"}},
       {kSectionRestrictedZones, {"ads.example"}}});
  sources.next_small_id_text = YieldBySection<SmallIdTextEntry>(
      {{kSectionThreats, {{1, "Adware"}, {255, "Other"}}}});
  writer.SetSources(sources);
  ASSERT_TRUE(writer.Write(kPath, false));
  EXPECT_EQ(ReadBack(platform),
            (Lines{"spyware 0 17 Foo|300|info text|data text", "spyware 0 18 |-4||",
                   "5 0 1|Software\\Classes\\", "8 0 exe", "8 0 ", "12 0 010.000.000.001",
                   "12 0 010.000.000.001", "12 0 255.001.020.100", "13 0 ads.example",
                   "15 0 1 Adware", "15 0 255 Other"}));
}

TEST(DefinitionsWriter, LeavesOutRecordsThatWouldReadAsMarkers) {
  // "~~[E" and "nd]" with a zero byte: the first two digest words of a
  // record that would read as "~~[End]" after its id, in a full file and in
  // a delta file alike. The operation byte keeps other delta records apart.
  const std::string end_digest = "455B7E7E005D646E0000000000000001";
  // The digest is completed to 32 digits by the "1" added where it is used. Its first two words,
  // low byte first, spell "~~[M" and "D5]" with a zero byte, so after the id it reads "~~[MD5]".
  // It is expected back in both kinds of file: inside a binary section only the text of the end
  // marker makes a record unwritable.
  const std::string marker_like = "4D5B7E7E005D3544000000000000000";
  struct Case {
    bool delta;
    Lines expected;
  };
  // The id 32382 is 0x7E7E, the two bytes "~~". Ids 5 and 7 and "exe" stand beside the dropped
  // records to show that only those are left out and that the section goes on after them.
  const Case cases[] = {
      {false, {"spyware 0 5 ok|0||", "8 0 exe", "10 0 7 " + marker_like + "1"}},
      {true,
       {"spyware 43 32382 [x|0||", "spyware 43 5 ok|0||", "8 43 ~~[Bogus]", "8 43 exe",
        "10 43 7 " + marker_like + "1"}},
  };
  for (const Case& c : cases) {
    MemoryPlatform platform;
    DefinitionsWriter writer(platform);
    ASSERT_TRUE(writer.SetKey(keys::kLoadKey));
    // Id 0x7E7E followed by "[x" starts with "~~[".
    DefinitionsSources sources =
        HeaderAndSpywareInfo({{0x7E7E, "[x", "", 0, ""}, {5, "ok", "", 0, ""}});
    sources.next_text =
        YieldBySection<std::string>({{kSectionExtensions, {"~~[Bogus]", "exe"}}});
    sources.next_id_text = YieldBySection<IdTextEntry>(
        {{kSectionMd5, {{6, end_digest}, {7, marker_like + "1"}}}});
    writer.SetSources(sources);
    ASSERT_TRUE(writer.Write(kPath, c.delta));
    EXPECT_EQ(ReadBack(platform), c.expected) << (c.delta ? "delta file" : "full file");
  }
}

TEST(DefinitionsWriter, DeltaFileCarriesAdditionsAndRemovals) {
  MemoryPlatform platform;
  DefinitionsWriter writer(platform);
  ASSERT_TRUE(writer.SetKey(keys::kLoadKey));
  // Sources can be read through only once, so they are built anew for each Write; otherwise the
  // second file would be empty whatever the writer did.
  const auto set_sources = [&writer] {
    DefinitionsSources additions = HeaderAndSpywareInfo({{17, "Added", "", 0, ""}});
    additions.next_text = YieldBySection<std::string>({{kSectionExtensions, {"exe"}}});
    // The removals need no header source, as the header comes from the additions. Their registry
    // slot has no counterpart there, and its section must still be written.
    DefinitionsSources removals;
    removals.next_spyware_info = Yield<SpywareInfoEntry>({{18, "Removed", "", 0, ""}});
    removals.next_text = YieldBySection<std::string>({{kSectionExtensions, {"dll"}}});
    removals.next_registry = Yield<RegistryEntry>({{9, kRootBase + 2, "K", "V"}});
    writer.SetSources(additions);
    writer.SetRemovalSources(removals);
  };
  set_sources();
  ASSERT_TRUE(writer.Write(kPath, true));
  // Within a section the additions come before the removals.
  EXPECT_EQ(ReadBack(platform),
            (Lines{"spyware 43 17 Added|0||", "spyware 45 18 Removed|0||", "8 43 exe",
                   "8 45 dll", "11 45 9 2|K|V"}));
  const auto records = TakeApart(*platform.GetFile(kPath), true);
  // Records 0 to 2 are the header and 3 is the SpywareInfo marker, so 4 is the added record and 5
  // the removed one. In a section that is not binary the operation is the first enciphered byte.
  EXPECT_EQ(records[4].plain[0], '+');
  EXPECT_EQ(records[5].plain[0], '-');

  // A full file has no operations and ignores the removals.
  set_sources();
  ASSERT_TRUE(writer.Write(kPath, false));
  EXPECT_EQ(ReadBack(platform), (Lines{"spyware 0 17 Added|0||", "8 0 exe"}));
}

// Each case lacks exactly one thing that Write needs, with the other two in place, so that a
// refusal can only come from the missing one.
TEST(DefinitionsWriter, RefusesWithoutKeyHeaderOrSpywareInfoSource) {
  struct Case {
    const char* name;
    bool keyed;
    void (*change)(DefinitionsSources*);
  };
  const Case cases[] = {
      {"no key", false, [](DefinitionsSources*) {}},
      {"no header source", true, [](DefinitionsSources* s) { s->header = nullptr; }},
      {"no SpywareInfo source", true,
       [](DefinitionsSources* s) { s->next_spyware_info = nullptr; }},
  };
  for (const Case& c : cases) {
    MemoryPlatform platform;
    DefinitionsWriter writer(platform);
    if (c.keyed) {
      ASSERT_TRUE(writer.SetKey(keys::kLoadKey));
    }
    DefinitionsSources sources = HeaderAndSpywareInfo();
    c.change(&sources);
    writer.SetSources(sources);
    EXPECT_FALSE(writer.Write(kPath, false)) << c.name;
    // The refusal has to come before the file is opened: opening it for writing first would leave
    // an empty file behind, or empty an existing one.
    EXPECT_FALSE(platform.Exists(kPath)) << c.name;
  }
}

// The enciphered part is padded to whole 8-byte blocks, and the padded length must fit the length
// field. 248 is 31 blocks and fits one byte, but 249 pads to 256, over 255. Likewise 65528 fits
// two bytes and 65529 pads to 65536, over 65535.
TEST(DefinitionsWriter, RecordsMustFitTheirLengthWidth) {
  struct Case {
    const char* name;
    size_t width;
    bool delta;
    // In a binary record the plain prefix is counted outside the blocks: 2 + 65528 gives 65530 and
    // fits, while 2 + 65529 pads to 2 + 65536.
    bool binary;
    size_t length;
    bool written;
    size_t stored;  // the length field
  };
  const Case cases[] = {
      {"header record of 248 bytes", 1, false, false, 248, true, 248},
      {"header record of 249 bytes", 1, false, false, 249, false, 0},
      {"body record of 65528 bytes", 2, false, false, 65528, true, 65528},
      {"body record of 65529 bytes", 2, false, false, 65529, false, 0},
      {"binary record of 2 + 65528 bytes", 2, false, true, 65530, true, 65530},
      {"binary record of 2 + 65529 bytes", 2, false, true, 65531, false, 0},
      {"binary delta record of 3 + 16 bytes", 2, true, true, 19, true, 19},
      {"binary record of 1 byte, all plain", 2, false, true, 1, true, 1},
      {"empty record", 2, false, false, 0, true, 0},
  };
  for (const Case& c : cases) {
    MemoryPlatform platform;
    DefinitionsWriter writer(platform);
    ASSERT_TRUE(writer.SetKey(keys::kLoadKey));
    // Uses the writer's lower-level calls directly, so that the file holds this one record and
    // nothing else.
    ASSERT_TRUE(writer.Open(kPath, c.delta));
    writer.SetBinaryHandling(c.binary);
    const std::string plain(c.length, 'x');
    EXPECT_EQ(writer.WriteRecord(c.width, plain), c.written) << c.name;
    ASSERT_TRUE(writer.Close());
    const std::string file = *platform.GetFile(kPath);
    if (!c.written) {
      // A refused record must leave no byte behind, not even its length: a stray length would make
      // a reader misplace everything after it.
      EXPECT_EQ(file, "") << c.name;
      continue;
    }
    ASSERT_EQ(file.size(), c.width + c.stored) << c.name;
    size_t stored = static_cast<uint8_t>(file[0]);
    if (c.width == 2) stored |= size_t{static_cast<uint8_t>(file[1])} << 8;
    EXPECT_EQ(stored, c.stored) << c.name;
    // The prefix is limited by the record itself: the 1-byte binary record is compared in full,
    // and records that are not binary have no plain part to compare.
    const size_t plain_part = c.binary ? std::min(c.length, size_t{c.delta ? 3u : 2u}) : 0;
    EXPECT_EQ(file.substr(c.width, plain_part), plain.substr(0, plain_part)) << c.name;
  }
  MemoryPlatform platform;
  DefinitionsWriter writer(platform);
  ASSERT_TRUE(writer.SetKey(keys::kLoadKey));
  EXPECT_FALSE(writer.WriteRecord(2, "no file")) << "no file open";
}

// A record that is too long must fail the whole Write, not be skipped or cut: the first half tries
// it in the body, the second in the header.
TEST(DefinitionsWriter, WriteFailsWhenARecordDoesNotFit) {
  MemoryPlatform platform;
  DefinitionsWriter writer(platform);
  ASSERT_TRUE(writer.SetKey(keys::kLoadKey));
  DefinitionsSources sources = HeaderAndSpywareInfo();
  sources.next_text = YieldBySection<std::string>(
      {{kSectionRestrictedZones, {std::string(70000, 'z')}}});
  writer.SetSources(sources);
  EXPECT_FALSE(writer.Write(kPath, false)) << "zone text of 70000 bytes";
  // With "Ver=" in front the record has 254 bytes, which would fit a 1-byte length, but padding
  // makes it 256.
  sources.header = [](int32_t) { return std::string(250, 'v'); };
  // Removes the body text so that the header record is the only possible cause of the second
  // failure.
  sources.next_text = nullptr;
  writer.SetSources(sources);
  EXPECT_FALSE(writer.Write(kPath, false)) << "version text of 250 bytes";
}

TEST(DefinitionsWriter, WriteFailsWhenTheFileFails) {
  struct Case {
    const char* name;
    FaultKind kind;
    int nth;
  };
  // The last number says which call of that kind fails, counted from 1. A failing close must be
  // reported as well, because the caller may go on to replace a good file with this one.
  const Case cases[] = {
      {"open refused", FaultKind::kOpenWrite, 1},
      {"first write fails", FaultKind::kWrite, 1},
      {"a write in the body fails", FaultKind::kWrite, 6},
      {"close fails", FaultKind::kClose, 1},
  };
  for (const Case& c : cases) {
    MemoryPlatform memory;
    FaultPlatform faults(memory);
    DefinitionsWriter writer(faults);
    ASSERT_TRUE(writer.SetKey(keys::kLoadKey));
    writer.SetSources(EverySlot());
    faults.FailAt(c.kind, c.nth);
    EXPECT_FALSE(writer.Write(kPath, false)) << c.name;
    faults.Reset();
    // The same writer is used again after the failure, so a failed Write must not leave it in a
    // state, such as a file still open, that blocks the next one.
    writer.SetSources(EverySlot());
    EXPECT_TRUE(writer.Write(kPath, false)) << c.name << ", then without the fault";
  }
}

}  // namespace
}  // namespace vellum

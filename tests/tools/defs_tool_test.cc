// vellum-defs, the definitions tools: compile (every section, the escapes,
// the errors that name their line), dump (the source a file gives, and the
// byte-for-byte round trip of every file our writer makes), diff (the delta
// that the engine's merge turns from OLD into NEW, and the warnings for what
// no delta can change), info, and the built command itself.
#include <gtest/gtest.h>
#include <sys/wait.h>  // WEXITSTATUS, for the run of the built program

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "definitions/definition_tables.h"
#include "definitions/definitions_check.h"
#include "definitions/definitions_loader.h"
#include "definitions/definitions_reader.h"
#include "definitions/definitions_writer.h"
#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "definitions/table_sources.h"
#include "platform/testing/memory_platform.h"
#include "support/definitions_builder.h"
#include "tools/defs/defs_command.h"
#include "tools/defs/source_escapes.h"
#include "tools/defs/table_compare.h"
#include "tools/defs/table_file.h"
#include "vellum/build_keys.h"

namespace vellum::defs {
namespace {

using platform::testing::MemoryPlatform;
using Lines = std::vector<std::string>;

// Runs the vellum-defs command inside the test process over an in-memory platform and compares its
// exit code, output and messages as whole texts. Sources are compiled and read back through the
// engine's own reader, or files are made directly with the writer and must survive a dump and a
// second compile byte for byte. For diff, the engine's merge applies the delta and the merged
// tables are compared with NEW's. A file has to be put, compiled or written on a platform before a
// command there names it. The last test runs the built program on the real disk instead.
constexpr std::string_view kKey = keys::kLoadKey;
constexpr char kFullHeader[] =
    "version = 2026.01.0007\ndate = 21 Jan 2026\nkind = full\n";
// Version 0008 is the one after kFullHeader's 0007, the step the engine looks for in a delta. The
// compile test also recognises a delta case by the address of this array, so cases must hold the
// array itself and not a copy of its text.
constexpr char kDeltaHeader[] =
    "version = 2026.01.0008\ndate = 22 Jan 2026\nkind = delta\n";

// --- helpers -------------------------------------------------------------------

struct Outcome {
  // Holds -1 until RunDefsCommand's answer is stored in it.
  int exit = -1;
  std::string out;
  std::string err;
};

// The arguments start with the command word, without a program name. Output and errors go to
// separate streams, so a test can ask that a warning does not leak into a dumped source, or that a
// failed run printed nothing.
Outcome Command(MemoryPlatform& platform, const Lines& arguments) {
  std::ostringstream out;
  std::ostringstream err;
  Outcome run;
  run.exit = RunDefsCommand(arguments, platform, kKey, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// Compiles `source` (saved as `name`) into `output`; the compile must succeed,
// with the warnings `warnings` (standard error, whole).
std::string Compiled(MemoryPlatform& platform, const std::string& source,
                     const std::string& output, const std::string& name = "t.defs",
                     const std::string& warnings = "") {
  // Messages begin with the source's name, so expected warnings that say "t.defs:6" hold only for
  // the default `name`; a caller that passes another name gets that one in its messages.
  platform.PutFile(name, source);
  const Outcome run = Command(platform, {"compile", name, "-o", output});
  EXPECT_EQ(run.exit, kExitOk) << run.err;
  // Compared whole even when the caller gave no warnings: a source that draws an unexpected one
  // fails here, which is why the sources below name their threats and list an extension.
  EXPECT_EQ(run.err, warnings);
  // The checks above are EXPECTs because gtest's ASSERTs cannot be used in a function that returns
  // a value. After a failed compile the output may not exist, and the empty string stands in for
  // it.
  return platform.GetFile(output).value_or("");
}

// Every call the engine's reader makes for a file, one line each.
Lines ReaderCalls(MemoryPlatform& platform, const std::string& path) {
  // Filled by the handlers below, which hold it by reference. Read makes its calls before it
  // returns, so the list is complete when it is handed back.
  Lines calls;
  const auto section = [](int32_t code, int32_t operation) {
    // Takes the bare name out of a marker: "~~[MD5]" is 7 characters long, so substr(3, 3) drops
    // "~~[" and "]" and leaves "MD5". The operation is printed as a number: 0 in a full file, 43
    // for "+" and 45 for "-" in a delta.
    const std::string_view marker = MarkerText(code);
    return std::string(marker.substr(3, marker.size() - 4)) + " " +
           std::to_string(operation);
  };
  DefinitionsHandlers h;
  // As the expected lists show, the header texts come numbered: 1 is the version, 0 the date and 2
  // the kind, whose text is VOD for a full file and DELTA for a delta.
  h.on_header = [&](int32_t which, std::string_view value) {
    calls.push_back("header " + std::to_string(which) + " " + EscapeText(value));
  };
  // Texts go through EscapeText so that control bytes are readable and a bar inside a text cannot
  // be taken for a separator. The line names its fields because they are printed in another order
  // than the handler gets them, with the data text last.
  h.on_spyware_info = [&](int32_t op, int32_t id, std::string_view name,
                          std::string_view data, int32_t code, std::string_view info) {
    calls.push_back(section(kSectionSpywareInfo, op) + " " + std::to_string(id) +
                    " name=" + EscapeText(name) + " code=" + std::to_string(code) +
                    " info=" + EscapeText(info) + " data=" + EscapeText(data));
  };
  h.on_id_text = [&](int32_t code, int32_t op, int32_t id, std::string_view text) {
    calls.push_back(section(code, op) + " " + std::to_string(id) + " " +
                    EscapeText(text));
  };
  // The id is a uint8_t, which std::to_string promotes to int, so 255 prints as "255"; streamed
  // directly it would come out as a character.
  h.on_small_id_text = [&](int32_t code, int32_t op, uint8_t id, std::string_view text) {
    calls.push_back(section(code, op) + " " + std::to_string(id) + " " +
                    EscapeText(text));
  };
  // This handler gets no section code, so the CLSIDKey name is fixed here. The root is printed as
  // its distance from kRootBase: HKLM in a source gives root=2 and HKU gives root=3.
  h.on_root_text = [&](int32_t op, uint32_t root, std::string_view text) {
    calls.push_back(section(kSectionClsidKey, op) +
                    " root=" + std::to_string(root - kRootBase) + " " + EscapeText(text));
  };
  h.on_text = [&](int32_t code, int32_t op, std::string_view text) {
    calls.push_back(section(code, op) + " " + EscapeText(text));
  };
  h.on_inclusion = [&](int32_t op, int32_t id, std::string_view file,
                       std::string_view sizes, std::string_view folder) {
    calls.push_back(section(kSectionInclusions, op) + " " + std::to_string(id) + " " +
                    EscapeText(file) + " sizes=" + EscapeText(sizes) +
                    " folder=" + EscapeText(folder));
  };
  h.on_registry = [&](int32_t op, int32_t id, uint32_t root, std::string_view key,
                      std::string_view value) {
    calls.push_back(section(kSectionRegistry, op) + " " + std::to_string(id) +
                    " root=" + std::to_string(root - kRootBase) +
                    " key=" + EscapeText(key) + " value=" + EscapeText(value));
  };
  // The digest arrives as hexadecimal text and is printed as it comes, so the expected lines show
  // its upper case. When `any_size` is set the size is left out of the line and "*" stands for it.
  h.on_file_digest = [&](int32_t code, int32_t op, int32_t id, std::string_view digest,
                         bool any_size, uint32_t size) {
    calls.push_back(section(code, op) + " " + std::to_string(id) + " " +
                    std::string(digest) +
                    " size=" + (any_size ? std::string("*") : std::to_string(size)));
  };
  // The key and the handlers are set before Read, which calls them as it goes. If the read fails,
  // the calls made up to then are still returned, and the comparison in the test shows how far it
  // came.
  DefinitionsReader reader(platform);
  EXPECT_TRUE(reader.SetKey(kKey));
  reader.SetHandlers(h);
  EXPECT_TRUE(reader.Read(path, false)) << path;
  return calls;
}

// The last line gets its newline too, so the expected literals end in one.
std::string Joined(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Equal tables give an empty string, so tests compare with "" and a failure prints each table,
// position and pair of values that differ, with `a` before the slash and `b` after it.
std::string Differences(const DefinitionTables& a, const DefinitionTables& b) {
  std::string text;
  for (const TableDifference& d : CompareTables(a, b)) {
    text += d.table + " at " + std::to_string(d.position) + ": " + d.first + " / " +
            d.second + "\n";
  }
  return text;
}

// A source slot over a fixed list of entries.
template <typename Entry>
std::function<bool(Entry*)> Yield(std::vector<Entry> entries) {
  // A std::function may be copied, and the shared pointer makes the copies go on from one common
  // position instead of starting over. Such a source yields its entries once: after the last it
  // answers false from then on, so each write needs fresh sources.
  auto next = std::make_shared<size_t>(0);
  return [entries, next](Entry* entry) {
    if (*next >= entries.size()) return false;
    *entry = entries[(*next)++];
    return true;
  };
}

// A source slot over fixed lists of entries, one list per section.
template <typename Entry>
std::function<bool(int32_t, Entry*)> YieldBySection(
    std::map<int32_t, std::vector<Entry>> entries) {
  // One position per section, shared between copies as in Yield, so the lists can be asked for in
  // any order and a pause in one does not disturb another.
  auto next = std::make_shared<std::map<int32_t, size_t>>();
  return [entries, next](int32_t section, Entry* entry) {
    const auto found = entries.find(section);
    // The first question about a section creates its position as 0. A section that is not in the
    // map answers false at once; the test for end() comes first in the condition because `found`
    // may not be dereferenced otherwise.
    size_t& at = (*next)[section];
    if (found == entries.end() || at >= found->second.size()) return false;
    *entry = found->second[at++];
    return true;
  };
}

// --- compile ---------------------------------------------------------------------

TEST(DefsCompile, EverySectionReachesTheEngineReaderAsWritten) {
  struct Case {
    // Either kFullHeader or kDeltaHeader itself; the loop compares the pointer.
    const char* header;
    const char* section;
    // One record as it stands in a source, under the [section] line that the loop adds.
    std::string line;
    std::string call;  // what the engine's reader hands its handler
  };
  const Case cases[] = {
      {kFullHeader, "SpywareInfo", R"(12|Vellum.Test|3|\x01\x03|a data text)",
       R"(SpywareInfo 0 12 name=Vellum.Test code=3 info=\x01\x03 data=a data text)"},
      {kFullHeader, "SpywareInfo", "0||-5||",
       "SpywareInfo 0 0 name= code=-5 info= data="},
      {kFullHeader, "ActiveX", "12|Ctl.Name", "ActiveX 0 12 Ctl.Name"},
      {kFullHeader, "AddRemove", "65535|Bad Toolbar", "AddRemove 0 65535 Bad Toolbar"},
      {kFullHeader, "Categories", "5|Adware", "Categories 0 5 Adware"},
      {kFullHeader, "CLSID", "3|{0000-11}", "CLSID 0 3 {0000-11}"},
      {kFullHeader, "CLSIDKey", R"(HKLM|Software\\Classes\\CLSID\\)",
       R"(CLSIDKey 0 root=2 Software\\Classes\\CLSID\\)"},
      {kFullHeader, "CLSIDKey", R"(5|x\\)", R"(CLSIDKey 0 root=5 x\\)"},
      {kFullHeader, "Cookies", "5|tracker", "Cookies 0 5 tracker"},
      {kFullHeader, "DoNotUnregister", "14|900150983CD24FB0D6963F7D28E17F72",
       "DoNotUnregister 0 14 900150983CD24FB0D6963F7D28E17F72"},
      {kFullHeader, "Extensions", "EXE", "Extensions 0 EXE"},
      {kFullHeader, "Extensions", R"(\e)", "Extensions 0 "},
      {kFullHeader, "Inclusions", "12|EVIL.EXE|100*200|SYSTEM32",
       "Inclusions 0 12 EVIL.EXE sizes=100*200 folder=SYSTEM32"},
      {kFullHeader, "Inclusions", "12|EVIL.EXE||SYSTEM32",
       "Inclusions 0 12 EVIL.EXE sizes= folder=SYSTEM32"},
      {kFullHeader, "Inclusions", "12|EVIL.EXE|7|", "Inclusions 0 12 EVIL.EXE sizes=7 folder="},
      {kFullHeader, "MD5", "7|d41d8cd98f00b204e9800998ecf8427e",
       "MD5 0 7 D41D8CD98F00B204E9800998ECF8427E"},
      {kFullHeader, "FileMD5", "7|44d88612fea8a8f36de82e1278abb02f|*",
       "FileMD5 0 7 44D88612FEA8A8F36DE82E1278ABB02F size=*"},
      {kFullHeader, "FileSHA1", "65535|3395856CE81F2B7382DEE72602F798B642F14140|100",
       "FileSHA1 0 65535 3395856CE81F2B7382DEE72602F798B642F14140 size=100"},
      {kFullHeader, "FileSHA256",
       "300|275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f|2000000000",
       "FileSHA256 0 300 275A021BBFB6489E54D471899F7DB9D1663FC695EC2FE2A2C4538AABF651FD0F "
       "size=2000000000"},
      {kFullHeader, "Registry", R"(300|HKLM|Software\\X|Run)",
       R"(Registry 0 300 root=2 key=Software\\X value=Run)"},
      {kFullHeader, "Registry", "1|HKU|k|", "Registry 0 1 root=3 key=k value="},
      {kFullHeader, "RestrictedIPs", "10.0.0.1", "RestrictedIPs 0 010.000.000.001"},
      {kFullHeader, "RestrictedZones", "ads.example", "RestrictedZones 0 ads.example"},
      {kFullHeader, "Startup", "9|Bad Entry", "Startup 0 9 Bad Entry"},
      {kFullHeader, "Threats", "255|Dialer", "Threats 0 255 Dialer"},
      // Escapes, and the blanks and marks at the ends of a line.
      {kFullHeader, "Cookies", R"(5|a\|b\\c\x7E)", R"(Cookies 0 5 a\|b\\c~)"},
      {kFullHeader, "RestrictedZones", R"(\x23not a comment)",
       "RestrictedZones 0 #not a comment"},
      {kFullHeader, "RestrictedZones", R"(\x5Bnot a section])",
       "RestrictedZones 0 [not a section]"},
      {kFullHeader, "RestrictedZones", R"(   \x20two blanks\x20   )",
       "RestrictedZones 0  two blanks "},
      // Delta sources: the operation first, blanks after it skipped.
      {kDeltaHeader, "ActiveX", "+12|Ctl.Name", "ActiveX 43 12 Ctl.Name"},
      {kDeltaHeader, "ActiveX", "-  12|Ctl.Name", "ActiveX 45 12 Ctl.Name"},
      {kDeltaHeader, "MD5", "-7|D41D8CD98F00B204E9800998ECF8427E",
       "MD5 45 7 D41D8CD98F00B204E9800998ECF8427E"},
      {kDeltaHeader, "Extensions", "+", "Extensions 43 "},
      {kDeltaHeader, "FileSHA256", "-  9|" + std::string(64, 'f') + "|4294967295",
       "FileSHA256 45 9 " + std::string(64, 'F') + " size=4294967295"},
      {kDeltaHeader, "RestrictedIPs", "-255.0.127.9", "RestrictedIPs 45 255.000.127.009"},
  };
  // A full source first names the threats of the ids above and lists an
  // extension, so that each record can match.
  std::string names = "[SpywareInfo]\n";
  // Goes in front of the tested section in full sources only; its records have no + or -, so a
  // delta source would be refused with them.
  Lines named;
  // Compiled accepts no warnings, so a threat id used by a new full case has to be added here if
  // its section is checked for named threats. DoNotUnregister's 14 is not in the list and draws
  // none, and the ids of Categories and Threats are of another kind.
  for (const int id : {1, 3, 5, 7, 9, 12, 300, 65535}) {
    names += std::to_string(id) + "|T|0||\n";
    named.push_back("SpywareInfo 0 " + std::to_string(id) + " name=T code=0 info= data=");
  }
  // Without a listed extension the [MD5] case would draw the warning that no digest is ever
  // matched.
  names += "[Extensions]\nexe\n";
  named.push_back("Extensions 0 exe");
  for (const Case& c : cases) {
    MemoryPlatform platform;
    // Compares addresses, not texts, which works because the cases point at the two header arrays.
    const bool delta = c.header == kDeltaHeader;
    const std::string source = std::string(c.header) + (delta ? "" : names) + "[" +
                               c.section + "]\n" + c.line + "\n[End]\n";
    Compiled(platform, source, "out.dat");
    // The header calls come first, in the order version, date, kind, whatever section follows. For
    // a full source the calls of the added names come next, and the call of the tested record is
    // the last one.
    Lines expected = {delta ? "header 1 2026.01.0008" : "header 1 2026.01.0007",
                      delta ? "header 0 22 Jan 2026" : "header 0 21 Jan 2026",
                      delta ? "header 2 DELTA" : "header 2 VOD"};
    if (!delta) expected.insert(expected.end(), named.begin(), named.end());
    expected.push_back(c.call);
    EXPECT_EQ(ReaderCalls(platform, "out.dat"), expected) << source;
  }
}

// Two files are compiled that differ only in their digest sections, then loaded as the engine does
// and compared table by table.
TEST(DefsCompile, FileDigestsLeaveTheEnginesTablesAsWithoutThem) {
  // The engine's tables take no file digests: a file with them loads, whole,
  // into the same tables as the file without them, whichever section follows.
  const std::string tables =
      "[SpywareInfo]\n1|One|1||\n[Extensions]\nexe\n[MD5]\n1|" + std::string(32, 'A') +
      "\n";
  // All three digest sections, with sizes that draw no warning: "*" and 100, the smallest size a
  // scan digests.
  const std::string digests = "[FileSHA256]\n1|" + std::string(64, 'b') +
                              "|*\n[FileMD5]\n1|" + std::string(32, 'c') +
                              "|100\n[FileSHA1]\n1|" + std::string(40, 'd') + "|*\n";
  MemoryPlatform platform;
  Compiled(platform, kFullHeader + tables, "without.dat");
  // The digests stand before and after the tables, so the load has to find its way from a digest
  // section into an ordinary one and also to the end of the file. The first digests use threat 1
  // before [SpywareInfo] names it, which draws no warning: names are looked for in the whole
  // source.
  Compiled(platform, kFullHeader + digests + tables + digests, "with.dat");
  LoadedDefinitions without;
  LoadedDefinitions with;
  ASSERT_EQ(LoadDefinitionsFile(platform, "without.dat", kKey, &without), LoadStatus::kLoaded);
  ASSERT_EQ(LoadDefinitionsFile(platform, "with.dat", kKey, &with), LoadStatus::kLoaded);
  EXPECT_EQ(Differences(*with.sets.Main(), *without.sets.Main()), "");
  // Two tables that both stayed empty would compare equal as well, so this makes sure that the one
  // MD5 record did arrive.
  EXPECT_EQ(with.sets.Main()->List(DefinitionTables::kMd5Table).Size(), 1u);
  // A second read of the same file through the tables' handlers, to ask the reader itself whether
  // it reached a complete end. It fills the tables of `with` again, so it has to come after the
  // comparisons above.
  TableHandlers handlers(with.sets, with.header);
  DefinitionsReader reader(platform);
  ASSERT_TRUE(reader.SetKey(kKey));
  reader.SetHandlers(handlers.Handlers());
  EXPECT_TRUE(reader.Read("with.dat", false));
  EXPECT_TRUE(reader.Complete());
}

TEST(DefsCompile, WritesTheRecordsSectionsAndMarkersInSourceOrder) {
  // Sections in any order, repeated, left open (closed by the next one or
  // the end), and records the tables would merge: all reach the reader.
  MemoryPlatform platform;
  // The warnings count the source's lines: three of header, the comment on 4, [MD5] on 5, so its
  // records are 6 and 7, and the record of the second [MD5] section is 16. The missing extension
  // is reported once, at the first MD5 record, while each unnamed threat id is reported at its own
  // line.
  Compiled(platform,
           std::string(kFullHeader) +
               "# a comment\n"
               "  [MD5]\n"
               "  7|D41D8CD98F00B204E9800998ECF8427E\n"
               "  9|D41D8CD98F00B204E9800998ECF8427E\n"
               "[Threats]\n"
               "1|First\n"
               "[SpywareInfo]\n"
               "2|Two|0||\n"
               "2|Two again|0||\n"
               "[End]\n"
               "\n"
               "[MD5]\n"
               "3|00000000000000000000000000000000\n",
           "out.dat", "t.defs",
           "t.defs:6: warning: no [Extensions] record lists an extension, so no file "
           "reaches the digest test and no [MD5] digest is ever matched\n"
           "t.defs:6: warning: no [SpywareInfo] record names the threat id 7, so what "
           "this MD5 record finds has no threat name\n"
           "t.defs:7: warning: no [SpywareInfo] record names the threat id 9, so what "
           "this MD5 record finds has no threat name\n"
           "t.defs:16: warning: no [SpywareInfo] record names the threat id 3, so what "
           "this MD5 record finds has no threat name\n");
  // Nothing is merged or sorted on the way: one digest under the ids 7 and 9 stays two records,
  // threat 2 is written twice, and the two [MD5] sections stay apart in the order of the source.
  EXPECT_EQ(Joined(ReaderCalls(platform, "out.dat")),
            "header 1 2026.01.0007\nheader 0 21 Jan 2026\nheader 2 VOD\n"
            "MD5 0 7 D41D8CD98F00B204E9800998ECF8427E\n"
            "MD5 0 9 D41D8CD98F00B204E9800998ECF8427E\n"
            "Threats 0 1 First\n"
            "SpywareInfo 0 2 name=Two code=0 info= data=\n"
            "SpywareInfo 0 2 name=Two again code=0 info= data=\n"
            "MD5 0 3 00000000000000000000000000000000\n");
}

TEST(DefsCompile, ErrorsNameTheirLineAndWriteNoFile) {
  struct Case {
    // The whole source, header included, since some cases are about faults in the header.
    std::string source;
    std::string errors;  // stderr, whole
  };
  // With this header the [section] line is 4 and the first record 5, the numbers most of the
  // messages carry.
  const std::string full = kFullHeader;  // lines 1 to 3
  const std::string digest = "D41D8CD98F00B204E9800998ECF8427E";
  // Some cases sit on a limit. 65529 z's come to 65536 bytes once padded, one more than the 65535
  // a record holds. "Ver=" and 245 digits are 249 bytes, which pad to 256, where 244 digits give
  // 248 and still fit. "\x7E~[End]" is refused because its decoded bytes are the end marker. Under
  // [Bogus] only the section line is reported, not its record, and an empty category name is no
  // error.
  const Case cases[] = {
      {full + "[MD5]\n7|D41D\n",
       "t.defs:5: MD5 record needs an id and a 32-digit digest: \"D41D\" is not 32 "
       "hexadecimal digits\n"},
      {full + "[MD5]\n7\n",
       "t.defs:5: MD5 record needs an id and a 32-digit digest: found 1 field\n"},
      {full + "[MD5]\n0|" + digest + "\n",
       "t.defs:5: MD5 record needs an id and a 32-digit digest: the id \"0\" is not a "
       "number "
       "from 1 to 65535\n"},
      {full + "[FileSHA256]\n7|" + digest + "|*\n",
       "t.defs:5: FileSHA256 record needs an id, a 64-digit digest and a size (or *): \"" +
           digest + "\" is not 64 hexadecimal digits (it has the length of a MD5 digest: "
           "[FileMD5])\n"},
      {full + "[FileMD5]\n7|" + std::string(31, 'a') + "g|*\n",
       "t.defs:5: FileMD5 record needs an id, a 32-digit digest and a size (or *): \"" +
           std::string(31, 'a') + "g\" is not 32 hexadecimal digits\n"},
      {full + "[FileSHA1]\n7|" + std::string(40, 'a') + "|4294967296\n",
       "t.defs:5: FileSHA1 record needs an id, a 40-digit digest and a size (or *): the "
       "size \"4294967296\" is neither * nor a number from 0 to 4294967295\n"},
      {full + "[FileSHA1]\n7|" + std::string(40, 'a') + "|\n",
       "t.defs:5: FileSHA1 record needs an id, a 40-digit digest and a size (or *): the "
       "size \"\" is neither * nor a number from 0 to 4294967295\n"},
      {full + "[FileSHA1]\n0|" + std::string(40, 'a') + "|*\n",
       "t.defs:5: FileSHA1 record needs an id, a 40-digit digest and a size (or *): the id "
       "\"0\" is not a number from 1 to 65535\n"},
      {full + "[FileMD5]\n7|" + digest + "\n",
       "t.defs:5: FileMD5 record needs an id, a 32-digit digest and a size (or *): found 2 "
       "fields\n"},
      {full + "[SpywareInfo]\n70000|n|1|i|d\n",
       "t.defs:5: SpywareInfo record needs an id, a name, a code, an info text and a "
       "data text: "
       "the id \"70000\" is not a number from 0 to 65535\n"},
      {full + "[SpywareInfo]\n1|n|three|i|d\n",
       "t.defs:5: SpywareInfo record needs an id, a name, a code, an info text and a "
       "data text: "
       "the code \"three\" is not a whole number\n"},
      {full + "[SpywareInfo]\n1|n|1|i\n",
       "t.defs:5: SpywareInfo record needs an id, a name, a code, an info text and a "
       "data text: "
       "found 4 fields\n"},
      {full + "[Cookies]\n5|a|b\n",
       "t.defs:5: Cookies record needs an id and a cookie name: found 3 fields (write a "
       "\"|\" "
       "inside a text as \\|)\n"},
      {full + "[Registry]\n1|HKXX|k|v\n",
       "t.defs:5: Registry record needs an id, a root key, a key and a value: the root "
       "key "
       "\"HKXX\" is not HKCR, HKCU, HKLM, HKU or a number from 0 to 255\n"},
      {full + "[RestrictedIPs]\n10.0.0.256\n",
       "t.defs:5: RestrictedIPs record needs an address a.b.c.d: \"10.0.0.256\" is not "
       "an "
       "address of four numbers from 0 to 255\n"},
      {full + "[Inclusions]\n1|A.EXE|12*x|\n",
       "t.defs:5: Inclusions record needs an id, a file name, sizes and a folder: the "
       "sizes "
       "\"12*x\" are not decimal numbers joined with *\n"},
      {full + "[Categories]\n256|Big\n",
       "t.defs:5: Categories record needs a category id from 0 to 255 and a name: the id "
       "\"256\" is not a number from 0 to 255\n"},
      {full + "[Cookies]\n5|bad\\q\n",
       "t.defs:5: bad escape \"\\q\" (the escapes are \\\\ for a backslash, \\|, \\xHH "
       "and "
       "\\e)\n"},
      {full + "[Cookies]\n5|C:\\x1\n",
       "t.defs:5: bad escape \"\\x1\": \\x needs two hexadecimal digits\n"},
      {full + "[Extensions]\n\\x7E~[End]\n",
       "t.defs:5: the record's bytes spell the marker \"~~[End]\", so the engine would "
       "read it "
       "as one\n"},
      {full + "[RestrictedZones]\n" + std::string(65529, 'z') + "\n",
       "t.defs:5: the record is 65536 bytes long once padded; at most 65535 fit its "
       "record\n"},
      {full + "[Bogus]\n1|x\n[Categories]\n5|\n", "t.defs:4: unknown section [Bogus]\n"},
      {full + "[End]\n", "t.defs:4: [End] outside a section\n"},
      {full + "[MD5]\n[End]\n7|" + digest + "\n",
       "t.defs:6: a record outside any section\n"},
      {std::string(kDeltaHeader) + "[MD5]\n7|" + digest + "\n",
       "t.defs:5: a record of a delta source starts with + or -\n"},
      {"version = 2026.01.0001\nversion = 2026.01.0002\ndate =\nkind = full\n",
       "t.defs:2: a second version line (the first is line 1)\n"},
      {"version = 2026.01.0001\ndate = x\nkind = both\n",
       "t.defs:3: the kind is \"both\"; it must be full or delta\n"},
      {"colour = red\n",
       "t.defs:1: expected a header line (version = ..., date = ..., kind = full or "
       "delta) or "
       "a [section] line\nt.defs: the header lacks its version line\nt.defs: the header "
       "lacks "
       "its date line\nt.defs: the header lacks its kind line\n"},
      {"version = 2026.01.0001\nkind = full\n[MD5]\n",
       "t.defs:3: the header lacks its date line\n"},
      {"version = " + std::string(245, '1') + "\ndate =\nkind = full\n",
       "t.defs:1: the version is 245 bytes long; at most 244 fit its record\n"},
      // Every bad line is named, not only the first.
      {full + "[Threats]\nx|A\n1|B\n300|C\n",
       "t.defs:5: Threats record needs a threat-kind id from 0 to 255 and a name: the id "
       "\"x\" "
       "is not a number from 0 to 255\nt.defs:7: Threats record needs a threat-kind id "
       "from 0 "
       "to 255 and a name: the id \"300\" is not a number from 0 to 255\n"},
  };
  for (const Case& c : cases) {
    MemoryPlatform platform;
    // Put and run by hand, since Compiled expects success.
    platform.PutFile("t.defs", c.source);
    const Outcome run = Command(platform, {"compile", "t.defs", "-o", "out.dat"});
    EXPECT_EQ(run.exit, kExitError) << c.source;
    // The whole text is compared, so a second message caused by the first fault fails the case
    // too.
    EXPECT_EQ(run.err, c.errors) << c.source;
    // A source with any bad line must leave no output behind, not even the records that were good.
    EXPECT_FALSE(platform.Exists("out.dat")) << c.source;
  }
}

TEST(DefsCompile, WarnsWhereTheEngineReadsOtherwiseAndStillWrites) {
  struct Case {
    std::string source;
    std::string warnings;
  };
  // A bar matters in SpywareInfo because the engine splits that record's text at bars, and not in
  // Cookies, whose text is one field. The Cookies cases carry a [SpywareInfo] record for threat 1,
  // as otherwise the warning about an unnamed threat would join the expected text.
  const Case cases[] = {
      {std::string(kFullHeader) + "[SpywareInfo]\n1|n|1|i|one\\|two\n",
       "t.defs:5: warning: the data field holds a \"|\", which the engine reads as a "
       "field "
       "separator\n"},
      {std::string(kFullHeader) + "[SpywareInfo]\n1|n|1|i|d\n[Cookies]\n1|a\\x00b\n",
       "t.defs:7: warning: the cookie name field holds a zero byte; the engine reads the "
       "text "
       "only up to it\n"},
      {"version = release one\ndate =\nkind = full\n",
       "t.defs:1: warning: the version does not end in four digits, so the engine looks "
       "for no "
       "delta after it\n"},
      // A bar in a one-text record is an ordinary byte: no warning.
      {std::string(kFullHeader) + "[SpywareInfo]\n1|n|1|i|d\n[Cookies]\n1|a\\|b\n", ""},
  };
  for (const Case& c : cases) {
    MemoryPlatform platform;
    platform.PutFile("t.defs", c.source);
    const Outcome run = Command(platform, {"compile", "t.defs", "-o", "out.dat"});
    // A warning does not change the exit code of compile; diff and dump, in contrast, answer
    // kExitInexact when they have something to warn about.
    EXPECT_EQ(run.exit, kExitOk) << c.source;
    EXPECT_EQ(run.err, c.warnings) << c.source;
    EXPECT_TRUE(platform.Exists("out.dat")) << c.source;
  }
}

TEST(DefsCompile, WarnsWhereARecordCanNeverMatchAndStillWrites) {
  struct Case {
    const char* name;
    // Placed after kFullHeader by the loop.
    std::string body;  // after the header's three lines
    std::string warnings;
  };
  const std::string threat = "[SpywareInfo]\n1|Vellum.One|1||one\n";  // lines 4 and 5
  const std::string digest = "0E38D44BEB63ADE422835E778C85F77A";
  const std::string clsid = "{0E11A5E5-0000-4000-8000-00000000A001}";
  const std::string never = "t.defs:7: warning: ";
  // The cases with no warnings mark the limits of those that warn: root 6 is still a registry root
  // where 7 and 9 are not, 2000000000 is still a size that scans digest where 99 is too small, and
  // a rule without folder is accepted once it lists a size. They also show that the order of
  // sections does not matter, since the extension and the threat may follow the digests.
  const Case cases[] = {
      {"a class key with its class id", threat + "[CLSIDKey]\nHKCR|CLSID\\\\" + clsid + "\n",
       never + "the key path ends in the class id " + clsid +
           ", but it is a prefix to which each [CLSID] class id is appended, so the scan "
           "looks for CLSID\\\\" +
           clsid + "{...}; write the prefix alone, ending in \\\\\n"},
      {"a class key prefix without its backslash", threat + "[CLSIDKey]\nHKCR|CLSID\n",
       never + "the key path does not end in \\\\, so each [CLSID] class id is appended to "
               "its last name (CLSID{...}) rather than below it\n"},
      {"a class key prefix under no root", threat + "[CLSIDKey]\n9|CLSID\\\\\n",
       never + "the root index 9 names no registry root (0 to 6 do), so the registry scan "
               "passes the record over\n"},
      {"a registry key under no root", threat + "[Registry]\n1|7|Software\\\\X|Run\n",
       never + "the root index 7 names no registry root (0 to 6 do), so the registry scan "
               "passes the record over\n"},
      {"a registry value of no key", threat + "[Registry]\n1|HKLM||Run\n",
       never + "the key path is empty, so the registry scan passes the record over\n"},
      {"an extension with its dot", threat + "[Extensions]\n.exe\n",
       never + "the extension holds a \".\"; a path's extension is the text after its "
               "last \".\", so none is .exe (write it without the dot)\n"},
      {"a rule with neither folder nor sizes", threat + "[Inclusions]\n1|X.EXE||\n",
       never + "the rule has neither folder nor sizes: a rule without folder matches only "
               "a file of a size it lists, so it matches nothing\n"},
      {"digests without extensions", threat + "[MD5]\n1|" + digest + "\n",
       never + "no [Extensions] record lists an extension, so no file reaches the digest "
               "test and no [MD5] digest is ever matched\n"},
      {"a file digest at a size no scan digests",
       threat + "[FileSHA256]\n1|" + std::string(64, 'a') + "|99\n",
       never + "the size 99 is outside 100 to 2000000000 bytes, the sizes of the files a "
               "scan digests, so the digest is never matched\n"},
      {"a file digest of a threat no threat names",
       threat + "[FileSHA1]\n2|" + std::string(40, 'a') + "|*\n",
       never + "no [SpywareInfo] record names the threat id 2, so what this FileSHA1 "
               "record finds has no threat name\n"},
      {"a file digest at any size, and at the largest size digested",
       threat + "[FileMD5]\n1|" + digest + "|*\n1|" + digest + "|2000000000\n", ""},
      {"a threat id no threat names", threat + "[Cookies]\n4|tracker\n",
       never + "no [SpywareInfo] record names the threat id 4, so what this Cookies record "
               "finds has no threat name\n"},
      // What matches: sections in any order, the prefix with its backslash.
      {"the extensions and the threat after the digests",
       "[MD5]\n1|" + digest + "\n[Extensions]\nexe\n" + threat, ""},
      {"a class key prefix and its class id",
       threat + "[CLSIDKey]\nHKCR|CLSID\\\\\n6|Software\\\\Classes\\\\CLSID\\\\\n[CLSID]\n1|" +
           clsid + "\n",
       ""},
      {"a rule with a folder and no sizes, one without folder with sizes",
       threat + "[Inclusions]\n1|X.EXE||SAMPLES\n1|Y.EXE|23|\n", ""},
  };
  for (const Case& c : cases) {
    MemoryPlatform platform;
    platform.PutFile("t.defs", std::string(kFullHeader) + c.body);
    const Outcome run = Command(platform, {"compile", "t.defs", "-o", "out.dat"});
    EXPECT_EQ(run.exit, kExitOk) << c.name;
    // An empty text here is a check of its own: the record next to the limit must draw no warning
    // at all.
    EXPECT_EQ(run.err, c.warnings) << c.name;
    EXPECT_TRUE(platform.Exists("out.dat")) << c.name;
  }
  // A delta's additions are checked by themselves; what they find may be
  // named, and extensions listed, in the file it updates; its removals name
  // what that file holds.
  MemoryPlatform platform;
  platform.PutFile("d.defs", std::string(kDeltaHeader) + "[MD5]\n+4|" + digest +
                                 "\n[CLSIDKey]\n-HKCR|CLSID\\\\" + clsid + "\n+HKCR|CLSID\\\\" +
                                 clsid + "\n");
  const Outcome run = Command(platform, {"compile", "d.defs", "-o", "delta.dat"});
  EXPECT_EQ(run.exit, kExitOk);
  EXPECT_EQ(run.err, "d.defs:8: warning: the key path ends in the class id " + clsid +
                         ", but it is a prefix to which each [CLSID] class id is appended, "
                         "so the scan looks for CLSID\\\\" +
                         clsid + "{...}; write the prefix alone, ending in \\\\\n");
}

// --- dump ------------------------------------------------------------------------

TEST(DefsDump, GivesTheSourceOfEachRecordInFileOrder) {
  MemoryPlatform platform;
  // The input is deliberately untidy: indented records, blanks after the operation, a digest in
  // lower case and a comment. It is a delta so that the + and - of the dump are covered as well.
  Compiled(platform,
           std::string(kDeltaHeader) +
               "# comments, blank lines and indentation are not kept\n"
               "[SpywareInfo]\n"
               "  +12|Vellum.Test|3|\\x01\\x03|C:\\\\SAMPLES\\\\X.EXE\n"
               "[MD5]\n"
               "+ 12|0e38d44beb63ade422835e778c85f77a\n"
               "-9|D41D8CD98F00B204E9800998ECF8427E\n"
               "[Registry]\n"
               "+12|HKCU|Software\\\\Vellum|Start Page \\x20\n"
               "[Extensions]\n"
               "-\\x20exe\n",
           "delta.dat");
  // Without -o the dump goes to standard output, which is why it can be compared in `out`.
  const Outcome run = Command(platform, {"dump", "delta.dat"});
  EXPECT_EQ(run.exit, kExitOk);
  EXPECT_EQ(run.err, "");
  // The two blanks after "Start Page" are saved by escaping the last one, because unescaped blanks
  // at the end of a line are dropped by compile. In the same way the blank before "exe" is
  // escaped, as blanks after the operation are skipped. The digest comes back in upper case.
  EXPECT_EQ(run.out,
            "version = 2026.01.0008\n"
            "date = 22 Jan 2026\n"
            "kind = delta\n"
            "\n"
            "[SpywareInfo]\n"
            "+12|Vellum.Test|3|\\x01\\x03|C:\\\\SAMPLES\\\\X.EXE\n"
            "[End]\n"
            "\n"
            "[MD5]\n"
            "+12|0E38D44BEB63ADE422835E778C85F77A\n"
            "-9|D41D8CD98F00B204E9800998ECF8427E\n"
            "[End]\n"
            "\n"
            "[Registry]\n"
            "+12|HKCU|Software\\\\Vellum|Start Page \\x20\n"
            "[End]\n"
            "\n"
            "[Extensions]\n"
            "-\\x20exe\n"
            "[End]\n");
}

// Files our writer makes, and the source each dumps to: compiled again, the
// source gives the same bytes.
struct WrittenFile {
  const char* name;
  // Writes the file at the given path. The functions return nothing, so they can use ASSERT, but a
  // failed one leaves only that function and the loop still goes on to the dump.
  std::function<void(MemoryPlatform&, const std::string&)> write;
};

DefinitionsSources HeaderSources(std::string version, std::string date,
                                 std::vector<SpywareInfoEntry> spyware) {
  DefinitionsSources sources;
  // Copies of the texts are kept in the callback, which outlives this function. It answers 1 with
  // the version and any other number with the date, the numbers ReaderCalls prints. The kind is
  // not asked for here; it follows from Write's delta argument.
  sources.header = [version, date](int32_t which) { return which == 1 ? version : date; };
  // The only list filled here; callers that need other sections set their slots on the result.
  sources.next_spyware_info = Yield(std::move(spyware));
  return sources;
}

// Every shape with the texts that need escapes, repeats the tables would
// merge, and the edge values of each field.
DefinitionsSources EveryShape(std::string version) {
  // The id 0x7E7E is stored as the bytes "~~", with which a marker begins, so this record must not
  // be mistaken for one. The other entries try empty texts, bars, a negative code, the largest
  // int32_t, a byte above ASCII and a zero byte; that last text gives its length, 11, because a
  // plain literal would end at the zero.
  DefinitionsSources s =
      HeaderSources(std::move(version), " date with blanks ",
                    {{12, "Vellum.Test", "data|with|bars", 3, std::string("\x01\x03", 2)},
                     {12, "Same id again", "", -7, ""},
                     {0, "", "", 0, ""},
                     {0x7E7E, "Not[a marker", "d", 0x7FFFFFFF, "\xFF"},
                     {300, std::string("zero\0inside", 11), "tab\there", 1, "info"}});
  // Both spellings of one digest are given; the file stores its 16 bytes, so the dump writes them
  // alike and the second compile still gives the same file. The texts with "#" and with blanks at
  // their ends would be lost or changed if the dump did not escape them.
  s.next_id_text = YieldBySection<IdTextEntry>({
      {kSectionActiveX, {{12, "Ctl.Name"}, {13, "Ctl.Name"}}},
      {kSectionAddRemove, {{65535, "#not a comment"}}},
      {kSectionClsid, {{3, "{0000-11}"}}},
      {kSectionCookies, {{5, "abc"}, {6, "ABC"}}},
      {kSectionDoNotUnregister, {{14, "900150983CD24FB0D6963F7D28E17F72"}}},
      {kSectionMd5,
       {{7, "D41D8CD98F00B204E9800998ECF8427E"},
        {9, "d41d8cd98f00b204e9800998ecf8427e"},
        {1, "FFFFFFFF00000000FFFFFFFF00000000"}}},
      {kSectionStartup, {{9, " leading and trailing "}}},
  });
  s.next_small_id_text = YieldBySection<SmallIdTextEntry>({
      {kSectionCategories, {{0, ""}, {5, "Adware"}, {5, "Adware again"}}},
      {kSectionThreats, {{255, "[bracket"}}},
  });
  // Root 200 has no name such as HKCR, so the dump has to write the number, which a source accepts
  // from 0 to 255. The empty text beside it must also survive.
  s.next_root_text =
      Yield<RootTextEntry>({{kRootBase, "CLSID\\{x}|with bar"}, {kRootBase + 200, ""}});
  // An empty extension would be a blank line in a full source, and those are skipped; it needs the
  // escape \e. "[zone]" and "#zone" would be read as a section and a comment if written plainly.
  s.next_text = YieldBySection<std::string>({
      {kSectionExtensions, {"", "EXE", "exe"}},
      {kSectionRestrictedIps, {"000.000.000.000", "255.255.255.255"}},
      {kSectionRestrictedZones, {"[zone]", "#zone", std::string(3000, 'z'), "\x80\xA0"}},
  });
  // The sizes are text, not numbers: the leading zeros of "007" have to come back, and 4294967295
  // is the largest value of 32 bits.
  s.next_inclusion = Yield<InclusionEntry>({{12, "EVIL.EXE", "100*200", "SYSTEM32"},
                                            {13, "evil.exe", "", ""},
                                            {14, "ODD.EXE", "007*4294967295", "ZZZZZ"}});
  s.next_registry = Yield<RegistryEntry>(
      {{300, kRootBase + 2, "Software\\X", "Run"}, {1, kRootBase + 3, "", ""}});
  // The SHA-1 entry puts marker bytes into the numbers: the id gives "~~" and the size 0x5B7E7E7E,
  // lowest byte first, gives "~~~[". The SHA-256 pair differs only in its size rule, so the two
  // must stay two records.
  s.next_file_digest = YieldBySection<FileDigestEntry>({
      {kSectionFileMd5, {{7, "44d88612fea8a8f36de82e1278abb02f", true, 0}}},
      {kSectionFileSha1, {{0x7E7E, std::string(40, 'F'), false, 0x5B7E7E7Eu}}},
      {kSectionFileSha256,
       {{12, std::string(64, '0'), false, 100}, {12, std::string(64, '0'), true, 0}}},
  });
  return s;
}

// Tables as the engine fills them, written back with TableSources.
void WriteTables(MemoryPlatform& platform, const std::string& path) {
  // The writer gets its entries from tables here, so repeated texts such as "Ctl" under 13 and 12
  // have passed through the tables' merging first. The falling order of ids and the sizes "5*1"
  // and "1*5" check that the dump keeps the order the tables give and does not sort on its own.
  ASSERT_TRUE(test_support::WriteDefinitions(
      platform, path, "2026.01.0001", "tables", false,
      [](TableHandlers& h) {
        h.OnSpywareInfo(0, 12, "Foo", "data", 3, "\x02");
        h.OnSpywareInfo(0, 13, "Bar", "", 4, "");
        h.OnIdText(kSectionActiveX, 0, 13, "Ctl");
        h.OnIdText(kSectionActiveX, 0, 12, "Ctl");
        h.OnIdText(kSectionMd5, 0, 13, "D41D8CD98F00B204E9800998ECF8427E");
        h.OnIdText(kSectionMd5, 0, 12, "D41D8CD98F00B204E9800998ECF8427E");
        h.OnInclusion(0, 12, "a.exe", "5*1", "");
        h.OnInclusion(0, 13, "a.exe", "1*5", "");
        h.OnRegistry(0, 12, kRootBase + 1, "Software\\X", "Y");
        h.OnText(kSectionRestrictedZones, 0, "zone");
        h.OnSmallIdText(kSectionThreats, 0, 3, "Kind");
      },
      kKey));
}

TEST(DefsWriter, TheWritersFileDigestsReachTheReaderAsGiven) {
  // The engine's writer, full and delta: an id of 0 is not written, a
  // digest text of the wrong length gives zero bytes where it has no digits,
  // the size of an any-size record is not kept.
  for (const bool delta : {false, true}) {
    MemoryPlatform platform;
    DefinitionsWriter writer(platform);
    ASSERT_TRUE(writer.SetKey(kKey));
    DefinitionsSources sources = HeaderSources("2026.01.0001", "d", {});
    // Three records go in and two come out. The MD5 record of id 0 is dropped, "ab" becomes the
    // byte AB followed by 31 zero bytes, and the 12 beside `any_size` is read back as "*".
    sources.next_file_digest = YieldBySection<FileDigestEntry>({
        {kSectionFileMd5, {{7, "44d88612fea8a8f36de82e1278abb02f", false, 4096},
                           {0, std::string(32, 'a'), true, 0}}},
        {kSectionFileSha256, {{9, "ab", true, 12}}},
    });
    writer.SetSources(sources);
    ASSERT_TRUE(writer.Write("f.dat", delta));
    // The entries come from SetSources, so in a delta they are additions, operation 43.
    const std::string op = delta ? " 43 " : " 0 ";
    Lines calls = ReaderCalls(platform, "f.dat");
    // Drops the version, date and kind, which ReaderCalls lists first, to leave the digest
    // records.
    calls.erase(calls.begin(), calls.begin() + 3);
    EXPECT_EQ(calls, (Lines{"FileMD5" + op + "7 44D88612FEA8A8F36DE82E1278ABB02F size=4096",
                            "FileSHA256" + op + "9 AB" + std::string(62, '0') + " size=*"}))
        << delta;
  }
}

TEST(DefsDump, CompilesBackByteForByteForEveryFileOurWriterMakes) {
  // The files are made without the compiler where possible, so that a fault shared by compile and
  // dump cannot hide itself. Only the sample is compiled from source, as the case of a whole
  // realistic file.
  const WrittenFile files[] = {
      {"every shape, full",
       [](MemoryPlatform& platform, const std::string& path) {
         DefinitionsWriter writer(platform);
         ASSERT_TRUE(writer.SetKey(kKey));
         writer.SetSources(EveryShape("2026.01.0001"));
         ASSERT_TRUE(writer.Write(path, false));
       }},
      {"every shape, delta with removals",
       [](MemoryPlatform& platform, const std::string& path) {
         DefinitionsWriter writer(platform);
         ASSERT_TRUE(writer.SetKey(kKey));
         // EveryShape is called once for the additions and again for the removals, as a set of
         // sources yields its entries only once. The removals' version is left empty; the file
         // takes its header from the first set.
         writer.SetSources(EveryShape("2026.01.0002"));
         writer.SetRemovalSources(EveryShape(""));
         ASSERT_TRUE(writer.Write(path, true));
       }},
      {"header and SpywareInfo only",
       [](MemoryPlatform& platform, const std::string& path) {
         DefinitionsWriter writer(platform);
         ASSERT_TRUE(writer.SetKey(kKey));
         // Empty version and date: the dump has to write both header lines without a value, and
         // compile has to accept them.
         writer.SetSources(HeaderSources("", "", {}));
         ASSERT_TRUE(writer.Write(path, false));
       }},
      {"long header texts",
       [](MemoryPlatform& platform, const std::string& path) {
         DefinitionsWriter writer(platform);
         ASSERT_TRUE(writer.SetKey(kKey));
         // The longest texts that fit: "Ver=" with 244 bytes and "Date=" with 243 both make 248,
         // and one byte more would pad to 256. The date is all backslashes, so its dumped line is
         // twice as long, and the limit has to be applied to the decoded text.
         writer.SetSources(
             HeaderSources(std::string(244, 'v'), std::string(243, '\\'), {}));
         ASSERT_TRUE(writer.Write(path, true));
       }},
      {"tables written back", WriteTables},
      {"the sample",
       [](MemoryPlatform& platform, const std::string& path) {
         // The path comes from the build. If the sample cannot be opened the text is empty, and
         // Compiled fails because the header lines are missing.
         std::ifstream sample(VELLUM_SAMPLE_SOURCE, std::ios::binary);
         std::stringstream text;
         text << sample.rdbuf();
         Compiled(platform, text.str(), path, "sample.defs");
       }},
  };
  for (const WrittenFile& file : files) {
    MemoryPlatform platform;
    file.write(platform, "first.dat");
    const Outcome dump = Command(platform, {"dump", "first.dat", "-o", "dumped.defs"});
    EXPECT_EQ(dump.exit, kExitOk) << file.name;
    // A dump that loses something says so on standard error and exits with kExitInexact, so
    // silence here is part of the promise that the source is exact.
    EXPECT_EQ(dump.err, "") << file.name;
    const Outcome compile =
        Command(platform, {"compile", "dumped.defs", "-o", "second.dat"});
    EXPECT_EQ(compile.exit, kExitOk) << file.name << "\n" << compile.err;
    // The bytes are compared, not the tables, so the order of records, repeats and empty sections
    // have to match too. On failure the dumped source is printed to show which record went astray.
    EXPECT_EQ(platform.GetFile("second.dat"), platform.GetFile("first.dat"))
        << file.name << "\n"
        << platform.GetFile("dumped.defs").value_or("");
  }
}

TEST(DefsDump, NamesTheRecordsThatWouldNotCompileBackAndExits1) {
  // Files no writer of ours makes, written record by record.
  struct Record {
    // Handed to WriteRecord: 1 for the three header records and 2 for the markers and records
    // after them.
    size_t width;
    // True for the records of [MD5], whose contents are raw bytes; the marker that opens the
    // section is still written as text.
    bool binary;
    std::string bytes;
  };
  struct Case {
    const char* name;
    std::vector<Record> records;
    std::string notes;        // stderr
    std::string source_tail;  // the dumped source after its header lines
  };
  const Record version{1, false, "Ver=2026.01.0001"};
  const Record date{1, false, "Date=d"};
  const Record vod{1, false, "VOD"};
  const Record end{2, false, "~~[End]"};
  // The id 12 as the file holds it, two bytes with the low one first. The length is given because
  // the second byte is zero and would end the literal.
  const std::string id12("\x0C\x00", 2);
  // Records are counted from 1 with the header, so the first after VOD is record 4. The sizes in
  // the notes include padding: the last FileMD5 record is 1 + 2 + 4 + 24 = 31 bytes, padded to 32,
  // and less the 23 of its layout 9 are left over. In [MD5] the end marker stands after two bytes,
  // where a record has its id.
  const Case cases[] = {
      {"a section without its end marker",
       {version,
        date,
        vod,
        {2, false, "~~[Cookies]"},
        {2, false, id12 + "c"},
        {2, false, "~~[Threats]"}},
       "f.dat: record 6: warning: section Cookies has no end marker before this one; the "
       "source closes it with one\nf.dat: warning: the file ends inside section Threats "
       "without an end marker; the source closes it with one\n",
       "\n[Cookies]\n12|c\n\n[Threats]\n"},
      {"records outside any section and an unknown marker",
       {version,
        date,
        vod,
        {2, false, "stray"},
        {2, false, "~~[Bogus]"},
        {2, false, "x"},
        end},
       "f.dat: record 4: warning: it stands outside any section; the engine ignores it, "
       "and the "
       "source leaves it out\nf.dat: record 5: warning: the marker \"~~[Bogus]\" names "
       "no "
       "section; the engine ignores the records up to the next known marker, and the "
       "source "
       "leaves them out\nf.dat: record 6: warning: it stands outside any section; the "
       "engine "
       "ignores it, and the source leaves it out\nf.dat: record 7: warning: an end "
       "marker "
       "outside any section; the source leaves it out\n",
       ""},
      {"texts that do not fit the layout",
       {version,
        date,
        vod,
        {2, false, "~~[SpywareInfo]"},
        {2, false, id12 + "name|x7"},
        end},
       "f.dat: record 5: warning: its text has 2 of 4 fields; the source gives it the "
       "missing "
       "ones, empty\nf.dat: record 5: warning: its code \"x7\" is not a whole number; "
       "the source "
       "says 0, as the engine reads it\n",
       "\n[SpywareInfo]\n12|name|0||\n[End]\n"},
      {"a digest record too short and one too long",
       {version,
        date,
        vod,
        {2, false, "~~[MD5]"},
        {2, true, id12 + "short"},
        {2, true, id12 + std::string(24, 'A')},
        {2, true, "aa~~[End]"}},
       "f.dat: record 5: warning: it is shorter than its layout (10 bytes); the engine "
       "skips "
       "it, and so does the source\nf.dat: record 6: warning: it holds 8 bytes after its "
       "digest, which the source leaves out\n",
       "\n[MD5]\n12|41414141414141414141414141414141\n[End]\n"},
      {"file digests of no size rule, short, with a size for any size, and too long",
       {version,
        date,
        vod,
        {2, false, "~~[FileMD5]"},
        {2, false, std::string("\x02", 1) + id12 + std::string(20, 'A')},
        {2, false, std::string("\x01", 1) + id12 + "short"},
        {2, false, std::string("\x00", 1) + id12 + std::string("\x64\x00\x00\x00", 4) +
                       std::string(16, 'B')},
        {2, false, std::string("\x01", 1) + id12 + std::string("\x64\x00\x00\x00", 4) +
                       std::string(24, 'C')},
        end},
       "f.dat: record 5: warning: its size rule 2 is neither 0 (any size) nor 1 (one size); "
       "the engine skips it, and so does the source\nf.dat: record 6: warning: it is "
       "shorter than its layout (8 bytes); the engine skips it, and so does the source\n"
       "f.dat: record 7: warning: it is for any size but holds the size 100, which the "
       "source leaves out\nf.dat: record 8: warning: it holds 9 bytes after its digest, "
       "which the source leaves out\n",
       "\n[FileMD5]\n12|42424242424242424242424242424242|*\n12|" +
           std::string(32, 'C').replace(0, 32, "43434343434343434343434343434343") +
           "|100\n[End]\n"},
  };
  // Each file is written record by record through Open, WriteRecord and Close, which lets a case
  // leave out markers or give records that the writer's own sources would not produce.
  for (const Case& c : cases) {
    MemoryPlatform platform;
    DefinitionsWriter writer(platform);
    ASSERT_TRUE(writer.SetKey(kKey));
    ASSERT_TRUE(writer.Open("f.dat", false));
    for (const Record& record : c.records) {
      // Set anew for each record, because the [MD5] case changes from text to binary after its
      // opening marker.
      writer.SetBinaryHandling(record.binary);
      ASSERT_TRUE(writer.WriteRecord(record.width, record.bytes)) << c.name;
    }
    // The file has to be closed before the dump opens it by name.
    ASSERT_TRUE(writer.Close());
    const Outcome run = Command(platform, {"dump", "f.dat"});
    EXPECT_EQ(run.exit, kExitInexact) << c.name;
    EXPECT_EQ(run.err, c.notes) << c.name;
    // The source is still written in full, with what could not be kept left out or filled in; the
    // notes and the exit code alone tell that it is not exact. The header lines come from the
    // three records each case starts with.
    EXPECT_EQ(run.out, "version = 2026.01.0001\ndate = d\nkind = full\n" + c.source_tail)
        << c.name;
  }
}

// --- diff ------------------------------------------------------------------------

// Loads OLD as the engine does, applies the delta from the data folder with
// the engine's merge, and returns where the result differs from NEW.
std::string MergedAgainstNew(MemoryPlatform& platform, const std::string& version) {
  // Expects OLD as Vod.DAT and the delta under its version's name, both in /data, and NEW as
  // new.dat outside it. The checks are EXPECTs, since the function returns its result.
  LoadedDefinitions loaded;
  EXPECT_EQ(LoadDefinitionsFile(platform, "/data/Vod.DAT", kKey, &loaded),
            LoadStatus::kLoaded);
  // The saved version and date tell the engine from where to go on: with 2026.01.0007 saved, the
  // delta taken from the folder is the file named 2026.01.0008. They have to be set before
  // ApplyDeltaFiles.
  loaded.header.saved_version = loaded.header.version;
  loaded.header.saved_date = loaded.header.date;
  EXPECT_EQ(ApplyDeltaFiles(platform, "/data", kKey, loaded.sets, loaded.header),
            DeltaResult::kApplied);
  // Runs after ApplyDeltaFiles has filled the sets from the folder and before the main set is
  // compared; the comparison is meant for the tables with additions and removals merged in.
  ApplyDelta(loaded.sets);
  EXPECT_EQ(loaded.header.saved_version, version);
  LoadedDefinitions wanted;
  EXPECT_EQ(LoadDefinitionsFile(platform, "new.dat", kKey, &wanted), LoadStatus::kLoaded);
  // The merged tables come first, so in a failure the text before the slash is what the engine got
  // and the text after it what NEW holds.
  return Differences(*loaded.sets.Main(), *wanted.sets.Main());
}

struct DiffCase {
  const char* name;
  // Both bodies follow the header that Source writes, and both must compile without a warning.
  // That is why a body with [MD5] records also lists an extension.
  std::string old_body;
  std::string new_body;
};

// A source of both versions' sections.
std::string Source(const char* version, const std::string& body) {
  // The version serves as the date too, so the dump of a delta shows from its date line which of
  // the two files it took the date from.
  return std::string("version = ") + version + "\ndate = " + version + "\nkind = full\n" +
         body;
}

// Closed with [End], so a body can go on with another section or open [SpywareInfo] again to add a
// threat.
const char kThreats[] =
    "[SpywareInfo]\n"
    "1|Vellum.One|1|\\x01|one\n"
    "2|Vellum.Two|2|\\x02|two\n"
    "[End]\n";

TEST(DefsDiff, TheEnginesMergeOfTheDeltaGivesNewsTables) {
  const std::string a = "0E38D44BEB63ADE422835E778C85F77A";
  const std::string b = "6E0C9B8EAC426533E4A0A2D7A892C5E4";
  // All of these are changes a delta can make, so diff must stay silent. Order counts, since
  // tables are compared by position: the rule of size 5 has to end up before those of 10 and 20,
  // and the zones a, b, c, b have to become a, new, c, b, b. In the removal case digest `b` keeps
  // threat 1 while `a` goes away with threat 2.
  const DiffCase cases[] = {
      {"no change", kThreats, kThreats},
      {"a new threat with an entry in every section", kThreats,
       std::string(kThreats) +
           "[SpywareInfo]\n3|Vellum.Three|3|\\x01\\x02|three\n"
           "[ActiveX]\n1|Ctl.One\n2|Ctl.One\n"
           "[AddRemove]\n3|Three Toolbar\n[CLSIDKey]\nHKCR|CLSID\\\\\n"
           "[CLSID]\n3|{3}\n[Categories]\n1|Advertising\n[Cookies]\n3|three\n"
           "[DoNotUnregister]\n3|" +
           b +
           "\n[Extensions]\nexe\n"
           "[Inclusions]\n3|THREE.EXE|23|SAMPLES\n[MD5]\n3|" +
           a + "\n3|" + b +
           "\n"
           "[Registry]\n3|HKLM|Software\\\\Three|Run\n[RestrictedIPs]\n192.0.2.3\n"
           "[RestrictedZones]\nthree.example\n[Startup]\n3|Three\n[Threats]\n3|"
           "Hijacker\n"},
      {"threats and entries removed",
       std::string(kThreats) + "[ActiveX]\n2|Ctl.Two\n[Cookies]\n2|two\n[MD5]\n2|" + a +
           "\n1|" + b +
           "\n"
           "[Registry]\n2|HKCU|k|v\n[RestrictedZones]\ntwo.example\n[Threats]\n2|Kind\n"
           "[Categories]\n2|Cat\n[Extensions]\ncom\n",
       "[SpywareInfo]\n1|Vellum.One|1|\\x01|one\n[MD5]\n1|" + b + "\n[Extensions]\nexe\n"},
      {"inclusion rules of one name and folder",
       std::string(kThreats) +
           "[Inclusions]\n1|A.EXE|10|F\n2|A.EXE|20|F\n1|B.EXE|5|\n2|C.EXE|1|\n",
       std::string(kThreats) + "[Inclusions]\n2|A.EXE|20|F\n1|A.EXE|30|F\n2|B.EXE|5|\n2|C."
                               "EXE|1|\n1|C.EXE|1|\n"},
      {"an inclusion rule put before the others",
       std::string(kThreats) + "[Inclusions]\n1|A.EXE|10|F\n2|A.EXE|20|F\n",
       std::string(kThreats) + "[Inclusions]\n1|A.EXE|5|F\n1|A.EXE|10|F\n2|A.EXE|20|F\n"},
      {"entries in arrival order: inserted, removed, repeated",
       std::string(kThreats) +
           "[RestrictedZones]\na.example\nb.example\nc.example\nb.example\n"
           "[RestrictedIPs]\n192.0.2.1\n192.0.2.2\n[CLSIDKey]\nHKCR|a\\\\\nHKCU|a\\\\\n",
       std::string(kThreats) +
           "[RestrictedZones]\na.example\nnew.example\nc.example\nb.example\nb.example\n"
           "[RestrictedIPs]\n192.0.2.2\n[CLSIDKey]\nHKCU|a\\\\\nHKCR|a\\\\\nHKLM|z\\\\\n"},
      {"a new ActiveX control of two present threats",
       std::string(kThreats) + "[ActiveX]\n1|Ctl\n",
       std::string(kThreats) + "[ActiveX]\n1|Ctl\n[ActiveX]\n2|Other\n1|Other\n"},
  };
  for (const DiffCase& c : cases) {
    MemoryPlatform platform;
    // Made before the first file is written into it.
    platform.MakeFolder("/data");
    Compiled(platform, Source("2026.01.0007", c.old_body), "/data/Vod.DAT", "old.defs");
    Compiled(platform, Source("2026.01.0008", c.new_body), "new.dat", "new.defs");
    // The output's name is not free: the engine's merge finds the delta in /data by the version
    // after OLD's. Even the case without changes needs the file, because the merge must still
    // bring the saved version to 0008.
    const Outcome run = Command(
        platform, {"diff", "/data/Vod.DAT", "new.dat", "-o", "/data/2026.01.0008"});
    EXPECT_EQ(run.exit, kExitOk) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(MergedAgainstNew(platform, "2026.01.0008"), "") << c.name;
  }
}

TEST(DefsDiff, WarnsForEachChangeNoDeltaCanMakeAndExits1) {
  const std::string a = "0E38D44BEB63ADE422835E778C85F77A";
  // The common end of the warnings about changed entries, with its newline, so a case with two of
  // them puts it after each.
  const std::string keeps =
      "; a delta cannot replace an entry that OLD has, so the merge keeps OLD's\n";
  struct Case {
    const char* name;
    std::string old_body;
    std::string new_body;
    const char* new_version;
    std::string warnings;
  };
  // Entries are matched by their key, not their whole content: the cookies "c" and "C" count as
  // one whose id changed, and the message spells it as NEW does. The ActiveX case fails for
  // another reason: threat 3 is not in OLD, so the merge finds only the name "Vellum.One,". In the
  // last case 0007 is followed by 0008, which is not NEW's 0010.
  const Case cases[] = {
      {"a changed data text", kThreats,
       "[SpywareInfo]\n1|Vellum.One|1|\\x01|one, changed\n2|Vellum.Two|2|\\x02|two\n",
       "2026.01.0008",
       "vellum-defs: warning: SpywareInfo id 1: the data text changed from \"one\" to "
       "\"one, "
       "changed\"" +
           keeps},
      {"a changed name, code and info", kThreats,
       "[SpywareInfo]\n1|Vellum.Uno|4|\\x03|one\n2|Vellum.Two|2|\\x02|two\n",
       "2026.01.0008",
       "vellum-defs: warning: SpywareInfo id 1: the name changed from \"Vellum.One\" to "
       "\"Vellum.Uno\"" +
           keeps +
           "vellum-defs: warning: SpywareInfo id 1: the code and info changed from "
           "\"1|\\x01\" "
           "to \"4|\\x03\"" +
           keeps},
      {"a digest gaining a threat id",
       std::string(kThreats) + "[Extensions]\nexe\n[MD5]\n1|" + a + "\n",
       std::string(kThreats) + "[Extensions]\nexe\n[MD5]\n1|" + a + "\n2|" + a + "\n",
       "2026.01.0008",
       "vellum-defs: warning: MD5 digest " + a +
           ": the threat ids changed from 1 to 1,2" + keeps},
      {"a cookie and a registry key of another threat",
       std::string(kThreats) + "[Cookies]\n1|c\n[Registry]\n1|HKLM|Software\\\\X|Run\n",
       std::string(kThreats) + "[Cookies]\n2|C\n[Registry]\n2|HKLM|Software\\\\X|Run\n",
       "2026.01.0008",
       "vellum-defs: warning: Cookies name \"C\": the first id changed from 1 to 2" +
           keeps +
           "vellum-defs: warning: Registry key HKLM|Software\\\\X|Run: the first id "
           "changed from "
           "1 to 2, the threat ids changed from 1 to 2" +
           keeps},
      {"a renamed threat kind", std::string(kThreats) + "[Threats]\n1|Adware\n",
       std::string(kThreats) + "[Threats]\n1|Advertising\n", "2026.01.0008",
       "vellum-defs: warning: Threats id 1: the name changed from \"Adware\" to "
       "\"Advertising\"" +
           keeps},
      {"an ActiveX control of a threat the delta adds", kThreats,
       std::string(kThreats) +
           "[SpywareInfo]\n3|Vellum.Three|0||\n[ActiveX]\n1|Ctl\n3|Ctl\n",
       "2026.01.0008",
       "vellum-defs: warning: ActiveX control \"Ctl\": the merge takes its threat names "
       "from OLD, "
       "giving \"Vellum.One,\" where NEW has \"Vellum.One,Vellum.Three\"\n"},
      {"a version that does not follow OLD's", kThreats, kThreats, "2026.01.0010",
       "vellum-defs: warning: the delta brings OLD to version 2026.01.0008 (the one "
       "after "
       "OLD's), where NEW has version 2026.01.0010\n"},
  };
  for (const Case& c : cases) {
    MemoryPlatform platform;
    Compiled(platform, Source("2026.01.0007", c.old_body), "old.dat", "old.defs");
    Compiled(platform, Source(c.new_version, c.new_body), "new.dat", "new.defs");
    const Outcome run =
        Command(platform, {"diff", "old.dat", "new.dat", "-o", "delta.dat"});
    // The delta holds what can be expressed, so it is written all the same, as the check for the
    // file below confirms; the exit code says that merging it will not give NEW.
    EXPECT_EQ(run.exit, kExitInexact) << c.name;
    EXPECT_EQ(run.err, c.warnings) << c.name;
    EXPECT_TRUE(platform.Exists("delta.dat")) << c.name;
  }
}

TEST(DefsDiff, WritesTheRecordsOfTheDeltaWithTheNextVersion) {
  MemoryPlatform platform;
  // Threat 2 and its digest are only in OLD, so both must turn into removals. The extension is the
  // same in both files and is there to keep the [MD5] record from drawing a warning.
  Compiled(platform,
           Source("2026.01.0007",
                  std::string(kThreats) +
                      "[Extensions]\nexe\n[MD5]\n2|D41D8CD98F00B204E9800998ECF8427E\n"
                      "[FileSHA256]\n1|" + std::string(64, 'a') + "|*\n[FileMD5]\n1|" +
                      std::string(32, 'b') + "|100\n"),
           "old.dat", "old.defs");
  // A file digest kept, one added, and one whose size changed (removed and
  // added again).
  Compiled(platform,
           Source("2026.01.0008",
                  "[SpywareInfo]\n1|Vellum.One|1|\\x01|one\n3|Vellum.Three|3||three\n"
                  "[Categories]\n7|New category\n[Extensions]\nexe\n[FileMD5]\n1|" +
                      std::string(32, 'b') + "|200\n[FileSHA256]\n3|" +
                      std::string(64, 'c') + "|*\n1|" + std::string(64, 'A') + "|*\n"),
           "new.dat", "new.defs");
  ASSERT_EQ(Command(platform, {"diff", "old.dat", "new.dat", "-o", "delta.dat"}).exit,
            kExitOk);
  const Outcome dump = Command(platform, {"dump", "delta.dat"});
  // In each section the additions come before the removals. The SHA-256 digest of threat 1, in
  // lower case in OLD and upper case in NEW, counts as unchanged and is absent. Sections of ids
  // and names, and the file digests, are written even when empty, while CLSIDKey, Extensions,
  // Inclusions, Registry and the two Restricted sections are left out here, having no change.
  EXPECT_EQ(
      dump.out,
      "version = 2026.01.0008\ndate = 2026.01.0008\nkind = delta\n"
      "\n[SpywareInfo]\n+3|Vellum.Three|3||three\n-2|Vellum.Two|2|\\x02|two\n[End]\n"
      "\n[ActiveX]\n[End]\n\n[AddRemove]\n[End]\n\n[CLSID]\n[End]\n"
      "\n[Categories]\n+7|New category\n[End]\n"
      "\n[Cookies]\n[End]\n\n[DoNotUnregister]\n[End]\n"
      "\n[FileMD5]\n+1|" + std::string(32, 'B') + "|200\n-1|" + std::string(32, 'B') +
          "|100\n[End]\n\n[FileSHA1]\n[End]\n\n[FileSHA256]\n+3|" +
          std::string(64, 'C') + "|*\n[End]\n"
      "\n[MD5]\n-2|D41D8CD98F00B204E9800998ECF8427E\n[End]\n"
      "\n[Startup]\n[End]\n\n[Threats]\n[End]\n");
}

TEST(DefsDiff, RefusesWhatIsNoPairOfFullFiles) {
  MemoryPlatform platform;
  Compiled(platform, Source("2026.01.0007", ""), "old.dat", "old.defs");
  Compiled(platform, std::string(kDeltaHeader), "delta.dat", "delta.defs");
  // Compiled cannot be used for this one: a version that does not end in four digits draws a
  // warning, and Compiled would fail on it.
  platform.PutFile("unnumbered.defs", Source("release", ""));
  ASSERT_EQ(
      Command(platform, {"compile", "unnumbered.defs", "-o", "unnumbered.dat"}).exit,
      kExitOk);
  platform.PutFile("short.dat", "\x10");
  struct Case {
    Lines arguments;
    std::string error;
  };
  // The faulty file stands first in some cases and second in another, so both inputs are checked.
  // These are refusals with kExitError and no output, unlike the diffs above that warn and still
  // write.
  const Case cases[] = {
      {{"diff", "missing.dat", "old.dat", "-o", "d"},
       "vellum-defs: cannot open missing.dat\n"},
      {{"diff", "old.dat", "short.dat", "-o", "d"},
       "vellum-defs: short.dat is not a whole definitions file\n"},
      {{"diff", "delta.dat", "old.dat", "-o", "d"},
       "vellum-defs: delta.dat is a delta file; diff compares two full files\n"},
      {{"diff", "unnumbered.dat", "old.dat", "-o", "d"},
       "vellum-defs: unnumbered.dat: its version \"release\" does not end in four "
       "digits, so no "
       "delta can follow it\n"},
  };
  for (const Case& c : cases) {
    const Outcome run = Command(platform, c.arguments);
    EXPECT_EQ(run.exit, kExitError) << c.arguments[1];
    EXPECT_EQ(run.err, c.error) << c.arguments[1];
    // The cases share one platform and one output name, so a file written by mistake would also
    // fail the cases after it.
    EXPECT_FALSE(platform.Exists("d")) << c.arguments[1];
  }
}

// --- info ------------------------------------------------------------------------

TEST(DefsInfo, PrintsTheHeaderAndTheRecordsOfEachSection) {
  MemoryPlatform platform;
  std::ifstream sample(VELLUM_SAMPLE_SOURCE, std::ios::binary);
  std::stringstream text;
  text << sample.rdbuf();
  Compiled(platform, text.str(), "sample.dat", "sample.defs");
  Compiled(platform,
           std::string(kDeltaHeader) + "[MD5]\n+1|" + std::string(32, '0') + "\n-2|" +
               std::string(32, 'F') + "\n+3|" + std::string(32, '1') +
               "\n[Threats]\n-1|x\n[FileSHA256]\n+4|" + std::string(64, 'a') +
               "|*\n+4|" + std::string(64, 'b') + "|100\n[FileSHA1]\n-5|" +
               std::string(40, 'c') + "|*\n",
           "delta.dat", "delta.defs");
  const Outcome full = Command(platform, {"info", "sample.dat"});
  EXPECT_EQ(full.exit, kExitOk);
  // The counts are those of the sample source, so a record added to or taken from the sample has
  // to be counted here too. Sections without records are listed with 0.
  EXPECT_EQ(full.out,
            "version:         2026.01.0001\n"
            "date:            21 Jan 26\n"
            "kind:            full\n"
            "SpywareInfo:     3\n"
            "ActiveX:         1\n"
            "AddRemove:       1\n"
            "CLSIDKey:        1\n"
            "CLSID:           1\n"
            "Categories:      3\n"
            "Cookies:         1\n"
            "DoNotUnregister: 1\n"
            "Extensions:      2\n"
            "FileMD5:         0\n"
            "FileSHA1:        0\n"
            "FileSHA256:      0\n"
            "Inclusions:      2\n"
            "MD5:             3\n"
            "Registry:        2\n"
            "RestrictedIPs:   1\n"
            "RestrictedZones: 1\n"
            "Startup:         1\n"
            "Threats:         3\n");
  const Outcome delta = Command(platform, {"info", "delta.dat"});
  EXPECT_EQ(delta.exit, kExitOk);
  // The first number is the sum of both operations: the MD5 records +1, -2 and +3 give 3 (+2 -1).
  // The brackets appear for a delta only, and on each section's line, even at 0.
  EXPECT_EQ(delta.out,
            "version:         2026.01.0008\n"
            "date:            22 Jan 2026\n"
            "kind:            delta\n"
            "SpywareInfo:     0 (+0 -0)\n"
            "ActiveX:         0 (+0 -0)\n"
            "AddRemove:       0 (+0 -0)\n"
            "CLSIDKey:        0 (+0 -0)\n"
            "CLSID:           0 (+0 -0)\n"
            "Categories:      0 (+0 -0)\n"
            "Cookies:         0 (+0 -0)\n"
            "DoNotUnregister: 0 (+0 -0)\n"
            "Extensions:      0 (+0 -0)\n"
            "FileMD5:         0 (+0 -0)\n"
            "FileSHA1:        1 (+0 -1)\n"
            "FileSHA256:      2 (+2 -0)\n"
            "Inclusions:      0 (+0 -0)\n"
            "MD5:             3 (+2 -1)\n"
            "Registry:        0 (+0 -0)\n"
            "RestrictedIPs:   0 (+0 -0)\n"
            "RestrictedZones: 0 (+0 -0)\n"
            "Startup:         0 (+0 -0)\n"
            "Threats:         1 (+0 -1)\n");
}

// --- the command line --------------------------------------------------------------

TEST(DefsCommand, ArgumentsUsageAndUnreadableFiles) {
  MemoryPlatform platform;
  // A source of header lines alone, which compile accepts. The info case uses the same file as
  // something that is not a definitions file.
  platform.PutFile("t.defs", kFullHeader);
  // The first paragraph of the help, with the newline that ends its last line but without the
  // blank line after it. Wrong arguments print this after the message; a file that cannot be read
  // or written gets the message alone.
  const std::string usage(DefsHelp().substr(0, DefsHelp().find("\n\n") + 1));
  struct Case {
    Lines arguments;
    int exit;
    std::string out;
    std::string err;
  };
  // Help and version win over the other arguments wherever they stand. The case with -o old.dat
  // names files that do not exist here, which shows that the clash of names is found before
  // anything is opened. "--" does not end the options: it draws the error for a wrong number of
  // files.
  const Case cases[] = {
      {{"--help"}, kExitOk, std::string(DefsHelp()), ""},
      {{"info", "x", "-h"}, kExitOk, std::string(DefsHelp()), ""},
      {{"help"}, kExitOk, std::string(DefsHelp()), ""},
      {{"--version"}, kExitOk, "vellum-defs " VELLUM_PROJECT_VERSION "\n", ""},
      {{"info", "x", "--version"}, kExitOk, "vellum-defs " VELLUM_PROJECT_VERSION "\n", ""},
      {{}, kExitError, "", "vellum-defs: no command given\n" + usage},
      {{"frob"}, kExitError, "", "vellum-defs: unknown command frob\n" + usage},
      {{"compile", "t.defs"},
       kExitError,
       "",
       "vellum-defs: compile takes SOURCE and -o FILE\n" + usage},
      {{"compile", "t.defs", "-o"},
       kExitError,
       "",
       "vellum-defs: -o needs a file name\n" + usage},
      {{"compile", "t.defs", "-o", "a", "-o", "b"},
       kExitError,
       "",
       "vellum-defs: -o given twice\n" + usage},
      {{"dump", "--bogus", "x"},
       kExitError,
       "",
       "vellum-defs: unknown option --bogus\n" + usage},
      {{"diff", "a", "-o", "d"},
       kExitError,
       "",
       "vellum-defs: diff takes OLD, NEW and -o DELTA\n" + usage},
      {{"info", "a", "b"}, kExitError, "", "vellum-defs: info takes one FILE\n" + usage},
      {{"diff", "old.dat", "new.dat", "-o", "old.dat"},
       kExitError,
       "",
       "vellum-defs: -o old.dat names an input file\n" + usage},
      {{"compile", "missing.defs", "-o", "out.dat"},
       kExitError,
       "",
       "vellum-defs: cannot read missing.defs\n"},
      {{"dump", "missing.dat"}, kExitError, "", "vellum-defs: cannot open missing.dat\n"},
      {{"info", "t.defs"},
       kExitError,
       "",
       "vellum-defs: t.defs: the file ends inside its header\n"},
      {{"compile", "t.defs", "-o", "no/such/folder/out.dat"},
       kExitError,
       "",
       "vellum-defs: cannot write no/such/folder/out.dat\n"},
      {{"compile", "--", "t.defs", "-o", "out.dat"},
       kExitError,
       "",
       "vellum-defs: compile takes SOURCE and -o FILE\n" + usage},
  };
  for (const Case& c : cases) {
    const Outcome run = Command(platform, c.arguments);
    // The arguments one per line, to tell the cases apart in a failure; the case without arguments
    // gets a name of its own.
    const std::string label = c.arguments.empty() ? "(none)" : Joined(c.arguments);
    EXPECT_EQ(run.exit, c.exit) << label;
    EXPECT_EQ(run.out, c.out) << label;
    EXPECT_EQ(run.err, c.err) << label;
  }
  // A record cut short names the file and the record.
  Compiled(platform, std::string(kFullHeader) + "[Cookies]\n5|cookie\n", "whole.dat", "t.defs",
           "t.defs:5: warning: no [SpywareInfo] record names the threat id 5, so what this "
           "Cookies record finds has no threat name\n");
  // Six records stand before the check: version, date, kind, the [Cookies] marker, the cookie and
  // the end marker. The cut takes off the check record with its two bytes of length and then three
  // bytes more, so the end marker is the one cut short and the message names record 6.
  const std::string whole = platform.GetFile("whole.dat").value_or("");
  // Cut inside the end marker, the last record before the check.
  platform.PutFile("cut.dat", whole.substr(0, whole.size() - 2 - kCheckRecordLength - 3));
  for (const char* command : {"dump", "info"}) {
    const Outcome run = Command(platform, {command, "cut.dat"});
    EXPECT_EQ(run.exit, kExitError) << command;
    EXPECT_EQ(run.err,
              "vellum-defs: cut.dat: record 6 is cut short by the end of the file\n")
        << command;
  }
}

// The built vellum-defs, run as a user runs it.
TEST(DefsCommand, TheBuiltProgram) {
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / "vellum_defs_program_test";
  // Removes what an interrupted run may have left, so that old output cannot pass for new. The
  // folder must then exist before the first run, because the shell opens the redirected files in
  // it.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // Puts the arguments into the shell command as they are, so a caller has to quote a path itself.
  // Each run overwrites the two files that catch output and errors, and they are read back before
  // the next one starts.
  const auto run = [&](const std::string& arguments, std::string* out, std::string* err) {
    const std::string command = std::string("\"") + VELLUM_DEFS_COMMAND + "\" " +
                                arguments + " >\"" + (folder / "out").string() +
                                "\" 2>\"" + (folder / "err").string() + "\"";
    const int status = std::system(command.c_str());
    const auto read = [](const std::filesystem::path& path) {
      std::ifstream file(path, std::ios::binary);
      std::stringstream text;
      text << file.rdbuf();
      return text.str();
    };
    *out = read(folder / "out");
    *err = read(folder / "err");
    // std::system gives a wait status, not an exit code. A program ended by a signal has no exit
    // code and gives -1, so a crash is not taken for an ordinary error.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string out;
  std::string err;
  EXPECT_EQ(run("--help", &out, &err), kExitOk);
  EXPECT_EQ(out, DefsHelp());
  EXPECT_EQ(err, "");

  EXPECT_EQ(run("--bogus", &out, &err), kExitError);
  EXPECT_EQ(out, "");
  // Only the first line is compared, since the usage follows it; the next check looks for one line
  // of that usage anywhere in the rest.
  EXPECT_EQ(err.substr(0, err.find('\n') + 1), "vellum-defs: unknown option --bogus\n");
  EXPECT_NE(err.find("usage: vellum-defs compile SOURCE -o FILE\n"), std::string::npos)
      << err;

  const std::string compiled = (folder / "Vod.DAT").string();
  EXPECT_EQ(
      run(std::string("compile \"") + VELLUM_SAMPLE_SOURCE + "\" -o \"" + compiled + "\"",
          &out, &err),
      kExitOk);
  // The sample has to compile without a single warning, as it does in memory in the tests above.
  EXPECT_EQ(err, "");
  std::ifstream mine(compiled, std::ios::binary);
  std::ifstream built(VELLUM_SAMPLE_DATA, std::ios::binary);
  std::stringstream mine_bytes;
  std::stringstream built_bytes;
  mine_bytes << mine.rdbuf();
  built_bytes << built.rdbuf();
  // Streams that could not be opened both read as empty and would compare equal below, so this
  // makes sure there is something to compare.
  EXPECT_FALSE(mine_bytes.str().empty());
  // The built file comes from the same source, so equal bytes show that compiling gives the same
  // result each time.
  EXPECT_EQ(mine_bytes.str(), built_bytes.str()) << "the build's sample-data/Vod.DAT";

  EXPECT_EQ(run("info \"" + (folder / "missing.dat").string() + "\"", &out, &err),
            kExitError);
  EXPECT_EQ(err, "vellum-defs: cannot open " + (folder / "missing.dat").string() + "\n");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vellum::defs

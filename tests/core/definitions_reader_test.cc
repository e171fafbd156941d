// DefinitionsReader: the header, the sections and their markers, the
// layout of every record shape, the operations of delta files, the binary
// sections, and what damaged, cut or hostile files do to a reader. Files are
// built record by record with our own writer; damaged ones by patching one
// field of a valid file.
#include "definitions/definitions_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "definitions/definitions_writer.h"
#include "definitions/section_codes.h"
#include "platform/testing/fault_platform.h"
#include "platform/testing/forwarding_platform.h"
#include "platform/testing/memory_platform.h"
#include "vellum/build_keys.h"

namespace vellum {
namespace {

using platform::testing::FaultKind;
using platform::testing::FaultPlatform;
using platform::testing::ForwardingPlatform;
using platform::testing::MemoryPlatform;
using Lines = std::vector<std::string>;

constexpr char kPath[] = "Vod.DAT";
// Upper-case hex, the form in which the reader hands a digest to on_id_text. The text is the
// well-known MD5 of empty input, so a digest case can be checked without computing anything.
constexpr std::string_view kEmptyDigest = "D41D8CD98F00B204E9800998ECF8427E";

// Takes ints so that values up to 255 can be listed without a narrowing error where char is
// signed. Bytes are pushed one at a time, so zeros inside the list are kept and counted in the
// length.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// Two bytes, low byte first: Id(300) gives 2C 01 and Id(65535) gives FF FF. Bits above the
// sixteenth are dropped.
std::string Id(int id) { return Bytes({id & 0xFF, (id >> 8) & 0xFF}); }

// The 16 bytes of the empty-input digest, each group of eight digits one
// little-endian word.
std::string EmptyDigestWords() {
  // The first word of the text, D41D8CD9, is stored as D9 8C 1D D4. The reader has to turn each
  // group of four bytes round to arrive at kEmptyDigest, so a decoder that printed the bytes in
  // file order would fail the digest cases.
  return Bytes({0xD9, 0x8C, 0x1D, 0xD4, 0x04, 0xB2, 0x00, 0x8F, 0x98, 0x09,
                0x80, 0xE9, 0x7E, 0x42, 0xF8, 0xEC});
}

// Pads to eight digits, so root handles always have the same width in the recorded lines. Eight
// digits and the terminator fit well within the buffer.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

// Builds a definitions file record by record with the writer's record
// level, and remembers where each record starts.
class FileBuilder {
 public:
  // The delta flag selects the default kind in Header and is passed to the writer at each Open,
  // because binary handling keeps one more byte plain in a delta file. The key must be the one the
  // tests give the reader, or nothing deciphers.
  explicit FileBuilder(bool delta = false)
      : delta_(delta),
        scratch_(std::make_unique<MemoryPlatform>()),
        writer_(std::make_unique<DefinitionsWriter>(*scratch_)) {
    writer_->SetKey(keys::kLoadKey);
  }

  // Writes the three header records in the order the format expects: version, date, kind. They
  // take indexes 0 to 2 in Starts(), so the first body record is always at index 3. An empty kind
  // means the one that matches the delta flag.
  FileBuilder& Header(std::string_view version = "2005.01.0123",
                      std::string_view date = "Mar 2005",
                      std::string_view kind = "") {
    Piece(1, "Ver=" + std::string(version));
    Piece(1, "Date=" + std::string(date));
    return Piece(1, kind.empty() ? (delta_ ? "DELTA" : "VOD") : kind);
  }
  // A header record as given (any text, 1-byte length).
  FileBuilder& HeaderRecord(std::string_view plain) { return Piece(1, plain); }
  // A body record: enciphered whole, or with binary handling its operation
  // prefix and id plain.
  FileBuilder& Record(std::string_view plain) { return Piece(2, plain); }
  // Stays in force for the records that follow until it is switched back. The marker that opens a
  // binary section is written before switching on, while the marker that closes it is written with
  // handling still on, behind filler bytes that stand in for the plain part.
  FileBuilder& Binary(bool on) {
    binary_ = on;
    return *this;
  }
  // Bytes appended as they are: a hand-made record.
  FileBuilder& Raw(std::string_view bytes) {
    // The start is noted before the bytes are added, as in Piece, so hand-made records count in
    // Starts() like written ones. No length is added: the caller supplies the length bytes too.
    starts_.push_back(bytes_.size());
    bytes_ += bytes;
    return *this;
  }

  const std::string& Bytes() const { return bytes_; }
  // Where each record starts, in file order.
  const std::vector<size_t>& Starts() const { return starts_; }

 private:
  // Writes one record to a scratch file of its own and appends that file's content to the image.
  // This relies on each Open starting "piece" afresh and on the record being complete after Close.
  // Width is the size of the length field: 1 byte for header records, 2 for body records.
  FileBuilder& Piece(size_t width, std::string_view plain) {
    EXPECT_TRUE(writer_->Open("piece", delta_));
    // Set again after each Open, so the framing of a record depends only on binary_ at the time of
    // the call, not on what was written before it.
    writer_->SetBinaryHandling(binary_);
    EXPECT_TRUE(writer_->WriteRecord(width, plain));
    EXPECT_TRUE(writer_->Close());
    starts_.push_back(bytes_.size());
    bytes_ += *scratch_->GetFile("piece");
    return *this;
  }

  bool delta_;
  bool binary_ = false;
  // The writer is built on the scratch platform, so this member has to stay declared before
  // writer_: it is then constructed first and destroyed last. Holding both by pointer keeps their
  // addresses fixed when a builder is returned by value.
  std::unique_ptr<MemoryPlatform> scratch_;
  std::unique_ptr<DefinitionsWriter> writer_;
  std::string bytes_;
  std::vector<size_t> starts_;
};

// Every handler call as one line of text.
DefinitionsHandlers Recorder(Lines* lines) {
  // The handlers keep the bare pointer to the caller's vector, which must outlive every read made
  // with them. Each one formats its arguments into a new string at once, so no string_view is held
  // after the call.
  DefinitionsHandlers handlers;
  handlers.on_header = [lines](int32_t which, std::string_view value) {
    lines->push_back("header " + std::to_string(which) + " " + std::string(value));
  };
  handlers.on_spyware_info = [lines](int32_t op, int32_t id, std::string_view name,
                                     std::string_view data, int32_t code,
                                     std::string_view info) {
    // Fields appear in the order of the handler's arguments (name, data, code, info), which
    // differs from their order in the record (name, code, info, data).
    lines->push_back("spyware op=" + std::to_string(op) + " id=" + std::to_string(id) +
                     " name=" + std::string(name) + " data=" + std::string(data) +
                     " code=" + std::to_string(code) + " info=" + std::string(info));
  };
  handlers.on_id_text = [lines](int32_t section, int32_t op, int32_t id,
                                std::string_view text) {
    lines->push_back("id_text " + std::to_string(section) + " op=" + std::to_string(op) +
                     " id=" + std::to_string(id) + " " + std::string(text));
  };
  handlers.on_small_id_text = [lines](int32_t section, int32_t op, uint8_t id,
                                      std::string_view text) {
    // std::to_string promotes the uint8_t to int, so an id of 200 is written as "200" and not as a
    // character or a negative number.
    lines->push_back("small " + std::to_string(section) + " op=" + std::to_string(op) +
                     " id=" + std::to_string(id) + " " + std::string(text));
  };
  handlers.on_root_text = [lines](int32_t op, uint32_t root, std::string_view text) {
    lines->push_back("root op=" + std::to_string(op) + " root=" + Hex(root) + " " +
                     std::string(text));
  };
  handlers.on_text = [lines](int32_t section, int32_t op, std::string_view text) {
    lines->push_back("text " + std::to_string(section) + " op=" + std::to_string(op) +
                     " " + std::string(text));
  };
  handlers.on_inclusion = [lines](int32_t op, int32_t id, std::string_view name,
                                  std::string_view sizes, std::string_view folder) {
    lines->push_back("inclusion op=" + std::to_string(op) + " id=" + std::to_string(id) +
                     " name=" + std::string(name) + " sizes=" + std::string(sizes) +
                     " folder=" + std::string(folder));
  };
  handlers.on_registry = [lines](int32_t op, int32_t id, uint32_t root,
                                 std::string_view key, std::string_view value) {
    lines->push_back("registry op=" + std::to_string(op) + " id=" + std::to_string(id) +
                     " root=" + Hex(root) + " key=" + std::string(key) +
                     " value=" + std::string(value));
  };
  return handlers;
}

struct ReadResult {
  bool read = false;
  Lines lines;
};

// Builds a new platform and reader for each call, so nothing carries over between cases. The lines
// are returned even when the read fails; the tests for cut and patched files depend on seeing what
// was delivered before the failure.
ReadResult ReadBytes(const std::string& bytes, bool header_only = false) {
  MemoryPlatform platform;
  platform.PutFile(kPath, bytes);
  DefinitionsReader reader(platform);
  EXPECT_TRUE(reader.SetKey(keys::kLoadKey));
  ReadResult result;
  reader.SetHandlers(Recorder(&result.lines));
  result.read = reader.Read(kPath, header_only);
  return result;
}

// The lines of a file's body, without the three header lines.
Lines BodyLines(const ReadResult& result) {
  // A read that failed inside the header may have left fewer than three lines. It then counts as
  // having no body, and the iterator arithmetic below never passes the end.
  if (result.lines.size() < 3) return {};
  return Lines(result.lines.begin() + 3, result.lines.end());
}

bool StartsWith(const Lines& lines, const Lines& prefix) {
  // The size test has to come first: std::equal walks the whole prefix and would run past the end
  // of a shorter vector. An empty prefix matches anything.
  return lines.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), lines.begin());
}

TEST(DefinitionsReader, RegistryRecordReachesTheHandlerWithItsRootHandle) {
  FileBuilder file;
  // The record is the id (2C 01), one root byte, then key and value split by a bar. Root byte 2
  // becomes 80000002, the Windows handle value of HKEY_LOCAL_MACHINE. The file stops without an
  // end marker, and that still counts as a good read.
  file.Header().Record("~~[Registry]").Record(Id(300) + Bytes({2}) + "Software\\X|Run");
  const ReadResult result = ReadBytes(file.Bytes());
  EXPECT_TRUE(result.read);
  EXPECT_EQ(BodyLines(result),
            Lines{"registry op=0 id=300 root=80000002 key=Software\\X value=Run"});
}

TEST(DefinitionsReader, EveryRecordShapeIsDecodedByItsSectionLayout) {
  struct Case {
    const char* name;
    std::string_view marker;
    std::string record;
    std::string expected;
  };
  const std::string digest_line = std::string(kEmptyDigest);
  // The rows differ in what precedes the text: a two-byte id, a one-byte id (categories, threats),
  // a root byte (clsid key), id and root (registry), or nothing (extensions, restricted zones).
  // Missing fields come out empty and text after the last field is dropped. The code field skips
  // leading blanks and stops at the first non-digit, so " 7x" gives 7. Address bytes are padded to
  // three digits: 255, 1, 20, 100 becomes 255.001.020.100.
  const Case cases[] = {
      {"spyware info", "~~[SpywareInfo]", Id(17) + "Foo|300|info text|data text",
       "spyware op=0 id=17 name=Foo data=data text code=300 info=info text"},
      {"spyware info, code read by its leading digits", "~~[SpywareInfo]",
       Id(18) + "Bar| 7x|i|d", "spyware op=0 id=18 name=Bar data=d code=7 info=i"},
      {"spyware info with missing fields", "~~[SpywareInfo]", Id(19) + "Baz|12",
       "spyware op=0 id=19 name=Baz data= code=12 info="},
      {"spyware info, text after the last field", "~~[SpywareInfo]",
       Id(20) + "N|1|I|D|extra", "spyware op=0 id=20 name=N data=D code=1 info=I"},
      {"activex", "~~[ActiveX]", Id(12) + "Ctl.Name", "id_text 1 op=0 id=12 Ctl.Name"},
      {"add/remove", "~~[AddRemove]", Id(65535) + "Bad Toolbar",
       "id_text 2 op=0 id=65535 Bad Toolbar"},
      {"categories", "~~[Categories]", Bytes({5}) + "Adware", "small 3 op=0 id=5 Adware"},
      {"clsid", "~~[CLSID]", Id(40) + "{0000-11}", "id_text 4 op=0 id=40 {0000-11}"},
      {"clsid key", "~~[CLSIDKey]", Bytes({0}) + "Software\\Classes\\CLSID\\",
       "root op=0 root=80000000 Software\\Classes\\CLSID\\"},
      {"cookies", "~~[Cookies]", Id(6) + "tracker", "id_text 6 op=0 id=6 tracker"},
      {"extensions", "~~[Extensions]", "EXE", "text 8 op=0 EXE"},
      {"inclusions", "~~[Inclusions]", Id(90) + "EVIL.EXE|100*200|SYSTEM32",
       "inclusion op=0 id=90 name=EVIL.EXE sizes=100*200 folder=SYSTEM32"},
      {"inclusions without sizes or folder", "~~[Inclusions]", Id(91) + "a.dll||",
       "inclusion op=0 id=91 name=a.dll sizes= folder="},
      {"registry", "~~[Registry]", Id(300) + Bytes({1}) + "Software\\X|",
       "registry op=0 id=300 root=80000001 key=Software\\X value="},
      {"restricted address", "~~[RestrictedIPs]", Bytes({10, 0, 0, 1}),
       "text 12 op=0 010.000.000.001"},
      {"restricted address, high bytes", "~~[RestrictedIPs]", Bytes({255, 1, 20, 100}),
       "text 12 op=0 255.001.020.100"},
      {"restricted zone", "~~[RestrictedZones]", "ads.example", "text 13 op=0 ads.example"},
      {"startup", "~~[Startup]", Id(14) + "runme", "id_text 14 op=0 id=14 runme"},
      {"threats, an id above 127", "~~[Threats]", Bytes({200}) + "Trojan",
       "small 15 op=0 id=200 Trojan"},
  };
  for (const Case& c : cases) {
    FileBuilder file;
    file.Header().Record(c.marker).Record(c.record).Record("~~[End]");
    const ReadResult result = ReadBytes(file.Bytes());
    EXPECT_TRUE(result.read) << c.name;
    // Exactly one line is expected, which also shows that neither the opening marker nor "~~[End]"
    // reaches a handler as a record.
    EXPECT_EQ(BodyLines(result), Lines{c.expected}) << c.name;
  }
}

TEST(DefinitionsReader, BinarySectionsGiveTheDigestTextOfTheirWords) {
  struct Case {
    const char* name;
    std::string_view marker;
    int section;
  };
  for (const Case c : {Case{"md5", "~~[MD5]", 10}, Case{"do not unregister",
                                                       "~~[DoNotUnregister]", 7}}) {
    FileBuilder file;
    file.Header().Record(c.marker).Binary(true);
    // In a binary section the first two bytes of a record are plain and only the rest is
    // enciphered. The "aa" fills the place of the id, so that the marker falls wholly in the
    // enciphered part where the reader looks for it.
    file.Record(Id(7) + EmptyDigestWords()).Record("aa~~[End]").Binary(false);
    const ReadResult result = ReadBytes(file.Bytes());
    EXPECT_TRUE(result.read) << c.name;
    EXPECT_EQ(BodyLines(result),
              Lines{"id_text " + std::to_string(c.section) + " op=0 id=7 " +
                    std::string(kEmptyDigest)})
        << c.name;
  }
}

TEST(DefinitionsReader, DeltaRecordsCarryTheirOperation) {
  struct Case {
    const char* name;
    bool delta;
    std::string prefix;
    int operation;
  };
  // The operation reaches the handler as a character code: '+' is 43, '-' is 45, and 0 means the
  // file is not a delta. The zero byte is built with a count because a "\0" literal would convert
  // to an empty string.
  const Case cases[] = {
      {"full file: no prefix", false, "", 0},
      {"delta \"+\"", true, "+", 43},
      {"delta \"-\"", true, "-", 45},
      {"delta, any other byte adds", true, "x", 43},
      {"delta, a zero byte adds", true, std::string(1, '\0'), 43},
  };
  for (const Case& c : cases) {
    FileBuilder file(c.delta);
    // Markers carry no operation prefix, even in a delta file; only the records between them do.
    file.Header().Record("~~[Startup]").Record(c.prefix + Id(14) + "runme");
    file.Record("~~[MD5]").Binary(true).Record(c.prefix + Id(7) + EmptyDigestWords());
    // The filler must be as long as the plain part: two id bytes in a full file, three with the
    // operation byte in a delta. One byte more or less would shift the marker, and the section
    // would not end.
    file.Record(std::string(c.delta ? 3 : 2, 'a') + "~~[End]").Binary(false);
    const std::string op = " op=" + std::to_string(c.operation);
    const ReadResult result = ReadBytes(file.Bytes());
    EXPECT_TRUE(result.read) << c.name;
    EXPECT_EQ(BodyLines(result), (Lines{"id_text 14" + op + " id=14 runme",
                                        "id_text 10" + op + " id=7 " +
                                            std::string(kEmptyDigest)}))
        << c.name;
  }
}

TEST(DefinitionsReader, DeltaBinaryRecordKeepsOperationAndIdPlain) {
  FileBuilder file(/*delta=*/true);
  file.Header().Record("~~[MD5]").Binary(true).Record("-" + Id(0x0107) + EmptyDigestWords());
  const std::string& bytes = file.Bytes();
  // Indexes 0 to 2 are the header and 3 is the section marker, so 4 is the digest record.
  const size_t at = file.Starts()[4];
  // Length 19: three plain bytes, then the 16 digest bytes as two blocks.
  EXPECT_EQ(bytes.substr(at, 5), Bytes({19, 0, '-', 0x07, 0x01}));
  EXPECT_EQ(bytes.size() - at, 2u + 19u);
  // Shows that the digest itself does not stand in the file as plain bytes, in contrast to the
  // operation and id before it.
  EXPECT_NE(bytes.substr(at + 5), EmptyDigestWords());
  EXPECT_EQ(BodyLines(ReadBytes(bytes)),
            Lines{"id_text 10 op=45 id=263 " + std::string(kEmptyDigest)});
}

TEST(DefinitionsReader, RecordsOutsideASectionAreIgnored) {
  FileBuilder file;
  file.Header().Record("before any marker");
  // "exe" lies inside a section and is delivered; "dll" comes after the end marker and is dropped.
  // An unknown marker such as "~~[Bogus]" opens nothing, so the records after it are dropped as
  // well, until a known marker appears.
  file.Record("~~[Extensions]").Record("exe").Record("~~[End]").Record("dll");
  file.Record("~~[Bogus]").Record("ignored").Record(Id(3) + "also ignored");
  file.Record("~~[End]garbage").Record("not a marker either");
  file.Record("~~[RestrictedZones]").Record("ads.example");
  const ReadResult result = ReadBytes(file.Bytes());
  EXPECT_TRUE(result.read);
  EXPECT_EQ(BodyLines(result), (Lines{"text 8 op=0 exe", "text 13 op=0 ads.example"}));
}

TEST(DefinitionsReader, BinarySectionEndsOnlyAtItsEndMarkerAfterThePlainPart) {
  struct Case {
    const char* name;
    bool binary;  // how the "~~[End]" inside the section is written
  };
  // Neither form may close the section. Enciphered whole, the marker loses its first two bytes to
  // the plain part and the rest does not decipher to it. With two bytes plain, the enciphered part
  // holds only "[End]". The digest with id 2 is therefore still read, and "exe" afterwards proves
  // that the proper marker did close the section.
  for (const Case c : {Case{"enciphered whole", false}, Case{"with its first two bytes plain", true}}) {
    FileBuilder file;
    file.Header().Record("~~[MD5]").Binary(true).Record(Id(1) + EmptyDigestWords());
    file.Binary(c.binary).Record("~~[End]");
    file.Binary(true).Record(Id(2) + EmptyDigestWords()).Record("aa~~[End]");
    file.Binary(false).Record("~~[Extensions]").Record("exe");
    const ReadResult result = ReadBytes(file.Bytes());
    EXPECT_TRUE(result.read) << c.name;
    EXPECT_EQ(BodyLines(result), (Lines{"id_text 10 op=0 id=1 " + std::string(kEmptyDigest),
                                        "id_text 10 op=0 id=2 " + std::string(kEmptyDigest),
                                        "text 8 op=0 exe"}))
        << c.name;
  }
}

TEST(DefinitionsReader, InsideABinarySectionOnlyTheEndMarkerIsAMarker) {
  FileBuilder file;
  file.Header().Record("~~[MD5]").Binary(true);
  // Digest words whose bytes spell a marker text are a digest all the same.
  file.Record(Id(7) + "~~[MD5]" + Bytes({0, 1, 2, 3, 4, 5, 6, 7, 8}));
  // Nine marker characters and seven more bytes make up the sixteen of a digest, so this record
  // has the same length as any other digest record and can be told apart only by its place in the
  // section.
  file.Record(Id(8) + "~~[Bogus]" + Bytes({0, 1, 2, 3, 4, 5, 6}));
  file.Record("aa~~[End]").Binary(false).Record("~~[Extensions]").Record("exe");
  const ReadResult result = ReadBytes(file.Bytes());
  EXPECT_TRUE(result.read);
  // The first digest starts with the bytes 7E 7E 5B 4D ("~~[M"), which read as a little-endian
  // word give 4D5B7E7E; the next four, 44 35 5D 00, give 005D3544.
  EXPECT_EQ(BodyLines(result), (Lines{"id_text 10 op=0 id=7 4D5B7E7E005D35440403020108070605",
                                      "id_text 10 op=0 id=8 425B7E7E7375676F0201005D06050403",
                                      "text 8 op=0 exe"}));
}

TEST(DefinitionsReader, HeaderGivesVersionDateAndKind) {
  struct Case {
    const char* name;
    std::vector<std::string> records;  // the three header records
    Lines expected;
    bool delta;
  };
  // The reader drops four characters from the first record and five from the second whatever they
  // are: "XYZ=1" gives "1" and "ABCDE2" gives "2". A shorter record gives an empty value, not a
  // failure. The kind is compared with case, so "delta" is not a delta file. "Ver=1234" and
  // "Date=123" are exactly eight characters, one full cipher block with no room for filler.
  const Case cases[] = {
      {"full file", {"Ver=2005.01.0123", "Date=Mar 2005", "VOD"},
       {"header 1 2005.01.0123", "header 0 Mar 2005", "header 2 VOD"}, false},
      {"delta file", {"Ver=2005.01.0124", "Date=Apr", "DELTA"},
       {"header 1 2005.01.0124", "header 0 Apr", "header 2 DELTA"}, true},
      {"prefixes are not compared", {"XYZ=1", "ABCDE2", "delta"},
       {"header 1 1", "header 0 2", "header 2 delta"}, false},
      {"records shorter than their prefix", {"Ve", "Date", ""},
       {"header 1 ", "header 0 ", "header 2 "}, false},
      {"a text that fills its blocks", {"Ver=1234", "Date=123", "DELTA"},
       {"header 1 1234", "header 0 123", "header 2 DELTA"}, true},
  };
  for (const Case& c : cases) {
    // Built as a full file even for the delta rows, so IsDelta() can only come from the text of
    // the third record.
    FileBuilder file;
    for (const std::string& record : c.records) file.HeaderRecord(record);
    MemoryPlatform platform;
    platform.PutFile(kPath, file.Bytes());
    DefinitionsReader reader(platform);
    ASSERT_TRUE(reader.SetKey(keys::kLoadKey));
    Lines lines;
    reader.SetHandlers(Recorder(&lines));
    EXPECT_TRUE(reader.Read(kPath, false)) << c.name;
    EXPECT_EQ(lines, c.expected) << c.name;
    EXPECT_EQ(reader.IsDelta(), c.delta) << c.name;
  }
}

TEST(DefinitionsReader, HeaderOnlyReadStopsAfterTheHeader) {
  FileBuilder file;
  file.Header().Record("~~[Extensions]").Record("exe");
  const ReadResult header = ReadBytes(file.Bytes(), /*header_only=*/true);
  EXPECT_TRUE(header.read);
  EXPECT_EQ(header.lines,
            (Lines{"header 1 2005.01.0123", "header 0 Mar 2005", "header 2 VOD"}));
  // Reads the same bytes in full, to show that the body was there to be delivered and was left out
  // only because of header_only.
  EXPECT_EQ(BodyLines(ReadBytes(file.Bytes())), Lines{"text 8 op=0 exe"});
}

TEST(DefinitionsReader, FailsWhenTheHeaderCannotBeRead) {
  FileBuilder two;
  two.HeaderRecord("Ver=1").HeaderRecord("Date=2");
  struct Case {
    const char* name;
    std::string bytes;
    Lines expected;
  };
  // Header values are handed over as each record is read, so the first two still arrive when the
  // third is missing or cut. In the last row the length byte says 8 but only two bytes follow.
  const Case cases[] = {
      {"empty file", "", {}},
      {"two header records", two.Bytes(), {"header 1 1", "header 0 2"}},
      {"third record cut short", two.Bytes() + Bytes({8, 1, 2}), {"header 1 1", "header 0 2"}},
  };
  for (const Case& c : cases) {
    const ReadResult result = ReadBytes(c.bytes);
    EXPECT_FALSE(result.read) << c.name;
    EXPECT_EQ(result.lines, c.expected) << c.name;
  }
}

TEST(DefinitionsReader, FailsWithoutKeyOrFile) {
  FileBuilder file;
  file.Header();
  MemoryPlatform platform;
  platform.PutFile(kPath, file.Bytes());
  DefinitionsReader unkeyed(platform);
  EXPECT_FALSE(unkeyed.Read(kPath, false)) << "no key";
  DefinitionsReader reader(platform);
  ASSERT_TRUE(reader.SetKey(keys::kLoadKey));
  // The same reader is used again below, so a file that cannot be opened must not leave it
  // unusable.
  EXPECT_FALSE(reader.Read("missing", false)) << "missing file";
  EXPECT_TRUE(reader.Read(kPath, false)) << "the file itself";
}

TEST(DefinitionsReader, MissingHandlersSkipTheirRecords) {
  FileBuilder file;
  file.Header().Record("~~[Registry]").Record(Id(3) + Bytes({2}) + "K|V");
  file.Record("~~[Extensions]").Record("exe");
  MemoryPlatform platform;
  platform.PutFile(kPath, file.Bytes());
  DefinitionsReader reader(platform);
  ASSERT_TRUE(reader.SetKey(keys::kLoadKey));
  Lines lines;
  // Only on_text is set. The header, too, has no handler here, and its three records must be
  // passed over as quietly as the registry record while the read still succeeds.
  DefinitionsHandlers only_text;
  only_text.on_text = Recorder(&lines).on_text;
  reader.SetHandlers(only_text);
  EXPECT_TRUE(reader.Read(kPath, false));
  EXPECT_EQ(lines, Lines{"text 8 op=0 exe"});
}

TEST(DefinitionsReader, MalformedRecordsAreSkipped) {
  struct Case {
    const char* name;
    bool delta;
    std::string_view marker;
    std::string raw;  // the malformed record, length and body
  };
  // Each row breaks one length rule. Enciphered parts come in whole blocks of 8, so 7 bytes, or 11
  // after a two-byte id, cannot be deciphered. A digest needs two blocks, so a binary record of 10
  // bytes (2 + 8) is one short. A delta record needs its operation byte, and a binary one its id
  // as well, before anything else.
  const Case cases[] = {
      {"registry record of 2 bytes", false, "~~[Registry]", Bytes({2, 0, 1, 1})},
      {"registry record of no bytes", false, "~~[Registry]", Bytes({0, 0})},
      {"enciphered part of 7 bytes", false, "~~[Extensions]",
       Bytes({7, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g'})},
      {"empty record of a delta file has no operation", true, "~~[Extensions]",
       Bytes({0, 0})},
      {"binary record shorter than its prefix and id", false, "~~[MD5]", Bytes({1, 0, 7})},
      {"binary delta record of id only", true, "~~[MD5]", Bytes({3, 0, '+', 7, 0})},
      {"binary record with one digest block", false, "~~[MD5]",
       Bytes({10, 0, 7, 0, 1, 2, 3, 4, 5, 6, 7, 8})},
      {"binary record with a part block", false, "~~[MD5]",
       Bytes({13, 0, 7, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})},
  };
  for (const Case& c : cases) {
    const bool binary = IsBinarySection(SectionCodeOf(c.marker));
    const std::string op = c.delta ? "+" : "";
    FileBuilder file(c.delta);
    // Raw ignores binary handling, but the flag stays set for the valid record added below. That
    // record is read properly only if the reader skips exactly the length the malformed one
    // claims.
    file.Header().Record(c.marker).Binary(binary).Raw(c.raw);
    // A valid record of the same section follows and is still read.
    std::string expected;
    if (binary) {
      file.Record(op + Id(9) + EmptyDigestWords());
      expected = "id_text 10 op=" + std::string(c.delta ? "43" : "0") + " id=9 " +
                 std::string(kEmptyDigest);
    } else if (SectionCodeOf(c.marker) == kSectionRegistry) {
      file.Record(op + Id(9) + Bytes({2}) + "K|V");
      // op is 0 because both registry rows are full files; a delta row for this section would need
      // the operation code as in the other branches.
      expected = "registry op=0 id=9 root=80000002 key=K value=V";
    } else {
      file.Record(op + "dll");
      expected = "text 8 op=" + std::string(c.delta ? "43" : "0") + " dll";
    }
    const ReadResult result = ReadBytes(file.Bytes());
    EXPECT_TRUE(result.read) << c.name;
    EXPECT_EQ(BodyLines(result), Lines{expected}) << c.name;
  }
}

// A small file with a record of each kind of framing.
FileBuilder SmallFile() {
  // The tests below address records by index: 0 to 2 header, 3 to 5 extensions, 6 to 8 digests, 9
  // and 10 registry. Adding or moving a record here means changing those indexes and the expected
  // line count of six. The last section is left open, so the file ends right after a data record.
  FileBuilder file;
  file.Header().Record("~~[Extensions]").Record("exe").Record("~~[End]");
  file.Record("~~[MD5]").Binary(true).Record(Id(7) + EmptyDigestWords()).Record("aa~~[End]");
  file.Binary(false).Record("~~[Registry]").Record(Id(300) + Bytes({2}) + "Software\\X|Run");
  return file;
}

TEST(DefinitionsReader, FileCutAtAnyOffsetEndsTheRead) {
  const FileBuilder file = SmallFile();
  const std::string& bytes = file.Bytes();
  const ReadResult whole = ReadBytes(bytes);
  ASSERT_TRUE(whole.read);
  ASSERT_EQ(whole.lines.size(), 6u);
  const size_t body = file.Starts()[3];
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    const ReadResult result = ReadBytes(bytes.substr(0, cut));
    // The read ends normally at a record boundary of the body and within the
    // 2-byte length that follows one; anywhere else a record is cut short.
    bool ends_normally = false;
    // Starts at 3 because a cut at a header boundary is a failure: all three header records are
    // required. A cut at the start of record 3 itself leaves a whole header and an empty body,
    // which is a good read.
    for (size_t i = 3; i < file.Starts().size(); ++i) {
      const size_t start = file.Starts()[i];
      if (cut == start || cut == start + 1) ends_normally = true;
    }
    EXPECT_EQ(result.read, ends_normally && cut >= body) << "cut at " << cut;
    // Holds for failed reads too: a cut record may be lost, but it must not produce a line that
    // the whole file would not give.
    EXPECT_TRUE(StartsWith(whole.lines, result.lines)) << "cut at " << cut;
  }
}

TEST(DefinitionsReader, PatchedByteChangesNothingBeforeItsRecord) {
  const FileBuilder file = SmallFile();
  const std::string& bytes = file.Bytes();
  size_t record = 0;
  for (size_t at = 0; at < bytes.size(); ++at) {
    while (record + 1 < file.Starts().size() && file.Starts()[record + 1] <= at) ++record;
    // What the file yields when it stops just before the patched record. Inside the header such a
    // read fails, but the lines delivered up to there are still the right measure.
    const Lines before = ReadBytes(bytes.substr(0, file.Starts()[record])).lines;
    // Lowest bit, highest bit, then all bits. Whether the patched read succeeds is not checked,
    // since that depends on which byte is hit; only the lines before the record are fixed.
    for (int flip : {0x01, 0x80, 0xFF}) {
      std::string patched = bytes;
      patched[at] = static_cast<char>(patched[at] ^ flip);
      const ReadResult result = ReadBytes(patched);
      EXPECT_TRUE(StartsWith(result.lines, before))
          << "byte " << at << " flipped with " << flip;
    }
  }
}

TEST(DefinitionsReader, PatchedFieldsOfAValidFile) {
  const FileBuilder file = SmallFile();
  const std::vector<size_t>& starts = file.Starts();
  const std::string exe = "text 8 op=0 exe";
  const std::string md5 = "id_text 10 op=0 id=7 " + std::string(kEmptyDigest);
  const std::string registry = "registry op=0 id=300 root=80000002 key=Software\\X value=Run";
  // Record 4 is "exe", 7 the digest record (length 18: the id plain, two
  // digest blocks), 10 the registry record (length 24).
  struct Case {
    const char* name;
    size_t offset;
    int value;
    bool read;
    Lines expected;
  };
  // The length is low byte first, so 7F in its second byte claims over 32000 bytes. A last length
  // of 25 asks for one byte more than the file holds and fails. With 23 the record is no longer
  // whole blocks and is skipped; the one byte left over is taken as the end of the file, so the
  // read succeeds. The digest id is plain, so patching it changes the id and nothing else.
  const Case cases[] = {
      {"length of \"exe\" past the end of the file", starts[4] + 1, 0x7F, false, {}},
      {"length of the last record one byte longer", starts[10], 25, false, {exe, md5}},
      {"length of the last record one byte shorter", starts[10], 23, true, {exe, md5}},
      {"id of the digest record (plain)", starts[7] + 2, 9, true,
       {exe, "id_text 10 op=0 id=9 " + std::string(kEmptyDigest), registry}},
      {"first cipher byte of the registry record", starts[10] + 2, 0, true, {exe, md5, ""}},
  };
  for (const Case& c : cases) {
    std::string patched = file.Bytes();
    patched[c.offset] = static_cast<char>(c.value);
    const ReadResult result = ReadBytes(patched);
    EXPECT_EQ(result.read, c.read) << c.name;
    const Lines& expected = c.expected;
    // A patched cipher byte changes its record; "" stands for a line that
    // differs from the registry record's.
    Lines got = BodyLines(result);
    // Must stop the test on a mismatch, because the loop below indexes got by the size of
    // expected.
    ASSERT_EQ(got.size(), expected.size()) << c.name;
    for (size_t i = 0; i < expected.size(); ++i) {
      if (expected[i].empty()) {
        EXPECT_NE(got[i], registry) << c.name;
      } else {
        EXPECT_EQ(got[i], expected[i]) << c.name << ", line " << i;
      }
    }
  }
}

TEST(DefinitionsReader, HandlerExceptionEndsTheReadWithFailure) {
  FileBuilder file;
  file.Header().Record("~~[Extensions]").Record("exe").Record("bad").Record("dll");
  MemoryPlatform platform;
  platform.PutFile(kPath, file.Bytes());
  DefinitionsReader reader(platform);
  ASSERT_TRUE(reader.SetKey(keys::kLoadKey));
  Lines lines;
  DefinitionsHandlers handlers;
  // The throw must not escape from Read: it becomes a false return. "exe" was already delivered
  // and stays, while "dll" after the refused record is never offered.
  handlers.on_text = [&lines](int32_t, int32_t, std::string_view text) {
    if (text == "bad") throw std::runtime_error("refused");
    lines.emplace_back(text);
  };
  reader.SetHandlers(handlers);
  EXPECT_FALSE(reader.Read(kPath, false));
  EXPECT_EQ(lines, Lines{"exe"});
}

TEST(DefinitionsReader, ReadErrorsEndTheReadWithFailure) {
  const FileBuilder file = SmallFile();
  MemoryPlatform memory;
  memory.PutFile(kPath, file.Bytes());
  FaultPlatform faults(memory);
  DefinitionsReader reader(faults);
  ASSERT_TRUE(reader.SetKey(keys::kLoadKey));
  ASSERT_TRUE(reader.Read(kPath, false));
  // A clean pass gives the number of reads to fail in turn. The check that it is above zero keeps
  // the loop from passing without having tested anything.
  const int reads = faults.Count(FaultKind::kRead);
  ASSERT_GT(reads, 0);
  for (int nth = 1; nth <= reads; ++nth) {
    faults.FailAt(FaultKind::kRead, nth, platform::kReadFault);
    // An error must not be taken for the end of the file, even when it falls on a record boundary
    // where a plain end would be a good read. One reader serves all rounds, so each Read has to
    // start afresh after a failure.
    EXPECT_FALSE(reader.Read(kPath, false)) << "read " << nth << " fails";
  }
  faults.FailAt(FaultKind::kOpenRead, 1, platform::kAccessDenied);
  EXPECT_FALSE(reader.Read(kPath, false)) << "open refused";
}

// A platform whose files note the largest read they are asked for.
class ReadSizePlatform final : public ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  platform::Error OpenForReading(const std::string& path,
                                 std::unique_ptr<platform::ReadableFile>* file) override {
    std::unique_ptr<platform::ReadableFile> inner;
    const platform::Error error = target().OpenForReading(path, &inner);
    // Wraps the file only when the open succeeded; on an error the caller's pointer is left
    // untouched and the error is passed on. The wrapper points into this platform, which must
    // therefore outlive the files it opens.
    if (error == platform::kOk) *file = std::make_unique<File>(std::move(inner), &largest_);
    return error;
  }
  size_t Largest() const { return largest_; }

 private:
  class File final : public platform::ReadableFile {
   public:
    File(std::unique_ptr<ReadableFile> inner, size_t* largest)
        : inner_(std::move(inner)), largest_(largest) {}
    // Notes the size asked for, not the size received. A large request against a short file would
    // otherwise go unnoticed, and it is the request that shows how big a buffer the reader set
    // aside.
    platform::Error Read(void* buffer, size_t count, size_t* got) override {
      *largest_ = std::max(*largest_, count);
      return inner_->Read(buffer, count, got);
    }

   private:
    std::unique_ptr<ReadableFile> inner_;
    size_t* largest_;
  };
  size_t largest_ = 0;
};

// Memory stays bounded however long a record claims to be: the reader asks
// the file for at most one chunk at a time.
TEST(DefinitionsReader, ReadsNoMoreThanOneChunkAtATime) {
  struct Case {
    const char* name;
    std::string bytes;
    bool read;
    size_t largest;
  };
  FileBuilder many;
  many.Header().Record("~~[Extensions]");
  for (int i = 0; i < 50; ++i) many.Record(std::string(40, 'e'));
  FileBuilder hostile;
  // FF FF is a length of 65535, the largest that two bytes can hold, with only 16 bytes behind it.
  // The reader must find the record cut short without first asking for the full length.
  hostile.Header().Raw(Bytes({0xFF, 0xFF}) + "only a few bytes");
  const Case cases[] = {
      {"fifty records of 40 bytes", many.Bytes(), true, DefinitionsReader::kChunkSize},
      {"a length of 65535 with a short body", hostile.Bytes(), false,
       DefinitionsReader::kChunkSize},
  };
  for (const Case& c : cases) {
    MemoryPlatform memory;
    memory.PutFile(kPath, c.bytes);
    ReadSizePlatform sizes(memory);
    DefinitionsReader reader(sizes);
    ASSERT_TRUE(reader.SetKey(keys::kLoadKey));
    EXPECT_EQ(reader.Read(kPath, false), c.read) << c.name;
    // An upper bound only: smaller requests are fine. No handlers are set in this test, so the
    // results rest on the framing alone.
    EXPECT_LE(sizes.Largest(), c.largest) << c.name;
  }
}

}  // namespace
}  // namespace vellum

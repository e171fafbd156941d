// The registry text form: the line written for each kind of value, byte-exact
// round trips through SaveRoot/LoadRoot, a literal file, malformed files
// (refused with 13, the root left as it was) and a randomised tree.
#include "platform/registry/registry_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/registry/registry_tree.h"

namespace vellum::platform {
namespace {

using namespace std::string_literals;

// Checks the text form of a registry tree from both ends: the writer, the strict parser, the
// tolerant reader, and the tree that loads and saves it. The round trips save one tree, load the
// text into a second and compare complete dumps. A strict parse refuses a faulty text whole, while
// the tolerant read skips lines and counts them. Values from the tolerant read may be views into
// the source text, so that text has to live until the tree shares it or has copied the values. A
// fixed clock makes the times in headers predictable.
constexpr int64_t kTime = 1703160000;

// Without a fixed clock the "[K] 1703160000" headers in the expected texts could not be written
// down. Readers that only load can do without it, since loaded keys take their time from the
// header.
RegistryTreeOptions FixedClock() {
  RegistryTreeOptions options;
  options.clock = [] { return kTime; };
  return options;
}

// Turns bytes into one unambiguous printable line. The backslash is escaped as well, so "a\b"
// becomes "a\x5cb" and cannot be mistaken for an escape, and a newline in a name cannot split a
// line of the dump.
std::string Printable(const std::string& bytes) {
  std::string out;
  // Read as unsigned char because a signed 0xff would be widened to a negative int and printed as
  // ffffffff, not ff.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// Everything a caller can observe of a key and below, one line per item.
void Dump(RegistryTree& tree, RegKey key, const std::string& path, std::string* out) {
  std::string name;
  // The index runs until the first call that is not kOk, so the order of enumeration becomes part
  // of the dump.
  for (uint32_t i = 0; tree.EnumValueName(key, i, &name) == kOk; ++i) {
    uint32_t type = 0, size = 0;
    // The first query passes no buffer and yields the size, and the second fills a string of just
    // that length.
    EXPECT_EQ(kOk, tree.QueryValue(key, name, &type, nullptr, &size));
    std::string data(size, '\0');
    EXPECT_EQ(kOk, tree.QueryValue(key, name, &type, data.data(), &size));
    *out += path + " value " + Printable(name) + " type " + std::to_string(type) + " = " +
            Printable(data) + "\n";
  }
  // Subkeys come after the values, each followed at once by everything below it. The recursion
  // ends at keys without subkeys.
  for (uint32_t i = 0; tree.EnumKeyName(key, i, &name) == kOk; ++i) {
    *out += path + " key " + Printable(name) + "\n";
    RegKey child = 0;
    ASSERT_EQ(kOk, tree.OpenKey(key, name, kKeyRead, &child)) << Printable(name);
    Dump(tree, child, path + "\\" + Printable(name), out);
    tree.CloseKey(child);
  }
}

// The path starts empty, so lines of the root itself begin with a space, as in " key Software",
// and those below it with a backslash.
std::string DumpRoot(RegistryTree& tree, RegKey root) {
  std::string out;
  Dump(tree, root, "", &out);
  return out;
}

TEST(RegistryTextTest, EachValueIsWrittenAndReadBackExactly) {
  // The line depends on the data as well as on the type. Text is quoted if it ends in a zero, so
  // "ab" without one is written as hex(1):61,62. A dword needs four bytes, least significant
  // first: 2a 00 00 00 gives 0000002a, while three bytes fall back to hex(4). Multi text drops its
  // last zero alone.
  struct Case {
    const char* label;
    std::string name;
    uint32_t type;
    // Data with a zero byte uses the s suffix, which keeps the whole length of the literal;
    // converted from a plain literal, the string would stop at its first zero.
    std::string data;
    std::string line;
  } const cases[] = {
      {"text", "Name", kRegSz, "text\0"s, R"("Name"="text")"},
      {"empty text", "s", kRegSz, "\0"s, R"("s"="")"},
      {"text without its zero", "s", kRegSz, "ab", R"("s"=hex(1):61,62)"},
      {"text with no data", "s", kRegSz, "", R"("s"=hex(1):)"},
      {"text with an inner zero", "z", kRegSz, "a\0b\0"s, R"("z"="a\0b")"},
      {"default value", "", kRegSz, "d\0"s, R"(@="d")"},
      {"value named @", "@", kRegSz, "at\0"s, R"("@"="at")"},
      {"quotes and backslashes", "q\"\\", kRegSz, "say \"hi\" \\ bye\0"s,
       R"("q\"\\"="say \"hi\" \\ bye")"},
      {"controls", "c\t", kRegSz, "\n\r\t\x01\x1f\x7f\0"s,
       R"("c\t"="\n\r\t\x01\x1f\x7f")"},
      {"bytes above ASCII", "\xc3\xa9", kRegSz, "caf\xc3\xa9\xff\0"s,
       R"("\xc3\xa9"="caf\xc3\xa9\xff")"},
      {"brackets", "[x]", kRegSz, "[y]\0"s, R"("[x]"="[y]")"},
      {"expandable text", "e", kRegExpandSz, "%PATH%\\bin\0"s,
       R"("e"=str(2):"%PATH%\\bin")"},
      {"expandable without zero", "e", kRegExpandSz, "%X%", R"("e"=hex(2):25,58,25)"},
      {"multi text", "m", kRegMultiSz, "one\0two\0\0"s, R"("m"=str(7):"one\0two\0")"},
      {"multi text without zero", "m", kRegMultiSz, "a", R"("m"=hex(7):61)"},
      {"empty multi text", "m", kRegMultiSz, "\0"s, R"("m"=str(7):"")"},
      {"dword", "d", kRegDword, "\x2a\0\0\0"s, R"("d"=dword:0000002a)"},
      {"huge dword", "d", kRegDword, "\xff\xff\xff\xff", R"("d"=dword:ffffffff)"},
      {"dword high bit", "d", kRegDword, "\0\0\0\x80"s, R"("d"=dword:80000000)"},
      {"dword of 3 bytes", "d", kRegDword, "\x01\x02\x03", R"("d"=hex(4):01,02,03)"},
      {"binary with zeros", "b", kRegBinary, "\0\0\xff\0"s, R"("b"=hex:00,00,ff,00)"},
      {"empty binary", "b", kRegBinary, "", R"("b"=hex:)"},
      {"none", "n", kRegNone, "\x01"s, R"("n"=hex(0):01)"},
      {"qword", "q", 11, "\x01\0\0\0\0\0\0\x80"s,
       R"("q"=hex(b):01,00,00,00,00,00,00,80)"},
      {"largest type", "t", 0xffffffffu, "", R"("t"=hex(ffffffff):)"},
  };
  for (const Case& c : cases) {
    // A new tree for each case, so the saved text holds one key with one value and can be compared
    // whole.
    RegistryTree writer(FixedClock());
    RegKey key = 0;
    ASSERT_EQ(kOk, writer.CreateKey(kLocalMachine, "K", kKeyAllAccess, &key, nullptr));
    ASSERT_EQ(kOk, writer.SetValue(key, c.name, c.type, c.data.data(),
                                   static_cast<uint32_t>(c.data.size())))
        << c.label;
    const std::string text = writer.SaveRoot(kLocalMachine);
    EXPECT_EQ(
        "WINE REGISTRY Version 2\n"
        ";; All keys relative to \\\\HKEY_LOCAL_MACHINE\n"
        "\n[K] 1703160000\n" +
            c.line + "\n",
        text)
        << c.label;

    RegistryTree reader;
    ASSERT_EQ(kOk, reader.LoadRoot(kLocalMachine, text)) << c.label;
    EXPECT_EQ(DumpRoot(writer, kLocalMachine), DumpRoot(reader, kLocalMachine))
        << c.label;
    ASSERT_EQ(kOk, reader.OpenKey(kLocalMachine, "K", kKeyRead, &key));
    // The size goes in as the room available and comes back as the length, to which the string is
    // then cut.
    uint32_t type = 0, size = 1000;
    std::string data(1000, '\0');
    ASSERT_EQ(kOk, reader.QueryValue(key, c.name, &type, data.data(), &size)) << c.label;
    data.resize(size);
    EXPECT_EQ(c.type, type) << c.label;
    EXPECT_EQ(Printable(c.data), Printable(data)) << c.label;
    // The second save repeats the bytes, the time included, so the reader kept the time from the
    // header and did not put in its own.
    EXPECT_EQ(text, reader.SaveRoot(kLocalMachine)) << c.label;
  }
}

TEST(RegistryTextTest, LongHexListsWrapAndReadBack) {
  RegistryTree writer(FixedClock());
  std::string data;
  // Multiplying by 7 steps through the 256 byte values once each before it repeats, so both high
  // and low hex digits vary.
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>(i * 7));
  ASSERT_EQ(kOk, writer.SetValue(kCurrentUser, "Blob", kRegBinary, data.data(),
                                 static_cast<uint32_t>(data.size())));
  const std::string text = writer.SaveRoot(kCurrentUser);
  size_t lines = 0;
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find('\n', begin);
    // The limit of 80 leaves out the newline. At three characters a byte, 300 bytes need about 900
    // characters, so the list cannot fit on one line.
    EXPECT_LE(end - begin, 80u) << text.substr(begin, end - begin);
    // Two leading spaces mark a line that continues a hex list.
    if (text.compare(begin, 2, "  ") == 0) ++lines;
    begin = end + 1;
  }
  EXPECT_GE(lines, 3u) << "continued on further lines:\n" << text;
  RegistryTree reader;
  ASSERT_EQ(kOk, reader.LoadRoot(kCurrentUser, text));
  EXPECT_EQ(DumpRoot(writer, kCurrentUser), DumpRoot(reader, kCurrentUser));
}

TEST(RegistryTextTest, KeyNamesAreEscapedInHeaders) {
  struct Case {
    std::string name;
    // In the file, path components are parted by two backslashes, each written here as "\\".
    // Header names escape brackets as \x5b and \x5d and leave quotes alone, while quoted value
    // names do the opposite.
    std::string header;
  } const cases[] = {
      {"Plain Name", "[Top\\\\Plain Name] 1703160000"},
      {"[br]acket", "[Top\\\\\\x5bbr\\x5dacket] 1703160000"},
      {"quo\"te", "[Top\\\\quo\"te] 1703160000"},
      {"tab\there", "[Top\\\\tab\\there] 1703160000"},
      {"\xc3\xa9t\xc3\xa9", "[Top\\\\\\xc3\\xa9t\\xc3\\xa9] 1703160000"},
      {"nul\0in"s, "[Top\\\\nul\\0in] 1703160000"},
  };
  for (const Case& c : cases) {
    RegistryTree writer(FixedClock());
    RegKey key = 0;
    ASSERT_EQ(kOk,
              writer.CreateKey(kUsers, "Top\\" + c.name, kKeyAllAccess, &key, nullptr));
    const std::string text = writer.SaveRoot(kUsers);
    // The newlines on both sides make this a match of the whole line and not of a part of it.
    EXPECT_NE(std::string::npos, text.find("\n" + c.header + "\n"))
        << Printable(c.name) << " in\n"
        << text;
    EXPECT_EQ(std::string::npos, text.find("\n[Top] "))
        << "a key with subkeys and no values has no header";
    RegistryTree reader;
    ASSERT_EQ(kOk, reader.LoadRoot(kUsers, text)) << Printable(c.name);
    EXPECT_EQ(DumpRoot(writer, kUsers), DumpRoot(reader, kUsers)) << Printable(c.name);
  }
}

TEST(RegistryTextTest, ParsesALiteralFile) {
  // A hand-written text with things the writer's own output above does not show: spaces around
  // "=", upper-case hex digits, # lines, a comment, a header without a time and the empty header
  // that stands for the root.
  const std::string file =
      "WINE REGISTRY Version 2\n"
      ";; All keys relative to \\\\Machine\n"
      "#arch=win32\n"
      "\n"
      "[Software\\\\Vendor\\\\App] 1703160000\n"
      "#time=1da3b2c4d5e6f70\n"
      "@=\"Default text\"\n"
      "\"Path\"=str(2):\"%ProgramFiles%\\\\App\"\n"
      "\"Count\" = dword:0000002A\n"
      "\"Blob\"=hex:01,02,\\\n"
      "  FF\n"
      "\"List\"=str(7):\"one\\0two\\0\"\n"
      "\"Other\"=hex(b):01,00,00,00,00,00,00,00\n"
      "; a comment\n"
      "\n"
      "[Software\\\\Empty]\n"
      "[] -5\n"
      "\"RootValue\"=\"r\\x41\"\n";
  // The same text with CRLF line ends, which has to give the same keys, also where a hex list is
  // continued on the next line.
  std::string crlf;
  for (char c : file) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const std::string texts[] = {file, crlf};
  for (int variant = 0; variant < 2; ++variant) {
    const std::string& text = texts[variant];
    const char* label = variant == 0 ? "LF" : "CRLF";
    std::vector<RegistryTextKey> keys;
    ASSERT_EQ(kOk, ParseRegistryText(text, &keys)) << label;
    // Asserted before the indexing below, as are the six values of the first key.
    ASSERT_EQ(3u, keys.size()) << label;
    EXPECT_EQ((std::vector<std::string>{"Software", "Vendor", "App"}), keys[0].path)
        << label;
    EXPECT_EQ(kTime, keys[0].time) << label;
    ASSERT_EQ(6u, keys[0].values.size()) << label;
    const RegistryTextValue* v = keys[0].values.data();
    EXPECT_EQ("", v[0].name()) << label;
    EXPECT_EQ(kRegSz, v[0].type()) << label;
    EXPECT_EQ("Default text\0"s, v[0].data()) << label;
    EXPECT_EQ(kRegExpandSz, v[1].type()) << label;
    EXPECT_EQ("%ProgramFiles%\\App\0"s, v[1].data()) << label;
    EXPECT_EQ("Count", v[2].name()) << label;
    EXPECT_EQ(kRegDword, v[2].type()) << label;
    // The digits 0000002A are a number, and its bytes are stored least significant first.
    EXPECT_EQ("\x2a\0\0\0"s, v[2].data()) << label;
    EXPECT_EQ(kRegBinary, v[3].type()) << label;
    // The backslash at the line end joins both lines into the one list 01,02,FF.
    EXPECT_EQ("\x01\x02\xff", v[3].data()) << label;
    EXPECT_EQ(kRegMultiSz, v[4].type()) << label;
    // The text holds the zeros after "one" and "two"; reading adds the one that closes the list.
    EXPECT_EQ("one\0two\0\0"s, v[4].data()) << label;
    EXPECT_EQ(11u, v[5].type()) << label;
    EXPECT_EQ("\x01\0\0\0\0\0\0\0"s, v[5].data()) << label;
    EXPECT_EQ((std::vector<std::string>{"Software", "Empty"}), keys[1].path) << label;
    EXPECT_EQ(0, keys[1].time) << "a header without a time; " << label;
    EXPECT_TRUE(keys[1].values.empty()) << label;
    EXPECT_TRUE(keys[2].path.empty()) << label;
    EXPECT_EQ(-5, keys[2].time) << label;
    ASSERT_EQ(1u, keys[2].values.size()) << label;
    // The escape \x41 is the letter A, so "r\x41" reads as "rA" and gets its final zero.
    EXPECT_EQ("rA\0"s, keys[2].values[0].data()) << label;

    RegistryTree tree;
    // Subkeys come out by name, so Empty is listed before Vendor although the file has them the
    // other way round. Values keep the order of the file. The first byte of Count, 2a, is printed
    // as "*".
    ASSERT_EQ(kOk, tree.LoadRoot(kLocalMachine, text)) << label;
    EXPECT_EQ(
        " value RootValue type 1 = rA\\x00\n"
        " key Software\n"
        "\\Software key Empty\n"
        "\\Software key Vendor\n"
        "\\Software\\Vendor key App\n"
        "\\Software\\Vendor\\App value  type 1 = Default text\\x00\n"
        "\\Software\\Vendor\\App value Path type 2 = %ProgramFiles%\\x5cApp\\x00\n"
        "\\Software\\Vendor\\App value Count type 4 = *\\x00\\x00\\x00\n"
        "\\Software\\Vendor\\App value Blob type 3 = \\x01\\x02\\xff\n"
        "\\Software\\Vendor\\App value List type 7 = one\\x00two\\x00\\x00\n"
        "\\Software\\Vendor\\App value Other type 11 = "
        "\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\n",
        DumpRoot(tree, kLocalMachine))
        << label;
  }
}

TEST(RegistryTextTest, RepeatedKeysAndValuesMerge) {
  // Names are matched without regard to case, and the first spelling stays. So [a\\B] lands under
  // A, and "V" replaces the data of "v" but neither its name nor its place, while "w" is untouched
  // by the second [A].
  const std::string text =
      "WINE REGISTRY Version 2\n"
      "[A] 1\n\"v\"=\"first\"\n\"w\"=\"kept\"\n"
      "[a\\\\B] 2\n"
      "[A] 3\n\"V\"=\"second\"\n";
  RegistryTree tree;
  ASSERT_EQ(kOk, tree.LoadRoot(kUsers, text));
  EXPECT_EQ(
      " key A\n"
      "\\A value v type 1 = second\\x00\n"
      "\\A value w type 1 = kept\\x00\n"
      "\\A key B\n",
      DumpRoot(tree, kUsers));
}

TEST(RegistryTextTest, MalformedTextIsRefusedAndChangesNothing) {
  // A well-formed start, so that a case built on it can fail only through what is appended.
  const std::string head = "WINE REGISTRY Version 2\n\n[K] 1\n";
  struct Case {
    const char* label;
    // Some rows sit just past a limit. The time 9223372036854775808 is 2^63, one more than a
    // signed 64-bit number holds, and the dword and the hex type with nine digits exceed the eight
    // of 32 bits.
    std::string text;
    // True for names and depths that the syntax can express but a tree does not accept. In
    // "[a\x5cb]" the escape takes two digits, leaving a backslash and a "b" inside one component.
    bool parses;  // well formed, but refused by the tree
  } const cases[] = {
      {"empty", "", false},
      {"other version", "WINE REGISTRY Version 1\n", false},
      {"other first line", "REGEDIT4\n", false},
      {"first line with more", "WINE REGISTRY Version 23\n", false},
      {"truncated header", "WINE REGISTRY Version 2\n[Software\\\\Ven", false},
      {"header cut at line end", "WINE REGISTRY Version 2\n[Software\n]\n", false},
      {"garbage after header", "WINE REGISTRY Version 2\n[A] 12x\n", false},
      {"time without digits", "WINE REGISTRY Version 2\n[A] -\n", false},
      {"time overflow", "WINE REGISTRY Version 2\n[A] 9223372036854775808\n", false},
      {"empty component", "WINE REGISTRY Version 2\n[A\\\\\\\\B] 1\n", false},
      {"leading separator", "WINE REGISTRY Version 2\n[\\\\A] 1\n", false},
      {"trailing separator", "WINE REGISTRY Version 2\n[A\\\\] 1\n", false},
      {"bad escape in header", "WINE REGISTRY Version 2\n[A\\q] 1\n", false},
      {"value before any key", "WINE REGISTRY Version 2\n\"a\"=\"b\"\n", false},
      {"unterminated string", head + "\"a\"=\"b\n\"c\"=\"d\"\n", false},
      {"string cut at the end", head + "\"a\"=\"b", false},
      {"unterminated name", head + "\"a=dword:1\n", false},
      {"unknown escape", head + "\"a\"=\"\\q\"\n", false},
      {"short \\x", head + "\"a\"=\"\\x4\"\n", false},
      {"bad \\x", head + "\"a\"=\"\\xg0\"\n", false},
      {"escape cut at the end", head + "\"a\"=\"\\", false},
      {"bad hex", head + "\"a\"=hex:0g\n", false},
      {"odd hex digit", head + "\"a\"=hex:1\n", false},
      {"three hex digits", head + "\"a\"=hex:123\n", false},
      {"trailing comma", head + "\"a\"=hex:01,\n", false},
      {"continuation at the end", head + "\"a\"=hex:01,\\\n", false},
      {"hex without type end", head + "\"a\"=hex(3:01\n", false},
      {"hex type too long", head + "\"a\"=hex(123456789):01\n", false},
      {"dword too long", head + "\"a\"=dword:123456789\n", false},
      {"empty dword", head + "\"a\"=dword:\n", false},
      {"unknown kind", head + "\"a\"=foo:1\n", false},
      {"missing equals", head + "\"a\" \"b\"\n", false},
      {"missing data", head + "\"a\"=\n", false},
      {"garbage after data", head + "\"a\"=\"b\" x\n", false},
      {"stray line", head + "hello\n", false},
      {"str without quote", head + "\"a\"=str(2):x\n", false},
      {"key name too long",
       "WINE REGISTRY Version 2\n[" + std::string(256, 'k') + "] 1\n", true},
      {"backslash in a key name", "WINE REGISTRY Version 2\n[a\\x5cb] 1\n", true},
      {"value name too long", head + "\"" + std::string(16384, 'n') + "\"=\"\"\n", true},
  };
  // One "k" and 512 more make 513 levels, one above the 512 that the tolerant read below still
  // accepts.
  std::string deep = "WINE REGISTRY Version 2\n[k";
  for (int i = 1; i < 513; ++i) deep += "\\\\k";
  deep += "] 1\n";

  RegistryTree tree(FixedClock());
  // This handle stays open through all the cases, to show that a refused load does not replace the
  // keys under it.
  RegKey key = 0;
  ASSERT_EQ(kOk,
            tree.CreateKey(kLocalMachine, "Probe\\Sub", kKeyAllAccess, &key, nullptr));
  ASSERT_EQ(kOk, tree.SetValue(key, "v", kRegDword, "\1\0\0\0", 4));
  // Taken once and compared after each case, so a change left behind by one refused load would
  // show at once.
  const std::string before = tree.SaveRoot(kLocalMachine);
  auto check = [&](const char* label, const std::string& text, bool parses) {
    std::vector<RegistryTextKey> keys;
    EXPECT_EQ(parses ? kOk : kRegistryTextInvalid, ParseRegistryText(text, &keys))
        << label;
    // A refusal hands out nothing, not even the keys that were read before the bad line.
    if (!parses) {
      EXPECT_TRUE(keys.empty()) << label;
    }
    // The tree gives the same error whether the syntax or one of its own limits is broken.
    EXPECT_EQ(kRegistryTextInvalid, tree.LoadRoot(kLocalMachine, text)) << label;
    EXPECT_EQ(before, tree.SaveRoot(kLocalMachine)) << label;
    EXPECT_EQ(kOk, tree.QueryKeyInfo(key, nullptr, nullptr))
        << label << ": open handles stay valid";
  };
  for (const Case& c : cases) check(c.label, c.text, c.parses);
  check("513 levels", deep, true);
}

TEST(RegistryTextTest, DamagedCopiesOfAFileNeverCrash) {
  RegistryTree writer(FixedClock());
  RegKey key = 0;
  ASSERT_EQ(kOk,
            writer.CreateKey(kLocalMachine, "S\\V [x]", kKeyAllAccess, &key, nullptr));
  // The five bytes are a, a quote, a backslash, e9 and the zero, so the saved line contains
  // escapes that a cut or a changed byte can break.
  ASSERT_EQ(kOk, writer.SetValue(key, "", kRegSz, "a\"\\\xe9\0", 5));
  ASSERT_EQ(kOk, writer.SetValue(key, "d", kRegDword, "\1\2\3\4", 4));
  ASSERT_EQ(kOk, writer.SetValue(key, "m", kRegMultiSz, "a\0b\0\0", 5));
  // At three characters a byte, 40 bytes take about 120 characters, so the saved list runs over
  // the 80-column limit and includes a continued line.
  std::string blob(40, '\x5a');
  ASSERT_EQ(kOk, writer.SetValue(key, "b", kRegBinary, blob.data(), 40));
  const std::string text = writer.SaveRoot(kLocalMachine);
  size_t refused = 0;
  // Tries each length from nothing to the whole text. A cut at a line end may still load, so both
  // answers are allowed, and the count below makes sure that some cuts were refused.
  for (size_t length = 0; length <= text.size(); ++length) {
    RegistryTree reader;
    const Error error = reader.LoadRoot(kLocalMachine, text.substr(0, length));
    EXPECT_TRUE(error == kOk || error == kRegistryTextInvalid)
        << "prefix " << length << ": " << error;
    if (error != kOk) ++refused;
  }
  EXPECT_GT(refused, 0u);
  size_t changed = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    // Mostly characters that have a meaning in the syntax, with a zero and a byte above ASCII
    // added.
    for (char byte : {'"', '\\', '[', ']', '\n', '\0', '\xff', ',', '0'}) {
      std::string damaged = text;
      damaged[at] = byte;
      std::vector<RegistryTextKey> keys;
      const Error error = ParseRegistryText(damaged, &keys);
      EXPECT_TRUE(error == kOk || error == kRegistryTextInvalid)
          << "byte " << at << " set to " << int{byte} << ": " << error;
      if (error == kOk) ++changed;
      // Read tolerantly, in either form, and written back: what is written
      // is always a well-formed text.
      for (RegistryTextForm form : {RegistryTextForm::kBytes, RegistryTextForm::kWine}) {
        // Held by a shared pointer because the values read below may point into it and the tree
        // takes a share of it.
        auto source = std::make_shared<const std::string>(damaged);
        RegistryTextGaps gaps;
        // The vector still holds the result of the parse above or of the previous form, and the
        // read replaces it. Damage to the first line fails the read as a whole; a bad line further
        // down is skipped and counted in the gaps.
        if (ReadRegistryText(*source, form, RegistryReadLimits(), &keys, nullptr, &gaps) != kOk) {
          continue;
        }
        // The values read, views into the text or not, are those a strict
        // parse decodes.
        std::vector<RegistryTextKey> strict;
        // The two results are comparable if nothing was skipped and the strict parse succeeds. Its
        // success alone is not enough, because it takes names over the limits that the tolerant
        // read leaves out.
        if (gaps.count == 0 && ParseRegistryText(damaged, form, &strict, nullptr) == kOk) {
          // The sizes are asserted because the loops below index both lists with the same numbers.
          ASSERT_EQ(strict.size(), keys.size());
          for (size_t k = 0; k < keys.size(); ++k) {
            ASSERT_EQ(strict[k].values.size(), keys[k].values.size());
            for (size_t v = 0; v < keys[k].values.size(); ++v) {
              const RegistryTextValue& read = keys[k].values[v];
              const RegistryTextValue& parsed = strict[k].values[v];
              EXPECT_EQ(read.name(), parsed.name()) << "byte " << at << " set to " << int{byte};
              EXPECT_EQ(read.type(), parsed.type()) << "byte " << at << " set to " << int{byte};
              EXPECT_EQ(read.data(), parsed.data()) << "byte " << at << " set to " << int{byte};
              EXPECT_EQ(read.size(), parsed.size());
            }
          }
        }
        RegistryTreeOptions options = FixedClock();
        // The tree has to write in the form the keys were read in, since the saved text is parsed
        // in that form below.
        options.form = form;
        RegistryTree tree(options);
        // The keys are moved in together with the text they view, so the comparison with the
        // strict parse has to come first.
        ASSERT_EQ(tree.LoadKeys(kLocalMachine, std::move(keys), source), kOk);
        std::vector<RegistryTextKey> again;
        EXPECT_EQ(ParseRegistryText(tree.SaveRoot(kLocalMachine), form, &again, nullptr), kOk)
            << "byte " << at << " set to " << int{byte};
      }
    }
  }
  EXPECT_GT(changed, 0u);
}

// Values read from a text the tree keeps: a name or string without escapes
// is a view into it, short data is held in the value, other data is decoded
// when asked for. Each answers as the strict parse's copy does, through the
// tree too, and still after its key changed and is written anew.
TEST(RegistryTextTest, ValuesReadKeepingTheTextAnswerAsDecodedOnes) {
  // The twelve values cover the ways data can be held: plain strings, escapes in name and data,
  // data of a few bytes, empty data, both str() kinds, a dword, a hex list over two lines, hex
  // with a text type, and raw bytes above ASCII.
  const std::string body =
      "\n[Software\\\\Kinds] 1700000000\n"
      "@=\"plain default text, long enough\"\n"
      "\"Plain name\"=\"plain text that is longer than eight bytes\"\n"
      "\"Esc\\\\aped \\\"name\\\"\"=\"text with \\\"escapes\\\" and a \\\\ backslash\"\n"
      "\"short\"=\"ab\"\n"
      "\"empty\"=\"\"\n"
      "\"Expand\"=str(2):\"%SystemRoot%\\\\system32 and more\"\n"
      "\"Multi\"=str(7):\"one\\0two\\0three\\0\"\n"
      "\"Count\"=dword:0000002a\n"
      "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
      "  17,18,19,1a,1b,1c,1d,1e,1f\n"
      "\"Wide\"=hex(2):41,00,42,00,43,00,44,00,45,00,00,00\n"
      "\"Odd\"=hex(1):41,00,42\n"
      "\"Utf8 \xc3\xa9\"=\"caf\xc3\xa9 and more text here\"\n";
  for (RegistryTextForm form : {RegistryTextForm::kBytes, RegistryTextForm::kWine}) {
    SCOPED_TRACE(form == RegistryTextForm::kWine ? "Wine's form" : "bytes");
    auto source = std::make_shared<const std::string>(
        "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n" + body);
    std::vector<RegistryTextKey> read, strict;
    RegistryTextGaps gaps;
    ASSERT_EQ(ReadRegistryText(*source, form, RegistryReadLimits(), &read, nullptr, &gaps), kOk);
    ASSERT_EQ(gaps.count, 0u);
    // The strict parse in the same form supplies the expected answers, so the test needs no
    // separate list of bytes for either form.
    ASSERT_EQ(ParseRegistryText(*source, form, &strict, nullptr), kOk);
    ASSERT_EQ(read.size(), 1u);
    ASSERT_EQ(strict.size(), 1u);
    // These stay usable after the source is released further down, because a strict parse holds
    // copies.
    const std::vector<RegistryTextValue>& values = strict[0].values;
    ASSERT_EQ(read[0].values.size(), 12u);
    for (size_t i = 0; i < values.size(); ++i) {
      const RegistryTextValue& got = read[0].values[i];
      SCOPED_TRACE(std::string(values[i].name()));
      EXPECT_EQ(got.name(), values[i].name());
      EXPECT_EQ(got.type(), values[i].type());
      EXPECT_EQ(got.size(), values[i].size());
      EXPECT_EQ(got.data(), values[i].data());
      // Filled with "?" so that a byte CopyData() does not write shows up in the comparison.
      std::string copied(got.size(), '?');
      got.CopyData(copied.data());
      EXPECT_EQ(copied, values[i].data());
      // Own() is called on a copy, so the value that goes into the tree below still refers to the
      // source text.
      RegistryTextValue owned = got;
      owned.Own();
      EXPECT_EQ(owned.name(), values[i].name());
      EXPECT_EQ(owned.data(), values[i].data());
    }
    // Fixed texts for two values, because comparing the two readers alone would also pass if both
    // were wrong in the same way.
    EXPECT_EQ(values[1].data(), "plain text that is longer than eight bytes"s + '\0');
    EXPECT_EQ(values[2].name(), "Esc\\aped \"name\"");

    RegistryTreeOptions options = FixedClock();
    options.form = form;
    RegistryTree tree(options);
    ASSERT_EQ(tree.LoadKeys(kLocalMachine, std::move(read), source), kOk);
    // Drops the test's own share, so views into the text now depend on the one the tree took.
    source.reset();  // the tree keeps what its values need
    RegKey key = 0;
    ASSERT_EQ(tree.OpenKey(kLocalMachine, "Software\\Kinds", kKeyAllAccess, &key), kOk);
    // Asks for the size first and then for the data, as a caller would. It is run both before and
    // after the key is changed, since the change makes the tree write the key in another way.
    const auto query_all = [&] {
      for (const RegistryTextValue& value : values) {
        uint32_t type = 0, size = 0;
        const std::string name(value.name());
        ASSERT_EQ(tree.QueryValue(key, name, &type, nullptr, &size), kOk) << name;
        std::string data(size, '?');
        ASSERT_EQ(tree.QueryValue(key, name, &type, data.data(), &size), kOk) << name;
        EXPECT_EQ(type, value.type()) << name;
        EXPECT_EQ(data, value.data()) << name;
      }
    };
    query_all();
    // Changed: the key is written from its values, each decoded.
    ASSERT_EQ(tree.SetValue(key, "Added", kRegSz, "new", 4), kOk);
    query_all();
    std::vector<RegistryTextKey> again;
    ASSERT_EQ(ParseRegistryText(tree.SaveRoot(kLocalMachine), form, &again, nullptr), kOk);
    ASSERT_EQ(again.size(), 1u);
    // The old values keep their places and "Added" follows them, so the loop below can compare by
    // index.
    ASSERT_EQ(again[0].values.size(), values.size() + 1);
    for (size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(again[0].values[i].name(), values[i].name());
      EXPECT_EQ(again[0].values[i].data(), values[i].data());
    }
    tree.CloseKey(key);

    // Loaded without the text, the values copy what they viewed of it.
    auto text = std::make_shared<const std::string>(
        "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n" + body);
    // The keys were moved into the first tree, so the vector is filled anew from a second copy of
    // the text.
    ASSERT_EQ(ReadRegistryText(*text, form, RegistryReadLimits(), &read, nullptr, &gaps), kOk);
    RegistryTree copied(options);
    // No text is handed over here, so the values have to hold their own bytes before the reset
    // that follows.
    ASSERT_EQ(copied.LoadKeys(kLocalMachine, std::move(read)), kOk);
    text.reset();
    ASSERT_EQ(copied.OpenKey(kLocalMachine, "Software\\Kinds", kKeyRead, &key), kOk);
    for (const RegistryTextValue& value : values) {
      // A buffer of 64 bytes is enough for a single query: the longest value has 42 characters and
      // its zero, 43 bytes.
      uint32_t type = 0, size = 64;
      std::string data(size, '?');
      const std::string name(value.name());
      ASSERT_EQ(copied.QueryValue(key, name, &type, data.data(), &size), kOk) << name;
      data.resize(size);
      EXPECT_EQ(data, value.data()) << name;
    }
    copied.CloseKey(key);
  }
}

// The text written in pieces is the text written whole, byte for byte; a
// key's text as read larger than a piece is handed on in one; the sink's
// first error stops the writing and is the answer.
TEST(RegistryTextTest, TextWrittenInPiecesIsTheWholeText) {
  std::string text = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n";
  // The string alone is 100 bytes longer than a piece, so this key cannot be split to fit and has
  // to come out as one large piece.
  text += "\n[Big] 1\n\"S\"=\"" + std::string(kRegistryTextPiece + 100, 'a') + "\"\n";
  // Small keys in great number, about 37 bytes each, for close to 1.5 MB of text, so that the
  // writer has to hand on several pieces.
  for (int i = 0; i < 40000; ++i) {
    text += "\n[Many\\\\K" + std::to_string(i) + "] 2\n\"V\"=dword:00000001\n";
  }
  auto source = std::make_shared<const std::string>(text);
  std::vector<RegistryTextKey> keys;
  RegistryTextGaps gaps;
  ASSERT_EQ(ReadRegistryText(*source, RegistryTextForm::kWine, RegistryReadLimits(), &keys,
                             nullptr, &gaps),
            kOk);
  RegistryTreeOptions options = FixedClock();
  options.form = RegistryTextForm::kWine;
  RegistryTree tree(options);
  ASSERT_EQ(tree.LoadKeys(kLocalMachine, std::move(keys), source), kOk);
  RegKey key = 0;
  // Adds a key that has no text as read, so the output mixes keys passed on from the source with
  // one written from its values.
  ASSERT_EQ(tree.CreateKey(kLocalMachine, "Many\\Changed", kKeyAllAccess, &key, nullptr), kOk);
  ASSERT_EQ(tree.SetValue(key, "X", kRegBinary, "\x01\x02", 2), kOk);
  tree.CloseKey(key);
  const std::vector<std::string> header = {";; All keys relative to \\\\Machine"};
  std::string whole;
  ASSERT_EQ(tree.SaveKeyText(kLocalMachine, header, &whole), kOk);

  std::vector<std::string> pieces;
  ASSERT_EQ(tree.WriteKeyText(kLocalMachine, header,
                              [&](std::string_view piece) {
                                // The sink copies the piece, so the check does not rely on the
                                // view lasting beyond the call.
                                pieces.emplace_back(piece);
                                return kOk;
                              }),
            kOk);
  std::string joined;
  size_t largest = 0;
  for (const std::string& piece : pieces) {
    joined += piece;
    largest = std::max(largest, piece.size());
  }
  // Compared inside EXPECT_TRUE, so a failure does not print two texts of more than a megabyte.
  EXPECT_TRUE(joined == whole) << "the same text";
  // A single call with the whole text would pass the comparison above, so the number of pieces is
  // checked too.
  EXPECT_GT(pieces.size(), 2u);
  EXPECT_GE(largest, kRegistryTextPiece + 100) << "the big key in one piece";
  std::string root;
  ASSERT_EQ(tree.WriteRoot(kLocalMachine,
                           [&](std::string_view piece) {
                             root.append(piece);
                             return kOk;
                           }),
            kOk);
  EXPECT_TRUE(root == tree.SaveRoot(kLocalMachine));

  size_t calls = 0;
  EXPECT_EQ(tree.WriteKeyText(kLocalMachine, header,
                              [&](std::string_view) {
                                ++calls;
                                // The explicit Error gives the lambda the same return type as the
                                // sink expects.
                                return Error{kNotEnoughMemory};
                              }),
            kNotEnoughMemory);
  EXPECT_EQ(calls, 1u) << "nothing handed on after the first error";
  // This number is neither a predefined root nor a handle the tree gave out.
  EXPECT_EQ(tree.WriteRoot(0x12345678u, [](std::string_view) { return kOk; }), kInvalidHandle);
}

// A random name of 1..12 bytes from letters of both cases and awkward bytes;
// never a backslash.
std::string RandomName(std::mt19937& random, bool allow_empty) {
  // The zero is added separately because the literal does not include its terminator. Letters in
  // both cases make names that differ in case alone, which the tree has to treat as one.
  static const std::string alphabet =
      "abcABCxyzXYZ019 _-.@[]\"\t\x01\x7f\xe9\xff"s + '\0';
  std::uniform_int_distribution<int> length(allow_empty ? 0 : 1, 12);
  // Both ends of the distribution are included, so the last index is the size less one.
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string name;
  for (int n = length(random); n > 0; --n) name.push_back(alphabet[pick(random)]);
  return name;
}

TEST(RegistryTextTest, RandomTreeRoundTrips) {
  // A fixed seed repeats the same steps on each run with one standard library. The distributions
  // may give other numbers with another library.
  std::mt19937 random(20240611);
  RegistryTree writer(FixedClock());
  // Starts with the root, so there is a key to pick from at the first step. Handles of keys
  // deleted later stay in the list on purpose.
  std::vector<RegKey> keys{kLocalMachine};
  const uint32_t types[] = {kRegNone,  kRegSz,      kRegExpandSz, kRegBinary,
                            kRegDword, kRegMultiSz, 11,           0x12345678};
  for (int step = 0; step < 2000; ++step) {
    RegKey at = keys[std::uniform_int_distribution<size_t>(0, keys.size() - 1)(random)];
    const int action = std::uniform_int_distribution<int>(0, 9)(random);
    // Of ten actions, 0 to 2 create a key, 3 to 7 set a value, 8 deletes a value and 9 a key. Once
    // 300 handles are held, 0 to 2 fall through to setting a value as well.
    if (action < 3 && keys.size() < 300) {
      RegKey key = 0;
      // Creation may fail, for example below a key already deleted; such a step is passed over and
      // adds no handle.
      if (writer.CreateKey(at, RandomName(random, false), kKeyAllAccess, &key, nullptr) ==
          kOk) {
        keys.push_back(key);
      }
    } else if (action < 8) {
      std::string data;
      for (int n = std::uniform_int_distribution<int>(0, 40)(random); n > 0; --n) {
        data.push_back(static_cast<char>(random()));
      }
      // About half the values get a closing zero, so text types are written both as quoted strings
      // and as hex lists.
      if (random() % 2 == 0) data.push_back('\0');
      const uint32_t type = types[random() % std::size(types)];
      const Error error = writer.SetValue(at, RandomName(random, true), type, data.data(),
                                          static_cast<uint32_t>(data.size()));
      // The list still has handles of deleted keys, so kKeyDeleted is an expected answer next to
      // kOk.
      ASSERT_TRUE(error == kOk || error == kKeyDeleted) << error;
    } else if (action == 8) {
      std::string name;
      if (writer.EnumValueName(at, 0, &name) == kOk) {  // not deleted
        ASSERT_EQ(kOk, writer.DeleteValue(at, name));
      }
    } else {
      writer.DeleteKey(at, "");  // refused for roots and keys with subkeys
    }
  }
  const std::string text = writer.SaveRoot(kLocalMachine);
  RegistryTree reader;
  ASSERT_EQ(kOk, reader.LoadRoot(kLocalMachine, text));
  const std::string dump = DumpRoot(writer, kLocalMachine);
  EXPECT_GT(dump.size(), 10000u) << "the tree is not trivial";
  // The dumps compare what a caller can see, and the texts below also compare the key times, which
  // a dump leaves out.
  EXPECT_EQ(dump, DumpRoot(reader, kLocalMachine));
  EXPECT_EQ(text, reader.SaveRoot(kLocalMachine));
}

TEST(RegistryTextTest, WriterAndParserAgreeOnDocuments) {
  // Key lists without a tree between them. The empty path is the root, and "B\C" is one component
  // that contains a backslash: a tree would refuse it, but writer and parser must carry it through
  // unsplit. Times of 7, -1 and 0 cover both signs, and the last key has no values.
  const std::vector<RegistryTextKey> keys = {
      {{}, 7, {{"", kRegSz, "top\0"s}}},
      {{"A", "B\\C"}, -1, {{"x", kRegBinary, ""}, {"y", 5, "\0"s}}},
      {{"Empty"}, 0, {}},
  };
  const std::string text = WriteRegistryText("\\Top", keys);
  // Position 0 means the text starts with this. The single backslash of the name passed in is
  // written as two.
  EXPECT_EQ(0u, text.find("WINE REGISTRY Version 2\n;; All keys relative to "
                          "\\\\Top\n"));
  std::vector<RegistryTextKey> parsed;
  ASSERT_EQ(kOk, ParseRegistryText(text, &parsed)) << text;
  ASSERT_EQ(keys.size(), parsed.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].path, parsed[i].path) << i;
    EXPECT_EQ(keys[i].time, parsed[i].time) << i;
    ASSERT_EQ(keys[i].values.size(), parsed[i].values.size()) << i;
    for (size_t j = 0; j < keys[i].values.size(); ++j) {
      EXPECT_EQ(keys[i].values[j].name(), parsed[i].values[j].name()) << i << j;
      EXPECT_EQ(keys[i].values[j].type(), parsed[i].values[j].type()) << i << j;
      EXPECT_EQ(keys[i].values[j].data(), parsed[i].values[j].data()) << i << j;
    }
  }
}

// A tolerant read, as Wine loads its files: each line that is not well
// formed or passes the limits is skipped and counted by number, and so are
// the value lines under a header skipped; every other key and value is read.
TEST(RegistryTextTest, ATolerantReadSkipsAndCountsTheLinesItCannotRead) {
  struct Case {
    const char* label;
    std::string lines;              // after the first line, a blank and [K] 1
    std::vector<uint64_t> skipped;  // line numbers
    std::vector<std::string> read;  // "key|value" read ("key|" for none), in text order
    bool over_limits = false;       // a strict parse, without limits, takes it
  };
  std::string deep = "[d";
  for (int i = 1; i < 513; ++i) deep += "\\\\d";
  // Takes off three characters, two backslashes and a "d", which is one level of the 513.
  const std::string deepest = deep.substr(0, deep.size() - 3);  // 512 levels
  const Case cases[] = {
      {"nothing wrong", "\"a\"=\"1\"\n", {}, {"K|a"}},
      {"an unknown kind between two values", "\"a\"=\"1\"\n\"b\"=foo:1\n\"c\"=\"3\"\n", {5},
       {"K|a", "K|c"}},
      {"an unterminated string", "\"a\"=\"1\n\"c\"=\"3\"\n", {4}, {"K|c"}},
      {"a header without ] and its values",
       "\n[Broken 1\n\"x\"=\"1\"\n#time=1\n\n[Good] 1\n\"y\"=\"2\"\n", {5, 6}, {"K|", "Good|y"}},
      {"a failed hex list and its continuation lines",
       "\"h\"=hex:01,zz,\\\n  02,03\n\"c\"=\"3\"\n", {4, 5}, {"K|c"}},
      {"a stray line", "hello\n\"c\"=\"3\"\n", {4}, {"K|c"}},
      {"an over-long dword", "\"d\"=dword:123456789\n", {4}, {"K|"}},
      {"CRLF line ends", "\"a\"=\"1\"\r\n\"b\"=\r\n\"c\"=\"3\"\r\n", {5}, {"K|a", "K|c"}},
      {"brackets escaped in a header", "\n[Vc\\[Odd\\] key] 1\n\"v\"=\"1\"\n", {},
       {"K|", "Vc[Odd] key|v"}},
      {"a key name of 256 bytes", "\n[" + std::string(256, 'k') + "] 1\n\"v\"=\"1\"\n", {5, 6},
       {"K|"}, true},
      {"a key name of 255 bytes", "\n[" + std::string(255, 'k') + "] 1\n", {},
       {"K|", std::string(255, 'k') + "|"}},
      {"513 levels", "\n" + deep + "] 1\n", {5}, {"K|"}, true},
      {"512 levels", "\n" + deepest + "] 1\n", {}, {"K|", "512 levels|"}},
      {"a value name of 16384 bytes", "\"" + std::string(16384, 'n') + "\"=\"\"\n", {4}, {"K|"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string text = "WINE REGISTRY Version 2\n\n[K] 1\n" + c.lines;
    for (RegistryTextForm form : {RegistryTextForm::kBytes, RegistryTextForm::kWine}) {
      std::vector<RegistryTextKey> keys;
      RegistryTextGaps gaps;
      // Skipped lines do not make the read fail: the answer stays kOk, and the gaps tell what was
      // left out.
      ASSERT_EQ(ReadRegistryText(text, form, RegistryReadLimits(), &keys, nullptr, &gaps), kOk);
      EXPECT_EQ(gaps.lines, c.skipped);
      EXPECT_EQ(gaps.count, c.skipped.size());
      std::vector<std::string> read;
      for (const RegistryTextKey& key : keys) {
        // Paths of more than two components are shortened to their depth, such as "512 levels", to
        // keep the expected lists readable. Others are shown by their first component.
        const std::string path = key.path.size() > 2
                                     ? std::to_string(key.path.size()) + " levels"
                                     : key.path.empty() ? "" : key.path[0];
        // A key without values still gives a line, so "K|" shows that the key was read although
        // its value was skipped.
        if (key.values.empty()) read.push_back(path + "|");
        for (const RegistryTextValue& value : key.values) read.push_back(path + "|" + std::string(value.name()));
      }
      EXPECT_EQ(read, c.read);
      // Strict, a text with a line skipped is refused whole.
      std::vector<RegistryTextKey> strict;
      // The condition groups as (nothing skipped, or over the limits) before the choice: a text
      // whose skipped lines are faults of syntax is refused, while one that merely passes the
      // limits parses.
      EXPECT_EQ(ParseRegistryText(text, form, &strict, nullptr),
                c.skipped.empty() || c.over_limits ? kOk : kRegistryTextInvalid);
    }
  }
  // Without the first line nothing is read: other line ends, UTF-16.
  for (const std::string& text :
       {"WINE REGISTRY Version 2\r[K] 1\r\"a\"=\"1\"\r"s, "\xff\xfeW\0I\0"s, "[K] 1\n"s}) {
    std::vector<RegistryTextKey> keys;
    RegistryTextGaps gaps;
    // Unlike a bad line further down, a missing first line gives an error and no keys. With lone
    // CR line ends the first line does not end where it should, so that text is refused as well.
    EXPECT_EQ(ReadRegistryText(text, RegistryTextForm::kWine, RegistryReadLimits(), &keys,
                               nullptr, &gaps),
              kRegistryTextInvalid);
    EXPECT_TRUE(keys.empty());
  }
}

}  // namespace
}  // namespace vellum::platform

/*
 * Translates between a line of the definitions source and the bytes of its record, in both
 * directions, from one table of layouts. ParseRecordLine writes the fixed fields back to back in
 * binary and then the texts joined with "|". FormatRecordLine walks the same layout to rebuild the
 * line, and notes where compiling that line would not give the record back. File-digest sections
 * have no entry in the table and are handed to their own functions before it is indexed.
 */
#include "tools/defs/record_lines.h"

#include <array>
#include <cstdio>

#include "definitions/section_codes.h"
#include "platform/little_endian.h"
#include "tools/defs/file_digest_lines.h"
#include "tools/defs/source_escapes.h"

namespace vellum::defs {

namespace {

// The first five kinds are binary fields of fixed width, the last three are texts. A new fixed
// kind has to be added to IsFixed, FixedWidth, ParseFixed and FormatFixed together, or the two
// directions disagree.
enum class FieldKind {
  kId,       // u16, decimal
  kSmallId,  // u8, decimal
  kRoot,     // u8 root key index: HKCR, HKCU, HKLM, HKU or decimal
  kDigest,   // four u32 words, 32 hexadecimal digits
  kAddress,  // four bytes, a.b.c.d
  kText,     // bytes
  kCode,     // a text holding a whole number
  kSizes,    // a text of decimal numbers joined with "*"
};

// The name appears in the warnings and notes, not in the record.
struct LineField {
  FieldKind kind;
  std::string_view name;
};

// Fixed fields must stand before the texts: FormatRecordLine stops reading binary at the first
// text and takes the rest as "|"-separated. `count` tells how many of the five slots are in use.
struct Layout {
  std::string_view needs;
  std::array<LineField, 5> fields;
  size_t count;
};

constexpr LineField kId{FieldKind::kId, "id"};
constexpr LineField kSmallId{FieldKind::kSmallId, "id"};
constexpr LineField kRoot{FieldKind::kRoot, "root key"};
constexpr LineField kDigest{FieldKind::kDigest, "digest"};
constexpr LineField kAddress{FieldKind::kAddress, "address"};
constexpr LineField Text(std::string_view name) { return {FieldKind::kText, name}; }

// The layouts by section code (0 to 15; file_digest_lines.h has the others).
const Layout kLayouts[] = {
    {"an id, a name, a code, an info text and a data text",
     {kId, Text("name"), LineField{FieldKind::kCode, "code"}, Text("info"), Text("data")},
     5},
    {"an id and a control name", {kId, Text("control name")}, 2},
    {"an id and an uninstall entry name", {kId, Text("entry name")}, 2},
    {"a category id from 0 to 255 and a name", {kSmallId, Text("name")}, 2},
    {"an id and a class identifier", {kId, Text("class identifier")}, 2},
    {"a root key and a key path", {kRoot, Text("key path")}, 2},
    {"an id and a cookie name", {kId, Text("cookie name")}, 2},
    {"an id and a 32-digit digest", {kId, kDigest}, 2},
    {"an extension", {Text("extension")}, 1},
    {"an id, a file name, sizes and a folder",
     {kId, Text("file name"), LineField{FieldKind::kSizes, "sizes"}, Text("folder")},
     4},
    {"an id and a 32-digit digest", {kId, kDigest}, 2},
    {"an id, a root key, a key and a value", {kId, kRoot, Text("key"), Text("value")}, 4},
    {"an address a.b.c.d", {kAddress}, 1},
    {"a zone name", {Text("zone")}, 1},
    {"an id and a startup entry", {kId, Text("startup entry")}, 2},
    {"a threat-kind id from 0 to 255 and a name", {kSmallId, Text("name")}, 2},
};

// The position is the byte stored, so HKLM is 2; reordering the names would change the meaning of
// existing records.
constexpr std::string_view kRootNames[] = {"HKCR", "HKCU", "HKLM", "HKU"};
// The padding unit of a record, in bytes.
constexpr size_t kBlock = 8;

// No range check: the section must be 0 to 15, so callers deal with file-digest sections first.
const Layout& LayoutOf(int32_t section) { return kLayouts[section]; }

bool IsFixed(FieldKind kind) {
  return kind == FieldKind::kId || kind == FieldKind::kSmallId ||
         kind == FieldKind::kRoot || kind == FieldKind::kDigest ||
         kind == FieldKind::kAddress;
}

// Texts count as 0, which lets FixedLength add up a whole layout without telling the kinds apart.
size_t FixedWidth(FieldKind kind) {
  switch (kind) {
    case FieldKind::kId:
      return 2;
    case FieldKind::kSmallId:
    case FieldKind::kRoot:
      return 1;
    case FieldKind::kDigest:
      return 16;
    case FieldKind::kAddress:
      return 4;
    default:
      return 0;
  }
}

// The least a record can hold after its prefix: 3 bytes for an id and a root key, 18 for an id and
// a digest.
size_t FixedLength(const Layout& layout) {
  size_t length = 0;
  for (size_t i = 0; i < layout.count; ++i) length += FixedWidth(layout.fields[i].kind);
  return length;
}

size_t TextFieldCount(const Layout& layout) {
  size_t count = 0;
  for (size_t i = 0; i < layout.count; ++i) {
    if (!IsFixed(layout.fields[i].kind)) ++count;
  }
  return count;
}

// Rounds up to a whole block: 18 becomes 24, and 24 stays 24.
size_t Padded(size_t length) { return (length + kBlock - 1) / kBlock * kBlock; }

std::string Quoted(std::string_view bytes) {
  return "\"" + EscapeText(bytes, false) + "\"";
}

// A decimal number of digits only, at most `max`.
bool ParseDecimal(std::string_view text, uint64_t max, uint64_t* value) {
  // Leading zeros are accepted within the 20 characters. Testing against `max` after each digit
  // keeps the number small before the next multiplication, so it cannot wrap with the 32-bit
  // limits used in this file. *value is left alone on failure.
  if (text.empty() || text.size() > 20) return false;
  uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
    if (number > max) return false;
  }
  *value = number;
  return true;
}

// An optional "-" and decimal digits, within the 32-bit range.
bool IsWholeNumber(std::string_view text) {
  // The negative side reaches one further: "-2147483648" passes and "2147483648" does not. A lone
  // "-" leaves no digits and fails.
  const bool negative = !text.empty() && text.front() == '-';
  uint64_t value = 0;
  return ParseDecimal(text.substr(negative ? 1 : 0),
                      negative ? uint64_t{0x80000000} : uint64_t{0x7FFFFFFF}, &value);
}

// Empty, or decimal numbers up to 4294967295 joined with "*".
bool IsSizesText(std::string_view text) {
  // Only a wholly empty text may lack a number: "100*200" passes, while "100*" leaves an empty
  // part after the star and fails.
  if (text.empty()) return true;
  for (;;) {
    const size_t star = text.find('*');
    uint64_t value = 0;
    if (!ParseDecimal(text.substr(0, star), 0xFFFFFFFFu, &value)) return false;
    if (star == std::string_view::npos) return true;
    text.remove_prefix(star + 1);
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void AppendWord(uint32_t word, std::string* bytes) {
  for (int shift = 0; shift < 32; shift += 8) {
    bytes->push_back(static_cast<char>((word >> shift) & 0xFF));
  }
}

// Reads four bytes unchecked; FormatRecordLine has tested the record with RecordFits before this
// is reached.
uint32_t WordAt(std::string_view bytes, size_t at) { return LoadLittle32(bytes.data() + at); }

// Parses one fixed field into *bytes; false with *detail set.
bool ParseFixed(int32_t section, FieldKind kind, std::string_view text,
                std::string* bytes, std::string* detail) {
  uint64_t value = 0;
  switch (kind) {
    case FieldKind::kId: {
      // 0 is refused where the section's records carry a definition id and accepted elsewhere.
      const uint64_t low = HasDefinitionId(section) ? 1 : 0;
      if (!ParseDecimal(text, 0xFFFF, &value) || value < low) {
        *detail = "the id " + Quoted(text) + " is not a number from " +
                  std::to_string(low) + " to 65535";
        return false;
      }
      AppendLittle16(static_cast<uint16_t>(value), bytes);
      return true;
    }
    case FieldKind::kSmallId:
      if (!ParseDecimal(text, 0xFF, &value)) {
        *detail = "the id " + Quoted(text) + " is not a number from 0 to 255";
        return false;
      }
      bytes->push_back(static_cast<char>(value));
      return true;
    case FieldKind::kRoot:
      // Names match in this exact case. A number is accepted too, so "2" and "HKLM" give the same
      // byte, which FormatFixed writes back as HKLM.
      for (size_t i = 0; i < std::size(kRootNames); ++i) {
        if (text == kRootNames[i]) {
          bytes->push_back(static_cast<char>(i));
          return true;
        }
      }
      if (!ParseDecimal(text, 0xFF, &value)) {
        *detail = "the root key " + Quoted(text) +
                  " is not HKCR, HKCU, HKLM, HKU or a number from 0 to 255";
        return false;
      }
      bytes->push_back(static_cast<char>(value));
      return true;
    case FieldKind::kDigest: {
      // The length is settled before any digit is read, so the word loop below can index all 32
      // without a check.
      bool digits = text.size() == 32;
      for (size_t i = 0; digits && i < text.size(); ++i) digits = HexValue(text[i]) >= 0;
      if (!digits) {
        *detail = Quoted(text) + " is not 32 hexadecimal digits";
        return false;
      }
      // Each group of eight digits is one number, stored low byte first: "01234567" becomes 67 45
      // 23 01. The bytes are therefore not in the order of the digits, and FormatFixed has to go
      // through words as well.
      for (size_t word = 0; word < 4; ++word) {
        uint32_t number = 0;
        for (size_t i = 0; i < 8; ++i) {
          number = number << 4 | static_cast<uint32_t>(HexValue(text[word * 8 + i]));
        }
        AppendWord(number, bytes);
      }
      return true;
    }
    case FieldKind::kAddress: {
      // Collected apart, so a bad address adds nothing to *bytes.
      std::string address;
      std::string_view rest = text;
      for (int part = 0; part < 4; ++part) {
        const size_t dot = rest.find('.');
        const bool last = part == 3;
        // A dot must follow each of the first three parts and not the last: "1.2.3" fails at its
        // third part, "1.2.3.4.5" at its fourth. The length test refuses "0001", which
        // ParseDecimal alone would take as 1.
        if ((dot == std::string_view::npos) != last ||
            !ParseDecimal(rest.substr(0, dot), 0xFF, &value) ||
            rest.substr(0, dot).size() > 3) {
          *detail = Quoted(text) + " is not an address of four numbers from 0 to 255";
          return false;
        }
        address.push_back(static_cast<char>(value));
        if (!last) rest.remove_prefix(dot + 1);
      }
      *bytes += address;
      return true;
    }
    default:
      return false;
  }
}

std::string FormatFixed(FieldKind kind, std::string_view record, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(record[at + i]); };
  switch (kind) {
    case FieldKind::kId:
      return std::to_string(LoadLittle16(record.data() + at));
    case FieldKind::kSmallId:
      return std::to_string(byte(0));
    case FieldKind::kRoot:
      // An index past the names is written as a number, which ParseFixed turns back into the same
      // byte.
      return byte(0) < std::size(kRootNames) ? std::string(kRootNames[byte(0)])
                                             : std::to_string(byte(0));
    case FieldKind::kDigest: {
      std::string digest;
      for (size_t word = 0; word < 4; ++word) {
        char text[9];
        std::snprintf(text, sizeof text, "%08X",
                      static_cast<unsigned>(WordAt(record, at + 4 * word)));
        digest += text;
      }
      return digest;
    }
    case FieldKind::kAddress:
      return std::to_string(byte(0)) + "." + std::to_string(byte(1)) + "." +
             std::to_string(byte(2)) + "." + std::to_string(byte(3));
    default:
      return {};
  }
}

}  // namespace

bool ParseDecimalField(std::string_view text, uint64_t max, uint64_t* value) {
  return ParseDecimal(text, max, value);
}

int HexDigitOf(char c) { return HexValue(c); }

// Cuts the opening and the one closing character off the section's marker; a code without a marker
// gives an empty name.
std::string_view SectionName(int32_t code) {
  const std::string_view marker = MarkerText(code);
  if (marker.empty()) return {};
  return marker.substr(kMarkerStart.size(), marker.size() - kMarkerStart.size() - 1);
}

int32_t SectionOfName(std::string_view name) {
  for (const SectionMarker& marker : kSectionMarkers) {
    if (SectionName(marker.code) == name) return marker.code;
  }
  return kSectionNone;
}

// Drops trailing zeros as padding, but at most seven. In a 24-byte record, text ending at 20 is
// cut there; text ending at 10 is cut at 17, keeping seven zeros, because padding 10 would give 16
// bytes and shorten the record.
std::string_view RecordText(std::string_view record, size_t offset) {
  if (offset >= record.size()) return {};
  size_t end = record.size();
  while (end > offset && record[end - 1] == '\0') --end;
  // Padded(end) must stay the record's length.
  if (end + kBlock - 1 < record.size()) end = record.size() - (kBlock - 1);
  return record.substr(offset, end - offset);
}

std::string_view RecordNeeds(int32_t section) {
  switch (section) {
    case kSectionFileMd5:
      return "an id, a 32-digit digest and a size (or *)";
    case kSectionFileSha1:
      return "an id, a 40-digit digest and a size (or *)";
    case kSectionFileSha256:
      return "an id, a 64-digit digest and a size (or *)";
    default:
      return LayoutOf(section).needs;
  }
}

// `length` leaves out the prefix. More than the fixed part is fine, as texts and padding follow
// it.
bool RecordFits(int32_t section, size_t length) {
  if (IsFileDigestSection(section)) return length >= FileDigestRecordLength(section);
  return length >= FixedLength(LayoutOf(section));
}

// For the sections of the table, *bytes is set only when the whole line parses, while warnings may
// already have been added when a later field fails. "300|HKLM|Key|Value" in [Registry] gives 2C 01
// 02 and then "Key|Value". No padding is added here.
bool ParseRecordLine(int32_t section, std::string_view body, std::string* bytes,
                     std::vector<std::string>* warnings, std::string* error) {
  if (IsFileDigestSection(section)) return ParseFileDigestLine(section, body, bytes, error);
  const Layout& layout = LayoutOf(section);
  std::vector<SourceField> fields;
  if (!SplitFields(body, &fields, error)) return false;
  const std::string needs =
      std::string(SectionName(section)) + " record needs " + std::string(layout.needs);
  if (fields.size() != layout.count) {
    *error = needs + ": found " + std::to_string(fields.size()) +
             (fields.size() == 1 ? " field" : " fields");
    if (fields.size() > layout.count) *error += " (write a \"|\" inside a text as \\|)";
    return false;
  }
  // With a single text there is no separator to confuse, so a bar inside it needs no warning.
  const bool several_texts = TextFieldCount(layout) > 1;
  std::string record;
  bool first_text = true;
  for (size_t i = 0; i < layout.count; ++i) {
    const LineField& field = layout.fields[i];
    const std::string& text = fields[i].bytes;
    std::string detail;
    if (IsFixed(field.kind)) {
      if (!ParseFixed(section, field.kind, text, &record, &detail)) {
        *error = needs + ": " + detail;
        return false;
      }
      continue;
    }
    if (field.kind == FieldKind::kCode && !IsWholeNumber(text)) {
      *error = needs + ": the code " + Quoted(text) + " is not a whole number";
      return false;
    }
    if (field.kind == FieldKind::kSizes && !IsSizesText(text)) {
      *error = needs + ": the sizes " + Quoted(text) +
               " are not decimal numbers joined with *";
      return false;
    }
    if (several_texts && fields[i].escaped_bar) {
      warnings->push_back(
          "the " + std::string(field.name) +
          " field holds a \"|\", which the engine reads as a field separator");
    }
    if (text.find('\0') != std::string::npos) {
      warnings->push_back(
          "the " + std::string(field.name) +
          " field holds a zero byte; the engine reads the text only up to it");
    }
    // The bar goes between texts only; the fixed part is told by its width and has none after it.
    if (!first_text) record += '|';
    first_text = false;
    record += text;
  }
  *bytes = std::move(record);
  return true;
}

// `prefix_length` is the number of bytes before the first field. `kept` stays false for a record
// too short for its layout, and such a record gets a note and no body.
RecordLine FormatRecordLine(int32_t section, std::string_view record,
                            size_t prefix_length) {
  if (IsFileDigestSection(section)) {
    return FormatFileDigestLine(section, record, prefix_length);
  }
  const Layout& layout = LayoutOf(section);
  const bool binary = IsBinarySection(section);
  const size_t fixed = FixedLength(layout);
  RecordLine line;
  // The size is compared with the prefix first, so the unsigned subtraction cannot wrap.
  if (record.size() < prefix_length ||
      !RecordFits(section, record.size() - prefix_length)) {
    line.notes.push_back("it is shorter than its layout (" +
                         std::to_string(record.size()) +
                         " bytes); the engine skips it, and so does the source");
    return line;
  }
  line.kept = true;
  std::vector<std::string> parts;
  size_t at = prefix_length;
  // Leaves `at` on the first byte after the fixed fields, where the texts begin.
  for (size_t i = 0; i < layout.count && IsFixed(layout.fields[i].kind); ++i) {
    parts.push_back(FormatFixed(layout.fields[i].kind, record, at));
    at += FixedWidth(layout.fields[i].kind);
  }
  const size_t texts = TextFieldCount(layout);
  if (texts == 0) {
    // Compiling gives the fixed part, padded (after the plain part in a
    // binary section): anything more is lost.
    const size_t plain = binary ? prefix_length + 2 : 0;
    // With a one-byte prefix and an 18-byte fixed part, a section that is not binary gives
    // Padded(19), 24 bytes; a binary one gives 3 + Padded(16), 19 bytes.
    const size_t rebuilt = plain + Padded(prefix_length + fixed - plain);
    bool extra = record.size() != rebuilt;
    // A record of the expected length may still hold data where padding belongs, so those bytes
    // are looked at too.
    for (size_t i = prefix_length + fixed; !extra && i < record.size(); ++i) {
      extra = record[i] != '\0';
    }
    if (extra) {
      line.notes.push_back(
          "it holds " + std::to_string(record.size() - prefix_length - fixed) +
          " bytes after its " + std::string(layout.fields[layout.count - 1].name) +
          ", which the source leaves out");
    }
  } else {
    std::string_view text = RecordText(record, at);
    for (size_t i = 0; i < texts; ++i) {
      // The last text takes all that is left, further bars included, so nothing of the text is
      // lost.
      if (i + 1 == texts) {
        parts.emplace_back(text);
        break;
      }
      const size_t bar = text.find('|');
      if (bar == std::string_view::npos) {
        line.notes.push_back("its text has " + std::to_string(i + 1) + " of " +
                             std::to_string(texts) +
                             " fields; the source gives it the missing ones, empty");
        parts.emplace_back(text);
        // "a|b" in a layout of four texts stops at i = 1 and gains 4 - 1 - 1 = 2 empty parts. The
        // loop below relies on one part for each field of the layout.
        parts.resize(parts.size() + (texts - i - 1));
        break;
      }
      parts.emplace_back(text.substr(0, bar));
      text.remove_prefix(bar + 1);
    }
    for (size_t i = 0; i < layout.count; ++i) {
      std::string& part = parts[i];
      // ParseRecordLine refuses such a code, so it is replaced by a number to keep the line
      // compilable. The text is cut at its first zero byte before it is read.
      if (layout.fields[i].kind == FieldKind::kCode && !IsWholeNumber(part)) {
        const std::string number =
            std::to_string(TextNumber(part.substr(0, part.find('\0'))));
        line.notes.push_back("its code " + Quoted(part) +
                             " is not a whole number; the source says " + number +
                             ", as the engine reads it");
        part = number;
      }
      if (layout.fields[i].kind == FieldKind::kSizes && !IsSizesText(part)) {
        std::string sizes;
        std::string_view rest = std::string_view(part).substr(0, part.find('\0'));
        while (!rest.empty()) {
          const size_t star = rest.find('*');
          if (!sizes.empty()) sizes += '*';
          sizes += std::to_string(TextUnsigned(rest.substr(0, star)));
          if (star == std::string_view::npos) break;
          rest.remove_prefix(star + 1);
          // "100*" leaves nothing after its star and the loop ends, so the empty last number is
          // added here, giving "100*0".
          if (rest.empty()) sizes += "*0";
        }
        line.notes.push_back(
            "its sizes " + Quoted(part) + " are not decimal numbers joined with *; " +
            "the source says " + Quoted(sizes) + ", as the engine reads them");
        part = sizes;
      }
    }
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) line.body += '|';
    // Fixed fields come out as digits, letters and dots, so only the texts need escaping.
    line.body += IsFixed(layout.fields[i].kind) ? parts[i] : EscapeText(parts[i]);
  }
  return line;
}

}  // namespace vellum::defs

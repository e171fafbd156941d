/*
 * Converts file-digest records between source text and bytes. Parsing checks the three fields and
 * then writes the size rule, the id and size in little-endian order and the raw digest; formatting
 * reads them back at the same offsets. The section sets the digest's length, on which the length
 * checks in both directions rest. The two must keep the same layout, since formatting notes
 * whatever compiling its line again would not bring back.
 */
#include "tools/defs/file_digest_lines.h"

#include <vector>

#include "definitions/section_codes.h"
#include "platform/little_endian.h"
#include "tools/defs/source_escapes.h"

namespace vellum::defs {

namespace {

// Formatting expects zero padding up to a multiple of this. An MD5 record of 23 bytes gets one
// byte more; with an operation byte it has 24 and gets none, which the outer modulo sees to.
constexpr size_t kBlock = 8;
constexpr size_t kRuleLength = 1;
constexpr size_t kIdLength = 2;
constexpr size_t kSizeLength = 4;
// 1 + 2 + 4 = 7, so an MD5 record is 7 + 16 = 23 bytes long before padding.
constexpr size_t kDigestOffset = kRuleLength + kIdLength + kSizeLength;

std::string Quoted(std::string_view bytes) {
  return "\"" + EscapeText(bytes, false) + "\"";
}

// Checks no bounds: the caller makes sure that four bytes follow `at`.
uint32_t WordAt(std::string_view bytes, size_t at) { return LoadLittle32(bytes.data() + at); }

}  // namespace

int32_t FileDigestSectionOf(size_t digits) {
  for (int32_t section : {kSectionFileMd5, kSectionFileSha1, kSectionFileSha256}) {
    // Two digits stand for one byte, so an odd number of digits matches no section.
    if (2 * FileDigestLength(section) == digits) return section;
  }
  return kSectionNone;
}

bool IsHexDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (HexDigitOf(c) < 0) return false;
  }
  return true;
}

std::string_view DigestKindName(int32_t section) {
  switch (section) {
    case kSectionFileMd5:
      return "MD5";
    case kSectionFileSha1:
      return "SHA-1";
    case kSectionFileSha256:
      return "SHA-256";
    default:
      return {};
  }
}

size_t FileDigestRecordLength(int32_t section) {
  return kDigestOffset + FileDigestLength(section);
}

bool ParseFileDigestLine(int32_t section, std::string_view body, std::string* bytes,
                         std::string* error) {
  std::vector<SourceField> fields;
  if (!SplitFields(body, &fields, error)) return false;
  const size_t digits = 2 * FileDigestLength(section);
  const std::string needs = std::string(SectionName(section)) + " record needs " +
                            std::string(RecordNeeds(section));
  if (fields.size() != 3) {
    *error = needs + ": found " + std::to_string(fields.size()) +
             (fields.size() == 1 ? " field" : " fields");
    return false;
  }
  uint64_t id = 0;
  // Zero parses as a number but is refused as an id. The bound of 0xFFFF makes the cast to 16 bits
  // below lossless.
  if (!ParseDecimalField(fields[0].bytes, 0xFFFF, &id) || id == 0) {
    *error = needs + ": the id " + Quoted(fields[0].bytes) +
             " is not a number from 1 to 65535";
    return false;
  }
  const std::string& digest = fields[1].bytes;
  if (digest.size() != digits || !IsHexDigits(digest)) {
    *error = needs + ": " + Quoted(digest) + " is not " + std::to_string(digits) +
             " hexadecimal digits";
    // A digest put in the wrong section gets a hint: 40 hexadecimal digits under [FileMD5] are
    // said to be SHA-1. The hint cannot name the line's own section, since hexadecimal digits of
    // the right length do not get here.
    const int32_t other = IsHexDigits(digest) ? FileDigestSectionOf(digest.size())
                                              : kSectionNone;
    if (other != kSectionNone) {
      *error += " (it has the length of a " + std::string(DigestKindName(other)) +
                " digest: [" + std::string(SectionName(other)) + "])";
    }
    return false;
  }
  // Stays 0 for "*", so a record for any size holds a zero size, as formatting expects.
  uint64_t size = 0;
  const bool any_size = fields[2].bytes == "*";
  if (!any_size && !ParseDecimalField(fields[2].bytes, 0xFFFFFFFFu, &size)) {
    *error = needs + ": the size " + Quoted(fields[2].bytes) +
             " is neither * nor a number from 0 to 4294967295";
    return false;
  }
  // Reached only once the three fields have passed, so a refused line leaves *bytes as it was.
  std::string record;
  record.push_back(any_size ? 0 : 1);
  AppendLittle16(static_cast<uint16_t>(id), &record);
  AppendLittle32(static_cast<uint32_t>(size), &record);
  // The high digit comes first: "A7" gives 0xA << 4 | 7, which is 0xA7. Reading i + 1 stays in
  // range because the digest has exactly `digits` digits, an even number.
  for (size_t i = 0; i < digits; i += 2) {
    record.push_back(static_cast<char>(HexDigitOf(digest[i]) << 4 | HexDigitOf(digest[i + 1])));
  }
  *bytes = std::move(record);
  return true;
}

RecordLine FormatFileDigestLine(int32_t section, std::string_view record,
                                size_t prefix_length) {
  RecordLine line;
  const size_t fixed = FileDigestRecordLength(section);
  // Must come before any field is read, since the loads below check no lengths.
  if (record.size() < prefix_length + fixed) {
    line.notes.push_back("it is shorter than its layout (" +
                         std::to_string(record.size()) +
                         " bytes); the engine skips it, and so does the source");
    return line;
  }
  // Starts at the size rule whether or not an operation byte precedes it. `record` still includes
  // that byte, so lengths taken from it add prefix_length.
  const std::string_view bytes = record.substr(prefix_length);
  // Through unsigned char, since a plain char above 0x7F could turn negative and index outside
  // kDigits.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned rule = byte(0);
  if (rule > 1) {
    line.notes.push_back("its size rule " + std::to_string(rule) +
                         " is neither 0 (any size) nor 1 (one size); the engine skips it, "
                         "and so does the source");
    return line;
  }
  // From here on the record gets a line; the notes below only tell what that line cannot carry.
  line.kept = true;
  const uint32_t size = WordAt(bytes, kRuleLength + kIdLength);
  if (rule == 0 && size != 0) {
    line.notes.push_back("it is for any size but holds the size " + std::to_string(size) +
                         ", which the source leaves out");
  }
  // Compiling gives the fixed part, padded: anything more is lost.
  bool extra = record.size() != prefix_length + fixed +
                                    (kBlock - (prefix_length + fixed) % kBlock) % kBlock;
  // A record of the expected length still holds something extra if its padding is not all zero.
  for (size_t i = prefix_length + fixed; !extra && i < record.size(); ++i) {
    extra = record[i] != '\0';
  }
  if (extra) {
    // The count covers whatever follows the digest, padding included.
    line.notes.push_back("it holds " + std::to_string(record.size() - prefix_length - fixed) +
                         " bytes after its digest, which the source leaves out");
  }
  constexpr char kDigits[] = "0123456789ABCDEF";
  line.body = std::to_string(LoadLittle16(bytes.data() + kRuleLength)) + "|";
  for (size_t i = kDigestOffset; i < fixed; ++i) {
    line.body += kDigits[byte(i) >> 4];
    line.body += kDigits[byte(i) & 0xF];
  }
  line.body += "|" + (rule == 0 ? std::string("*") : std::to_string(size));
  return line;
}

}  // namespace vellum::defs

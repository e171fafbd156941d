// The record line of each section of a definitions source: the fields of a
// line ("12|Vellum.Test|1|\x03|data") turned into the bytes of a record, and
// the bytes of a record turned back into its line, section by section, with
// the names the source gives the sections. The layouts are those of
// docs/definitions_format.md; docs/definitions_source.md gives each line.
#ifndef VELLUM_TOOLS_DEFS_RECORD_LINES_H_
#define VELLUM_TOOLS_DEFS_RECORD_LINES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellum::defs {

// The source name of a section code: its marker text without "~~[" and "]"
// ("SpywareInfo", "MD5", "End"); empty for a code without a marker.
std::string_view SectionName(int32_t code);
// The code of a source section name ("MD5" → 10, "End" → 100);
// kSectionNone for any other text.
int32_t SectionOfName(std::string_view name);

// What a record line of `section` holds, as the messages say it: "an id and
// a 32-digit digest".
std::string_view RecordNeeds(int32_t section);

// The bytes that a record of `section` holds after its operation byte, made
// from `body`, the source line after its operation. False, with *error set
// ("MD5 record needs an id and a 32-digit digest: ..."), when the body does
// not fit the section's line. *warnings (appended to) says where the engine
// will read the record otherwise than the line says: a "|" written "\|"
// inside one of several text fields, a zero byte inside a text.
bool ParseRecordLine(int32_t section, std::string_view body, std::string* bytes,
                     std::vector<std::string>* warnings, std::string* error);

// True when `length` bytes after the operation byte hold the fixed part of
// the section's layout (ids, root, address, digest), so that the engine
// reads the record rather than skipping it.
bool RecordFits(int32_t section, size_t length);

// The text of a record from `offset`: its bytes up to the last one that is
// not zero padding. Zeros are kept only where the record would otherwise
// come out a block shorter when written again (so the text, written after
// the record's first `offset` bytes and padded, gives the record back).
std::string_view RecordText(std::string_view record, size_t offset);

// A decimal number of digits only, at most `max` (false otherwise).
bool ParseDecimalField(std::string_view text, uint64_t max, uint64_t* value);
// The value of a hexadecimal digit of either case, or -1.
int HexDigitOf(char c);

// The source line of one record, without its operation.
struct RecordLine {
  bool kept = false;  // false: the engine skips the record; no line
  std::string body;
  // Where compiling the line would not give the same bytes back.
  std::vector<std::string> notes;
};

// The line of a record of `section`: `record` is the whole record as
// deciphered, padding included, its operation byte first when
// `prefix_length` is 1 (a delta file).
RecordLine FormatRecordLine(int32_t section, std::string_view record,
                            size_t prefix_length);

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_RECORD_LINES_H_

// The escapes of a definitions source: how the bytes of a record's texts are
// written in a source line and read back. Printable ASCII stands for itself;
// "\\" is a backslash, "\|" a "|" byte that separates no fields, "\xHH" any
// byte, and "\e" no byte at all (it gives an empty line something to hold).
// A line is cut into fields at every "|" that is not written "\|".
// docs/definitions_source.md describes the whole source format.
#ifndef VELLUM_TOOLS_DEFS_SOURCE_ESCAPES_H_
#define VELLUM_TOOLS_DEFS_SOURCE_ESCAPES_H_

#include <string>
#include <string_view>
#include <vector>

namespace vellum::defs {

// `bytes` as source text: "\" as "\\", "|" as "\|" (unless `escape_bars`
// is false, as in messages), every byte outside 0x20 to 0x7E as "\xHH"
// (upper-case digits); other bytes as they are.
std::string EscapeText(std::string_view bytes, bool escape_bars = true);

// One field of a source line, unescaped.
struct SourceField {
  std::string bytes;
  bool escaped_bar = false;  // it holds a "|" written "\|"
};

// Cuts `text` into fields at each unescaped "|" and unescapes each. False,
// with *error set ("bad escape ..."), when an escape is not one of the four.
bool SplitFields(std::string_view text, std::vector<SourceField>* fields,
                 std::string* error);

// Unescapes `text` as one field ("|" stands for itself). False, with *error
// set, on a bad escape.
bool UnescapeText(std::string_view text, std::string* bytes, std::string* error);

// Makes the escaped body of a line safe at its ends: a blank at its start or
// end becomes "\x20" (the compiler drops blanks there). When the body starts
// the line (a record without operation), a leading "#" or "[" becomes "\x23"
// or "\x5B" (they would start a comment or a section) and an empty body
// becomes "\e".
std::string GuardLineEnds(std::string body, bool starts_line);

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_SOURCE_ESCAPES_H_

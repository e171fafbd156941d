/*
 * Turns record bytes into printable source text and back. EscapeText writes the escapes, and
 * GuardLineEnds must run after it, because the backslashes it adds would otherwise be doubled.
 * Both readers copy plain characters and leave each backslash to ReadEscape, which moves the
 * position past the whole escape, so an escaped bar never reaches the test for a separator.
 */
#include "tools/defs/source_escapes.h"

#include <cstdint>

namespace vellum::defs {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string HexEscape(unsigned char byte) {
  std::string escape = "\\x";
  escape += kHexDigits[byte >> 4];
  escape += kHexDigits[byte & 0xF];
  return escape;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads the escape that starts at text[*at] (a backslash) into *field and
// moves *at past it.
bool ReadEscape(std::string_view text, size_t* at, SourceField* field,
                std::string* error) {
  if (*at + 1 >= text.size()) {
    *error = "a \"\\\" ends the line; write a backslash as \\\\";
    return false;
  }
  const char kind = text[*at + 1];
  switch (kind) {
    case '\\':
      field->bytes += '\\';
      *at += 2;
      return true;
    case '|':
      field->bytes += '|';
      field->escaped_bar = true;
      *at += 2;
      return true;
    // Adds no byte but still moves on, so a line of just this escape reads back as one empty
    // field.
    case 'e':
      *at += 2;
      return true;
    case 'x': {
      // The bounds are tested digit by digit, so an escape cut off by the end of the text gives -1
      // and takes the error path instead of reading past the view.
      const int high = *at + 2 < text.size() ? HexValue(text[*at + 2]) : -1;
      const int low = *at + 3 < text.size() ? HexValue(text[*at + 3]) : -1;
      if (high < 0 || low < 0) {
        *error = "bad escape \"" + std::string(text.substr(*at, 4)) +
                 "\": \\x needs two hexadecimal digits";
        return false;
      }
      // For "\x7C" the digits are 7 and 12, and 7 << 4 | 12 = 124, the byte of "|". It does not
      // set escaped_bar, which records only the "\|" spelling.
      field->bytes += static_cast<char>(high << 4 | low);
      *at += 4;
      return true;
    }
    default:
      *error = "bad escape \"" + std::string(text.substr(*at, 2)) +
               "\" (the escapes are \\\\ for a backslash, \\|, \\xHH and \\e)";
      return false;
  }
}

}  // namespace

std::string EscapeText(std::string_view bytes, bool escape_bars) {
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    // Made unsigned first, because a plain char may be negative from 0x80 up and would then give
    // wrong digit indexes in HexEscape.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '|' && escape_bars) {
      text += "\\|";
    } else if (byte < 0x20 || byte > 0x7E) {
      text += HexEscape(byte);
    } else {
      text += c;
    }
  }
  return text;
}

bool SplitFields(std::string_view text, std::vector<SourceField>* fields,
                 std::string* error) {
  // Starts with one empty field, so an empty text yields one field and "a||b" yields three, the
  // middle one empty. After an error the fields read so far stay in the vector.
  fields->assign(1, SourceField());
  for (size_t at = 0; at < text.size();) {
    if (text[at] == '\\') {
      if (!ReadEscape(text, &at, &fields->back(), error)) return false;
    } else if (text[at] == '|') {
      fields->emplace_back();
      ++at;
    } else {
      fields->back().bytes += text[at++];
    }
  }
  return true;
}

bool UnescapeText(std::string_view text, std::string* bytes, std::string* error) {
  // Collected in a local field, so *bytes is left untouched when an escape is bad.
  SourceField field;
  for (size_t at = 0; at < text.size();) {
    if (text[at] == '\\') {
      if (!ReadEscape(text, &at, &field, error)) return false;
    } else {
      field.bytes += text[at++];
    }
  }
  *bytes = std::move(field.bytes);
  return true;
}

std::string GuardLineEnds(std::string body, bool starts_line) {
  if (body.empty()) return starts_line ? "\\e" : body;
  const char first = body.front();
  if (first == ' ' || (starts_line && (first == '#' || first == '['))) {
    body.replace(0, 1, HexEscape(static_cast<unsigned char>(first)));
  }
  // A body of one blank is already "\x20" here and ends in "0", so it is not replaced twice.
  if (body.back() == ' ') body.replace(body.size() - 1, 1, "\\x20");
  return body;
}

}  // namespace vellum::defs

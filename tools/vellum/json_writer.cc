/*
 * Builds JSON text by appending to strings, with no document tree in between. Each Add overload
 * turns its value into JSON text and passes it to AddRaw, which appends one name and value to
 * fields_. That string holds the members without braces, which Text puts around a copy, so an
 * object can still take fields after its text was read. Names and string values both go through
 * JsonString, which leans on Utf8SequenceLength to tell valid sequences from stray bytes.
 */
#include "tools/vellum/json_writer.h"

#include <cmath>
#include <cstdio>

namespace vellum::cli {

namespace {

// The length of the valid UTF-8 sequence at text[i], 0 when there is none
// (a stray continuation byte, a truncated, overlong or surrogate sequence,
// a code point above U+10FFFF).
size_t Utf8SequenceLength(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  uint32_t minimum = 0;
  uint32_t code = 0;
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only open overlong forms of ASCII, so two-byte leads start at 0xC2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which reads the following bytes unchecked.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below its minimum of
  // 0x800, ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string json;
  json.reserve(text.size() + 2);
  json += '"';
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      json += "\xEF\xBF\xBD";  // U+FFFD for one byte that is not UTF-8
      // Moving on by a single byte lets a valid character right after the bad one survive; a
      // sequence cut off after two bytes gives two replacements.
      ++i;
      continue;
    }
    if (length > 1) {
      json.append(text, i, length);
      i += length;
      continue;
    }
    switch (c) {
      case '"': json += "\\\""; break;
      case '\\': json += "\\\\"; break;
      case '\b': json += "\\b"; break;
      case '\f': json += "\\f"; break;
      case '\n': json += "\\n"; break;
      case '\r': json += "\\r"; break;
      case '\t': json += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          json += escape;
        } else {
          json += static_cast<char>(c);
        }
    }
    ++i;
  }
  json += '"';
  return json;
}

JsonObject& JsonObject::AddRaw(const std::string& name, const std::string& json) {
  // fields_ is empty only before the first field, so commas fall between fields and none leads or
  // trails.
  if (!fields_.empty()) fields_ += ',';
  fields_ += JsonString(name);
  fields_ += ':';
  // The value goes in unescaped and unchecked: callers must pass complete JSON text.
  fields_ += json;
  return *this;
}

JsonObject& JsonObject::Add(const std::string& name, const std::string& value) {
  return AddRaw(name, JsonString(value));
}

JsonObject& JsonObject::Add(const std::string& name, const char* value) {
  // The null test comes first because a std::string must not be built from a null pointer.
  return value == nullptr ? AddNull(name) : AddRaw(name, JsonString(value));
}

JsonObject& JsonObject::AddSigned(const std::string& name, int64_t value) {
  return AddRaw(name, std::to_string(value));
}

JsonObject& JsonObject::AddUnsigned(const std::string& name, uint64_t value) {
  return AddRaw(name, std::to_string(value));
}

JsonObject& JsonObject::Add(const std::string& name, double value) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(value)) return AddNull(name);
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return AddRaw(name, text);
}

JsonObject& JsonObject::Add(const std::string& name, bool value) {
  return AddRaw(name, value ? "true" : "false");
}

JsonObject& JsonObject::Add(const std::string& name, const std::vector<std::string>& values) {
  std::string json = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) json += ',';
    json += JsonString(values[i]);
  }
  json += ']';
  return AddRaw(name, json);
}

JsonObject& JsonObject::Add(const std::string& name, const JsonObject& value) {
  // Takes the nested object's text as it is now; fields added to it later do not appear here.
  return AddRaw(name, value.Text());
}

JsonObject& JsonObject::AddNull(const std::string& name) { return AddRaw(name, "null"); }

std::string JsonObject::Text() const { return "{" + fields_ + "}"; }

void WriteJsonLine(std::FILE* stream, const JsonObject& object) {
  const std::string line = object.Text() + "\n";
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace vellum::cli

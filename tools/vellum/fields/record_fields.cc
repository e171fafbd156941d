/*
 * Turns lists of fields into tab-separated lines and back, and lists of items into comma-separated
 * text and back. JoinRecord escapes the characters that separate records and fields, so
 * SplitRecords can cut on raw newlines and tabs first and unescape each field afterwards.
 * SplitList and JoinList do no escaping: an item "a,b" comes back as two.
 */
#include "tools/vellum/fields/record_fields.h"

namespace vellum::cli {

namespace {

std::string Escape(const std::string& field) {
  std::string escaped;
  escaped.reserve(field.size());
  for (const char c : field) {
    switch (c) {
      // Without this a field holding the text "%09" would come back as a tab.
      case '%': escaped += "%25"; break;
      case '\t': escaped += "%09"; break;
      case '\r': escaped += "%0D"; break;
      case '\n': escaped += "%0A"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Unescape(const std::string& field) {
  std::string plain;
  plain.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // Two characters must follow the '%', so a "%4" at the end stays as written.
    if (field[i] == '%' && i + 2 < field.size()) {
      const int high = HexValue(field[i + 1]);
      const int low = HexValue(field[i + 2]);
      if (high >= 0 && low >= 0) {
        // Decodes any byte, not just those Escape writes; this is how "%23" becomes '#' again.
        plain += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    plain += field[i];
  }
  return plain;
}

}  // namespace

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    size_t first = start, last = comma;
    while (first < last && text[first] == ' ') ++first;
    while (last > first && text[last - 1] == ' ') --last;
    if (last > first) items.push_back(text.substr(first, last - first));
    start = comma + 1;
  }
  return items;
}

std::string JoinList(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) {
    // Tests the text so far, not the position, so a leading empty item adds no comma.
    if (!joined.empty()) joined += ',';
    joined += item;
  }
  return joined;
}

std::string JoinRecord(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += '\t';
    // A record starting with '#' would read as a comment.
    if (i == 0 && !fields[0].empty() && fields[0][0] == '#') {
      // The rest is escaped apart from the prefix, as Escape would turn the '%' of "%23" into
      // "%25".
      line += "%23" + Escape(fields[0].substr(1));
    } else {
      line += Escape(fields[i]);
    }
  }
  line += '\n';
  return line;
}

std::vector<std::vector<std::string>> SplitRecords(const std::string& content) {
  std::vector<std::vector<std::string>> records;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    const std::string line = content.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    size_t field_start = 0;
    for (;;) {
      const size_t tab = line.find('\t', field_start);
      // For the last field tab is npos; the length is then more than what is left, and substr
      // stops at the line's end.
      fields.push_back(Unescape(line.substr(field_start, tab - field_start)));
      if (tab == std::string::npos) break;
      field_start = tab + 1;
    }
    records.push_back(std::move(fields));
  }
  return records;
}

}  // namespace vellum::cli

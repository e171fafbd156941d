#include "remedy/cookie_rows_form.h"

#include <array>
#include <cstdint>

namespace vellum {

namespace {

using platform::CookieColumn;
using platform::CookieStoreKind;
using platform::CookieValueType;
using platform::WholeCookieRow;

constexpr char kHex[] = "0123456789abcdef";
constexpr std::array<std::string_view, 5> kTypeNames = {"null", "integer", "real", "text",
                                                        "blob"};

// Every byte below 0x21 or above 0x7e, and "\", as "\xHH": a field holds
// neither a tab nor a line end.
void AppendEscaped(std::string_view bytes, std::string* out) {
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte > 0x20 && byte < 0x7f && c != '\\') {
      out->push_back(c);
    } else {
      out->append("\\x");
      out->push_back(kHex[byte >> 4]);
      out->push_back(kHex[byte & 15]);
    }
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unescape(std::string_view field, std::string* out) {
  out->clear();
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out->push_back(field[i]);
      continue;
    }
    if (field.size() - i < 4 || field[i + 1] != 'x') return false;
    const int high = HexValue(field[i + 2]);
    const int low = HexValue(field[i + 3]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<char>(high << 4 | low));
    i += 3;
  }
  return true;
}

std::vector<std::string_view> Split(std::string_view line, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = line.find(separator);
    parts.push_back(line.substr(0, at));
    if (at == std::string_view::npos) return parts;
    line.remove_prefix(at + 1);
  }
}

}  // namespace

std::string CookieRowsForm(const platform::CookieStore& store,
                           const std::vector<WholeCookieRow>& rows) {
  std::string out(kCookieRowsMarker);
  out.append("\nstore\t");
  out.append(store.kind == CookieStoreKind::kFirefox ? "firefox" : "chromium");
  for (const std::string* field : {&store.browser, &store.profile, &store.path}) {
    out.push_back('\t');
    AppendEscaped(*field, &out);
  }
  out.push_back('\n');
  for (const WholeCookieRow& row : rows) {
    out.append("row");
    for (const CookieColumn& column : row) {
      out.push_back('\t');
      AppendEscaped(column.name, &out);
      out.push_back('\t');
      out.append(kTypeNames[static_cast<size_t>(column.type)]);
      out.push_back('\t');
      AppendEscaped(column.value, &out);
    }
    out.push_back('\n');
  }
  return out;
}

bool ParseCookieRowsForm(std::string_view text, platform::CookieStore* store,
                         std::vector<WholeCookieRow>* rows) {
  if (text.substr(0, kCookieRowsMarker.size()) != kCookieRowsMarker ||
      text.substr(kCookieRowsMarker.size(), 1) != "\n" || text.back() != '\n') {
    return false;
  }
  text.remove_prefix(kCookieRowsMarker.size() + 1);
  if (text.empty()) return false;  // no store line
  text.remove_suffix(1);
  const std::vector<std::string_view> lines = Split(text, '\n');
  const std::vector<std::string_view> head = Split(lines[0], '\t');
  if (head.size() != 5 || head[0] != "store") return false;
  platform::CookieStore read;
  if (head[1] == "firefox") {
    read.kind = CookieStoreKind::kFirefox;
  } else if (head[1] == "chromium") {
    read.kind = CookieStoreKind::kChromium;
  } else {
    return false;
  }
  if (!Unescape(head[2], &read.browser) || !Unescape(head[3], &read.profile) ||
      !Unescape(head[4], &read.path)) {
    return false;
  }
  std::vector<WholeCookieRow> read_rows;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string_view> fields = Split(lines[i], '\t');
    if (fields[0] != "row" || fields.size() % 3 != 1) return false;
    WholeCookieRow row;
    for (size_t f = 1; f < fields.size(); f += 3) {
      CookieColumn column;
      size_t type = 0;
      while (type < kTypeNames.size() && kTypeNames[type] != fields[f + 1]) ++type;
      if (type == kTypeNames.size()) return false;
      column.type = static_cast<CookieValueType>(type);
      if (!Unescape(fields[f], &column.name) || !Unescape(fields[f + 2], &column.value)) {
        return false;
      }
      row.push_back(std::move(column));
    }
    read_rows.push_back(std::move(row));
  }
  *store = std::move(read);
  *rows = std::move(read_rows);
  return true;
}

}  // namespace vellum

#include "records/cookie_row_text.h"

namespace vellum {

namespace {

std::string WithoutBars(std::string text) {
  for (char& c : text) {
    if (c == '|') c = '?';
  }
  return text;
}

}  // namespace

std::string CookieRowText(const CookieRowParts& parts) {
  return WithoutBars(parts.browser) + "|" + WithoutBars(parts.profile) + "|" +
         WithoutBars(parts.host) + "|" + parts.name;
}

bool SplitCookieRowText(std::string_view text, CookieRowParts* parts) {
  std::string_view field[3];
  for (std::string_view& part : field) {
    const size_t bar = text.find('|');
    if (bar == std::string_view::npos) return false;
    part = text.substr(0, bar);
    text.remove_prefix(bar + 1);
  }
  *parts = {std::string(field[0]), std::string(field[1]), std::string(field[2]),
            std::string(text)};
  return true;
}

bool IsCookieRowDetection(const ItemRecord& detection) {
  if (detection.ObjectKind() != kCookieRowKind) return false;
  const std::optional<std::string_view> data = detection.DataText();
  return data.has_value() && !data->empty();
}

}  // namespace vellum

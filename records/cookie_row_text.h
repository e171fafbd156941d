// The data text of a cookie detection that is a row of a browser's cookie
// store (object kind 7 with a data text; a cookie file's is empty):
// BROWSER "|" PROFILE "|" HOST "|" NAME. The browser and the profile never
// hold "|" and a host found in a store is kept as the store has it, so a
// reader splits at the first three "|" and the rest is the cookie's name.
#ifndef VELLUM_RECORDS_COOKIE_ROW_TEXT_H_
#define VELLUM_RECORDS_COOKIE_ROW_TEXT_H_

#include <string>
#include <string_view>

#include "records/item_record.h"

namespace vellum {

inline constexpr int32_t kCookieRowKind = 7;

struct CookieRowParts {
  std::string browser;
  std::string profile;
  std::string host;
  std::string name;
  bool operator==(const CookieRowParts&) const = default;
};

// The data text of a row; a "|" in the browser, profile or host is written
// as "?" so that the split stays right.
std::string CookieRowText(const CookieRowParts& parts);

// The parts of a data text; false when it has fewer than three "|".
bool SplitCookieRowText(std::string_view text, CookieRowParts* parts);

// True for a detection of a store's row: kind 7 with a data text.
bool IsCookieRowDetection(const ItemRecord& detection);

}  // namespace vellum

#endif  // VELLUM_RECORDS_COOKIE_ROW_TEXT_H_

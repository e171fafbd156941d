// The text form in which the rows of a browser's cookie store are kept in
// quarantine (sealed as a file is, remedy/sealed_copy.h), whole: the store
// they came from and every column of every row with its SQLite type
// (docs/detection_forms.md). The form's first line names its version; what
// a quarantine file holds (rows or a file) is told by its sealed header
// (remedy/sealed_copy.h), never by this text.
#ifndef VELLUM_REMEDY_COOKIE_ROWS_FORM_H_
#define VELLUM_REMEDY_COOKIE_ROWS_FORM_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vellum {

// The first line of the form (its version), without its line end.
inline constexpr std::string_view kCookieRowsMarker = "VELLUM COOKIE ROWS 1";

// The form of `rows` of `store` (its browser, profile, kind and path).
std::string CookieRowsForm(const platform::CookieStore& store,
                           const std::vector<platform::WholeCookieRow>& rows);

// Reads a form back; false (and nothing to go by) for a text that is not
// one (another first line), a line or an escape that is broken, or a type
// not known.
bool ParseCookieRowsForm(std::string_view text, platform::CookieStore* store,
                         std::vector<platform::WholeCookieRow>* rows);

}  // namespace vellum

#endif  // VELLUM_REMEDY_COOKIE_ROWS_FORM_H_

// The cookie scan worker: walks each folder of the engine's cookie-folder
// list, takes the files whose extension is exactly "txt" or "TXT" and whose
// size is not 0, and records one detection for every cookie-table entry whose
// name appears in the upper-cased file name after its first character. A
// detection names the file as the folder lists it (folder + separator, and
// the name in its own case), so that the cookie actions find the file.
// Trust, the automatic action, the scanning and discovery events (code 7) and
// the item delay after each entry compared, as the other scans.
#ifndef VELLUM_SCAN_COOKIE_SCAN_H_
#define VELLUM_SCAN_COOKIE_SCAN_H_

#include <string_view>

namespace vellum {

class ScanEngine;

// The discovery code and object kind of a cookie detection.
inline constexpr int32_t kCookieObjectKind = 7;

// True when `file_name` passes the extension test: the text after its last
// "." (the whole name when it has none) is exactly "txt" or "TXT".
bool IsCookieFileName(std::string_view file_name);

// True when `rule_name` appears in `match_text` at a position after its first
// character (a name found only at the very start does not match).
bool CookieRuleMatches(std::string_view match_text, std::string_view rule_name);

// The worker: walks, records, and ends the scan (by cancel when asked).
void CookieScanWorker(ScanEngine& engine);

}  // namespace vellum

#endif  // VELLUM_SCAN_COOKIE_SCAN_H_

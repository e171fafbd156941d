// The cookie scan worker: walks each folder of the engine's cookie-folder
// list, takes the files whose extension is exactly "txt" or "TXT" and whose
// size is not 0, and records one detection for every cookie-table entry whose
// name appears in the upper-cased file name after its first character. A
// detection names the file as the folder lists it (folder + separator, and
// the name in its own case), so that the cookie actions find the file.
// Trust, the automatic action, the scanning and discovery events (code 7) and
// the item delay after each entry compared, as the other scans.
//
// Then it reads the browsers' cookie stores the platform lists
// (Platform::CookieStores) and records one detection for every row whose
// host a cookie-table entry names (CookieHostMatches). A row's detection
// names the store as location + name (its folder with the separator, its
// file name) and the row in its data text (records/cookie_row_text.h);
// its size is 0. The bytes of each store read (its write-ahead log and
// rollback journal with it) add to the engine's count of bytes read. A
// store that cannot be read, or that its profile list
// names but is refused, is counted in the unread entries as the text
// "PATH: REASON" (the list is emptied when the cookie scan starts) and
// nothing of it is changed. A row's detection is reported, never acted on
// by the automatic action. The scanning event names each store read, the
// discovery event (code 7) the text "PATH|HOST|NAME".
#ifndef VELLUM_SCAN_COOKIE_SCAN_H_
#define VELLUM_SCAN_COOKIE_SCAN_H_

#include <cstdint>
#include <string_view>

#include "records/object_kinds.h"

namespace vellum {

class ScanEngine;

// The discovery code and object kind of a cookie detection.
inline constexpr int32_t kCookieObjectKind = kObjectCookie;

// True when `file_name` passes the extension test: the text after its last
// "." (the whole name when it has none) is exactly "txt" or "TXT".
bool IsCookieFileName(std::string_view file_name);

// True when `rule_name` appears in `match_text` at a position after its first
// character (a name found only at the very start does not match).
bool CookieRuleMatches(std::string_view match_text, std::string_view rule_name);

// True when the cookie-table entry `rule_name` (upper case) names the site
// of `host` (as a store keeps it, a leading "." for a domain cookie; any
// case): an entry holding a "." is a domain, which matches itself and its
// subdomains ("TRACKER.EXAMPLE": tracker.example, ads.tracker.example); an
// entry without one is a site name as cookie files carry it, which matches
// a host holding it as a whole label other than the last one
// ("TRACKER": tracker.example, ads.tracker.example, not tracker nor
// mytracker.example).
bool CookieHostMatches(std::string_view host, std::string_view rule_name);

// The worker: walks, records, and ends the scan (by cancel when asked).
void CookieScanWorker(ScanEngine& engine);

}  // namespace vellum

#endif  // VELLUM_SCAN_COOKIE_SCAN_H_

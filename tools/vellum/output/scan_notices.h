// The notes a scan's summary carries beside its counts, one line each, for
// what the counts cannot show: that the loaded definitions are only the
// bundled samples (a scan with them finds nothing real), that a cookie scan
// had no cookie folder to read.
//
// The samples are told by what they hold, not by where the file lies: every
// threat of the bundled sample definitions is named in the
// "Vellum.Sample." namespace, which no real definitions use.
#ifndef VELLUM_TOOLS_VELLUM_SCAN_NOTICES_H_
#define VELLUM_TOOLS_VELLUM_SCAN_NOTICES_H_

#include <string>
#include <vector>

namespace vellum::cli {

// True when the loaded definitions hold threats and every one of them is a
// sample threat.
bool AreSampleDefinitions(const std::vector<std::string>& threats);

// The line that says the samples alone are loaded and where real
// definitions come from.
std::string SampleDefinitionsNotice(size_t threats);

// Whether a user of the Wine prefix `prefix` has the cookie folder
// `wineboot -i` makes (drive_c/users/USER/AppData/Local/Microsoft/Windows/
// INetCookies).
bool PrefixHasCookieFolder(const std::string& prefix);

// Whether a user of the Wine prefix `prefix` has a Windows browser's
// profile list whose cookie stores the engine reads (a Firefox
// AppData/Roaming/Mozilla/Firefox/profiles.ini, a Chromium-family
// AppData/Local/.../User Data folder).
bool PrefixHasBrowserProfiles(const std::string& prefix);

// "" when the cookie scan has a folder to read: the one VELLUM_COOKIES
// names, else a cookie folder or a browser profile list of a user of the
// Wine prefix in use (`registry`, "" for none: registry_in_use.h); else the line that says
// there is none and where one is looked for. Always "" on Windows (the
// shell's cookies folder).
std::string NoCookieFolder(const std::string& registry);

// Whether the home folder holds a profile list of a browser whose cookie
// stores the engine reads (the folders of platform/posix/posix_cookie_stores.h:
// a Firefox profiles.ini, a Chromium-family configuration folder). Always
// false on Windows.
bool HasBrowserProfiles();

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_SCAN_NOTICES_H_

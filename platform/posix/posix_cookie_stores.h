#pragma once

// The browsers' cookie stores under a home folder, found without reading a
// store:
// - Firefox: cookies.sqlite in every profile that profiles.ini names, under
//   ~/.mozilla/firefox, $XDG_CONFIG_HOME/mozilla/firefox (~/.config when
//   unset), the Snap folder ~/snap/firefox/common/.mozilla/firefox and the
//   Flatpak folders ~/.var/app/org.mozilla.firefox/{.mozilla,config/mozilla}/firefox.
//   A profile path that leaves its folder (a ".." component, an absolute
//   path outside the home folder) is listed as refused, never followed.
// - Chromium, Google Chrome, Brave, Vivaldi and Microsoft Edge: the Cookies
//   file in Network/ and the one in the profile folder itself (each its own
//   store when both are there) of "Default" and of every profile that Local
//   State lists, under their $XDG_CONFIG_HOME folders and their Snap and
//   Flatpak folders.
// - In a Wine prefix, for each user folder of drive_c/users (in name order,
//   a link left out): the Windows Firefox's profiles.ini in
//   AppData/Roaming/Mozilla/Firefox (its paths in Windows' form, an
//   absolute one on drive C: taken in the prefix; the user folder is the
//   home a profile path must stay in), and the Chromium family's "User Data"
//   folders in AppData/Local (Chromium, Google/Chrome, Microsoft/Edge,
//   BraveSoftware/Brave-Browser, Vivaldi), read as above.
// A store is listed when something is at its path (a link or a FIFO too,
// so that the reader can refuse it with its reason); a store reached twice
// (a folder linked to another) is listed once. Profile lists larger than
// kMaxProfileListBytes are not read. A home without browsers costs a few
// failed stat calls.

#include <string>
#include <vector>

#include "platform/platform.h"

namespace vellum::platform::posix {

inline constexpr size_t kMaxProfileListBytes = 4 * 1024 * 1024;

// The stores under `home` with `config_home` as $XDG_CONFIG_HOME (empty:
// home/.config), in the order above.
std::vector<CookieStore> FindCookieStores(const std::string& home, const std::string& config_home);

// The stores of the Windows browsers of the users of the Wine prefix
// `prefix` (absolute), in the order above.
std::vector<CookieStore> FindWinePrefixCookieStores(const std::string& prefix);

// The stores of the user of this process: $HOME (else the password
// database's home) and $XDG_CONFIG_HOME.
std::vector<CookieStore> FindUserCookieStores();

}  // namespace vellum::platform::posix

#pragma once

// The cookie folders of a Wine prefix's users: for each folder under
// drive_c/users, in name order, its AppData/Local/Microsoft/Windows/INetCookies
// when that is a folder (the one `wineboot -i` makes for a user).

#include <string>
#include <vector>

namespace vellum::platform::posix {

std::vector<std::string> WinePrefixCookieFolders(const std::string& prefix);

}  // namespace vellum::platform::posix

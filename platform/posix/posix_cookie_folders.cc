/*
 * Reads the names under the users folder, sorts them, then builds one candidate path per name and
 * keeps those that are folders.
 */
#include "platform/posix/posix_cookie_folders.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace vellum::platform::posix {

std::vector<std::string> WinePrefixCookieFolders(const std::string& prefix) {
  const std::string users = prefix + "/drive_c/users";
  std::vector<std::string> names;
  // A users folder that cannot be opened gives an empty list, not an error.
  if (DIR* folder = opendir(users.c_str())) {
    while (const dirent* entry = readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(folder);
  }
  // readdir promises no order.
  std::sort(names.begin(), names.end());
  std::vector<std::string> folders;
  for (const std::string& name : names) {
    const std::string cookies = users + "/" + name + "/AppData/Local/Microsoft/Windows/INetCookies";
    struct stat status {};
    // stat follows links, so a link to a folder counts.
    if (stat(cookies.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) folders.push_back(cookies);
  }
  return folders;
}

}  // namespace vellum::platform::posix

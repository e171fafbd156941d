// Fuzz target: a profile list of a browser, read both as Firefox's
// profiles.ini and as the Chromium family's Local State. Neither reader may
// crash or give more than kMaxBrowserProfiles profiles; every profile folder
// that the path check lets through, the list read as a Linux Firefox's or as
// a Windows Firefox's of a Wine prefix, lies under the browser's folder or
// the home folder (the prefix user's) and holds no ".." component; a Local State key is a plain
// folder name or is left out by the check the discovery applies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/browser_profiles.h"

namespace {

bool Under(const std::string& folder, const std::string& base) {
  return folder.size() > base.size() + 1 && folder.compare(0, base.size(), base) == 0 &&
         folder[base.size()] == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellum::platform;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string root = "/home/u/.mozilla/firefox";
  const std::string home = "/home/u";
  const auto profiles = ReadProfilesIni(text);
  if (profiles.size() > kMaxBrowserProfiles) std::abort();
  // The same list as a Windows Firefox's of a Wine prefix user.
  const std::string drive_c = "/p/drive_c";
  const std::string windows_home = drive_c + "/users/u";
  const std::string windows_root = windows_home + "/AppData/Roaming/Mozilla/Firefox";
  for (const IniProfile& profile : profiles) {
    for (const bool windows : {false, true}) {
      const std::string& base = windows ? windows_root : root;
      const std::string& user = windows ? windows_home : home;
      const std::string folder = ProfileFolder(
          windows ? WindowsIniProfile(profile, drive_c) : profile, base, user);
      if (folder.empty()) continue;
      if (!(profile.relative ? Under(folder, base) : Under(folder, user))) std::abort();
      if (folder.find("/../") != std::string::npos || folder.ends_with("/..") ||
          folder.find("//") != std::string::npos) {
        std::abort();
      }
    }
  }
  const auto names = ReadLocalStateProfiles(text);
  if (names.size() > kMaxBrowserProfiles) std::abort();
  for (const std::string& name : names) {
    if (IsPlainFolderName(name) &&
        (name == ".." || name.find('/') != std::string::npos || name.empty())) {
      std::abort();
    }
  }
  return 0;
}

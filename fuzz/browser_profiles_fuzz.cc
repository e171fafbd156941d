// Fuzz target: a profile list of a browser, read both as Firefox's
// profiles.ini and as the Chromium family's Local State. Neither reader may
// crash or give more than kMaxBrowserProfiles profiles; every profile folder
// that the path check lets through lies under the browser's folder or the
// home folder and holds no ".." component; a Local State key is a plain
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
  for (const IniProfile& profile : profiles) {
    const std::string folder = ProfileFolder(profile, root, home);
    if (folder.empty()) continue;
    if (!(profile.relative ? Under(folder, root) : Under(folder, home))) std::abort();
    if (folder.find("/../") != std::string::npos || folder.ends_with("/..") ||
        folder.find("//") != std::string::npos) {
      std::abort();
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

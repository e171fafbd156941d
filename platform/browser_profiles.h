// The readers of the two files that name a browser's profiles: Firefox's
// profiles.ini (its [ProfileN] sections' Path and IsRelative) and the
// Chromium family's Local State (the keys of its "profile" -> "info_cache"
// object), and the check that a profile path stays where it belongs. Pure
// text work: the POSIX backend reads the files (bounded in size) and hands
// their text here. Neither reader fails: a damaged file gives the profiles
// read before the damage (Local State: none), never more than
// kMaxBrowserProfiles.
#ifndef VELLUM_PLATFORM_BROWSER_PROFILES_H_
#define VELLUM_PLATFORM_BROWSER_PROFILES_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vellum::platform {

inline constexpr size_t kMaxBrowserProfiles = 256;

// One [ProfileN] section of profiles.ini, in file order: its Path value as
// written, and whether it is relative to the profiles.ini folder (IsRelative
// absent or not "0"). A section without a Path is left out.
struct IniProfile {
  std::string path;
  bool relative = true;
  bool operator==(const IniProfile&) const = default;
};
std::vector<IniProfile> ReadProfilesIni(std::string_view text);

// The profile folder names of a Local State JSON text ("profile" ->
// "info_cache" keys, in file order, escapes decoded). Empty for a text that
// is not such a JSON object, nested deeper than 64 levels, or damaged.
std::vector<std::string> ReadLocalStateProfiles(std::string_view text);

// The folder of a profiles.ini profile, or empty when it is refused: a
// relative path that is empty, absolute or holds a ".." component (it is
// taken under `root`, the profiles.ini folder); an absolute path that holds
// a "." or ".." component or is not under `home`.
std::string ProfileFolder(const IniProfile& profile, const std::string& root,
                          const std::string& home);

// A profile of a Windows browser's profiles.ini (in a Wine prefix) as
// ProfileFolder takes it: "\\" written as "/", and an absolute path on drive
// C: ("C:\\users\\...", either case) written under `drive_c`, the prefix's
// folder of that drive. An absolute path on another drive is left as it is
// (not absolute to ProfileFolder, so refused).
IniProfile WindowsIniProfile(const IniProfile& profile, const std::string& drive_c);

// The Wine prefix folder whose users' folder holds `path`: the text before
// the last "/drive_c/users/" of it; "" when it holds none or that is at its
// start.
std::string WinePrefixOfPath(const std::string& path);

// True when `name` (a Local State key) is one plain folder name: not empty,
// not "." nor "..", without "/" or a NUL.
bool IsPlainFolderName(std::string_view name);

}  // namespace vellum::platform

#endif  // VELLUM_PLATFORM_BROWSER_PROFILES_H_

/*
 * Decides what a scan should tell its user about its limits: that only sample definitions are
 * loaded, or that no place with cookies was found. NoCookieFolder looks at VELLUM_COOKIES first
 * and then at the Wine prefix, which it checks through the two Prefix functions; an empty result
 * means there is nothing to tell. HasBrowserProfiles is a separate check of the home folder's own
 * browsers. The folder checks only ask whether files and folders exist and read no cookie or
 * profile.
 */
#include "tools/vellum/output/scan_notices.h"

#include <filesystem>
#include <system_error>

#include "tools/vellum/host/host_files.h"

namespace vellum::cli {

namespace {

constexpr char kSampleNamespace[] = "Vellum.Sample.";

}  // namespace

bool AreSampleDefinitions(const std::vector<std::string>& threats) {
  // The loop finds no exception in an empty list and would end in true, so that case is answered
  // first.
  if (threats.empty()) return false;
  for (const std::string& threat : threats) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. One name outside the namespace settles the answer.
    if (threat.rfind(kSampleNamespace, 0) != 0) return false;
  }
  return true;
}

std::string SampleDefinitionsNotice(size_t threats) {
  return "only the bundled sample definitions are loaded (" + std::to_string(threats) +
         (threats == 1 ? " harmless test threat" : " harmless test threats") +
         "): real threats are not detected; docs/installing.md (Definitions) says how real "
         "definitions are put in the data folder";
}

bool PrefixHasCookieFolder(const std::string& prefix) {
  std::error_code failed;
  // With an error_code, a missing or unreadable users folder sets `failed` instead of throwing,
  // and the function returns false.
  for (std::filesystem::directory_iterator it(std::filesystem::path(prefix) / "drive_c" / "users",
                                              failed),
       end;
       !failed && it != end; it.increment(failed)) {
    // A user without this folder may leave `failed` set by this test. The increment sets it anew
    // before the loop looks at it, so the search still goes on to the next user.
    if (std::filesystem::is_directory(
            it->path() / "AppData" / "Local" / "Microsoft" / "Windows" / "INetCookies", failed)) {
      return true;
    }
  }
  return false;
}

bool PrefixHasBrowserProfiles(const std::string& prefix) {
  std::error_code failed;
  for (std::filesystem::directory_iterator it(std::filesystem::path(prefix) / "drive_c" / "users",
                                              failed),
       end;
       !failed && it != end; it.increment(failed)) {
    const std::filesystem::path app_data = it->path() / "AppData";
    if (host::IsRegularFile((app_data / "Roaming" / "Mozilla" / "Firefox" / "profiles.ini").string())) {
      return true;
    }
    for (const char* folder : {"Chromium", "Google/Chrome", "Microsoft/Edge",
                               "BraveSoftware/Brave-Browser", "Vivaldi"}) {
      // The browser's own folder is not enough here: its "User Data" folder must exist, and one
      // such folder under any user will do.
      if (host::IsDirectory((app_data / "Local" / folder / "User Data").string())) return true;
    }
  }
  return false;
}

std::string NoCookieFolder(const std::string& registry) {
#if defined(_WIN32)
  (void)registry;
  return "";
#else
  const std::string named = host::Environment("VELLUM_COOKIES");
  // A value in VELLUM_COOKIES settles the answer either way: when it names no folder, the Wine
  // prefix is not tried in its place.
  if (!named.empty()) {
    if (host::IsDirectory(named)) return "";
    return "no cookie folder: " + named + " (VELLUM_COOKIES) is not a folder; no cookies scanned";
  }
  if (!registry.empty()) {
    // Browser profiles count as a source of cookies too, so a prefix without INetCookies gives no
    // notice if it has them.
    if (PrefixHasCookieFolder(registry) || PrefixHasBrowserProfiles(registry)) return "";
    return "no cookie folder: no user of the Wine prefix " + registry +
           " has one (drive_c/users/USER/AppData/Local/Microsoft/Windows/INetCookies); no "
           "cookies scanned";
  }
  return "no cookie folder: no Wine prefix (--wine-prefix DIR, $WINEPREFIX or ~/.wine) and no "
         "VELLUM_COOKIES; no cookies scanned";
#endif
}

bool HasBrowserProfiles() {
#if defined(_WIN32)
  return false;
#else
  const std::string home = host::Environment("HOME");
  if (home.empty()) return false;
  std::string config = host::Environment("XDG_CONFIG_HOME");
  // The XDG base directory rules accept only absolute paths, so a relative value such as "conf" is
  // treated like an unset one and gives $HOME/.config.
  if (config.empty() || config.front() != '/') config = home + "/.config";
  for (const std::string& firefox :
       {home + "/.mozilla/firefox", config + "/mozilla/firefox",
        home + "/snap/firefox/common/.mozilla/firefox",
        home + "/.var/app/org.mozilla.firefox/.mozilla/firefox",
        home + "/.var/app/org.mozilla.firefox/config/mozilla/firefox"}) {
    // Firefox counts only when its profiles.ini exists, whereas for the Chromium family below the
    // configuration folder alone is enough.
    if (host::IsRegularFile(firefox + "/profiles.ini")) return true;
  }
  for (const std::string& chromium :
       {config + "/chromium", config + "/google-chrome", config + "/BraveSoftware/Brave-Browser",
        config + "/vivaldi", config + "/microsoft-edge", home + "/snap/chromium/common/chromium",
        home + "/snap/brave/current/.config/BraveSoftware/Brave-Browser",
        home + "/snap/vivaldi/current/.config/vivaldi",
        home + "/.var/app/org.chromium.Chromium/config/chromium",
        home + "/.var/app/com.google.Chrome/config/google-chrome",
        home + "/.var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser",
        home + "/.var/app/com.vivaldi.Vivaldi/config/vivaldi",
        home + "/.var/app/com.microsoft.Edge/config/microsoft-edge"}) {
    if (host::IsDirectory(chromium)) return true;
  }
  return false;
#endif
}

}  // namespace vellum::cli

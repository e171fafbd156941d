#include "platform/posix/posix_cookie_stores.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

#include "platform/browser_profiles.h"
#include "platform/posix/scoped_fd.h"

namespace vellum::platform::posix {

namespace {

// The whole text of a small regular file (links not followed), or nothing.
bool ReadSmallFile(const std::string& path, std::string* text) {
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.Get() < 0) return false;
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<uint64_t>(status.st_size) > kMaxProfileListBytes) {
    return false;
  }
  text->clear();
  char buffer[65536];
  while (text->size() <= kMaxProfileListBytes) {
    const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) return true;
    text->append(buffer, static_cast<size_t>(got));
  }
  return false;
}

bool IsFolder(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string ShownProfile(std::string name) {
  for (char& c : name) {
    if (c == '|') c = '?';
  }
  return name;
}

class StoreList {
 public:
  // Adds the store at `path` when something is there, once per file.
  bool AddIfPresent(CookieStore store) {
    struct stat status {};
    if (::lstat(store.path.c_str(), &status) != 0) return false;
    if (!seen_.insert({status.st_dev, status.st_ino}).second) return true;
    stores_.push_back(std::move(store));
    return true;
  }
  void AddRefused(CookieStore store) { stores_.push_back(std::move(store)); }
  std::vector<CookieStore> Take() { return std::move(stores_); }

 private:
  std::set<std::pair<dev_t, ino_t>> seen_;
  std::vector<CookieStore> stores_;
};

// `drive_c`: the prefix's drive C: folder for a Windows Firefox's
// profiles.ini (its paths in Windows' form), "" for a Linux one.
void FindFirefox(const std::string& root, const std::string& home, StoreList* list,
                 const std::string& drive_c = "") {
  std::string text;
  if (!ReadSmallFile(root + "/profiles.ini", &text)) return;
  for (const IniProfile& listed : ReadProfilesIni(text)) {
    const IniProfile profile = drive_c.empty() ? listed : WindowsIniProfile(listed, drive_c);
    CookieStore store;
    store.browser = "firefox";
    store.kind = CookieStoreKind::kFirefox;
    store.profile = ShownProfile(listed.path);
    const std::string folder = ProfileFolder(profile, root, home);
    if (folder.empty()) {
      store.path = root + "/profiles.ini";
      store.refused = "its profile path leaves the browser's folder or the home folder";
      list->AddRefused(std::move(store));
      continue;
    }
    const size_t slash = folder.find_last_of('/');
    store.profile = ShownProfile(folder.substr(slash + 1));
    store.path = folder + "/cookies.sqlite";
    list->AddIfPresent(std::move(store));
  }
}

void FindChromium(const std::string& browser, const std::string& root, StoreList* list) {
  if (!IsFolder(root)) return;
  std::vector<std::string> profiles = {"Default"};
  std::string text;
  if (ReadSmallFile(root + "/Local State", &text)) {
    for (std::string& name : ReadLocalStateProfiles(text)) {
      if (IsPlainFolderName(name) && name != "Default") profiles.push_back(std::move(name));
    }
  }
  for (const std::string& profile : profiles) {
    CookieStore store;
    store.browser = browser;
    store.kind = CookieStoreKind::kChromium;
    store.profile = ShownProfile(profile);
    // Both places, each its own store: a browser that moved its store
    // between versions can leave the other file behind, and either may be
    // the one in use.
    store.path = root + "/" + profile + "/Network/Cookies";
    list->AddIfPresent(store);
    store.path = root + "/" + profile + "/Cookies";
    list->AddIfPresent(std::move(store));
  }
}

}  // namespace

std::vector<CookieStore> FindCookieStores(const std::string& home, const std::string& config_home) {
  StoreList list;
  if (home.empty() || home.front() != '/') return {};
  const std::string config = config_home.empty() || config_home.front() != '/'
                                 ? home + "/.config" : config_home;
  for (const std::string& root :
       {home + "/.mozilla/firefox", config + "/mozilla/firefox",
        home + "/snap/firefox/common/.mozilla/firefox",
        home + "/.var/app/org.mozilla.firefox/.mozilla/firefox",
        home + "/.var/app/org.mozilla.firefox/config/mozilla/firefox"}) {
    FindFirefox(root, home, &list);
  }
  const struct {
    const char* browser;
    const char* folder;   // under the configuration folder
    const char* snap;     // under ~/snap
    const char* flatpak;  // under ~/.var/app
  } kChromiumFamily[] = {
      {"chromium", "chromium", "chromium/common/chromium", "org.chromium.Chromium/config/chromium"},
      {"google-chrome", "google-chrome", "", "com.google.Chrome/config/google-chrome"},
      {"brave", "BraveSoftware/Brave-Browser", "brave/current/.config/BraveSoftware/Brave-Browser",
       "com.brave.Browser/config/BraveSoftware/Brave-Browser"},
      {"vivaldi", "vivaldi", "vivaldi/current/.config/vivaldi", "com.vivaldi.Vivaldi/config/vivaldi"},
      {"microsoft-edge", "microsoft-edge", "", "com.microsoft.Edge/config/microsoft-edge"},
  };
  for (const auto& browser : kChromiumFamily) {
    FindChromium(browser.browser, config + "/" + browser.folder, &list);
    if (*browser.snap != '\0') FindChromium(browser.browser, home + "/snap/" + browser.snap, &list);
    FindChromium(browser.browser, home + "/.var/app/" + browser.flatpak, &list);
  }
  return list.Take();
}

std::vector<CookieStore> FindWinePrefixCookieStores(const std::string& prefix) {
  if (prefix.empty() || prefix.front() != '/') return {};
  const std::string drive_c = prefix + "/drive_c";
  const std::string users = drive_c + "/users";
  std::vector<std::string> names;
  if (DIR* folder = ::opendir(users.c_str())) {
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat status {};
      if (::lstat((users + "/" + name).c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        names.push_back(name);
      }
    }
    ::closedir(folder);
  }
  std::sort(names.begin(), names.end());
  static constexpr std::pair<const char*, const char*> kChromiumFamily[] = {
      {"chromium", "Chromium"},
      {"google-chrome", "Google/Chrome"},
      {"brave", "BraveSoftware/Brave-Browser"},
      {"vivaldi", "Vivaldi"},
      {"microsoft-edge", "Microsoft/Edge"},
  };
  StoreList list;
  for (const std::string& name : names) {
    const std::string home = users + "/" + name;
    FindFirefox(home + "/AppData/Roaming/Mozilla/Firefox", home, &list, drive_c);
    for (const auto& [browser, folder] : kChromiumFamily) {
      FindChromium(browser, home + "/AppData/Local/" + folder + "/User Data", &list);
    }
  }
  return list.Take();
}

std::vector<CookieStore> FindUserCookieStores() {
  std::string home;
  if (const char* value = std::getenv("HOME"); value != nullptr && *value != '\0') {
    home = value;
  } else if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir) {
    home = entry->pw_dir;
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  return FindCookieStores(home, config != nullptr ? config : "");
}

}  // namespace vellum::platform::posix

#include "platform/posix/posix_browser_running.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/browser_profiles.h"
#include "platform/posix/posix_wine_server.h"
#include "platform/posix/scoped_fd.h"

namespace vellum::platform::posix {

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The target of the symbolic link at `path`; false when it is none.
bool LinkTarget(const std::string& path, std::string* target) {
  char buffer[4096];
  const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return false;
  target->assign(buffer, static_cast<size_t>(length));
  return true;
}

// True when the decimal process number `text` names a live process.
bool Lives(std::string_view text) {
  if (text.empty() || text.size() > 9) return false;
  pid_t pid = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool FirefoxRuns(const std::string& profile) {
  ScopedFd fd(::open((profile + "/.parentlock").c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.Get() >= 0) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd.Get(), F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) return true;
  }
  std::string target;
  if (!LinkTarget(profile + "/lock", &target)) return false;
  const size_t plus = target.rfind(":+");
  return plus != std::string::npos && Lives(std::string_view(target).substr(plus + 2));
}

bool ChromiumRuns(const std::string& folder) {
  std::string target;
  if (!LinkTarget(folder + "/SingletonLock", &target)) return false;
  const size_t dash = target.rfind('-');
  if (dash == std::string::npos) return true;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return true;
  if (target.substr(0, dash) != host) return true;
  return Lives(std::string_view(target).substr(dash + 1));
}

// True when `path` lies in a Wine prefix whose Wine server runs, or whose
// state cannot be told.
bool WineBrowserMayRun(const std::string& path) {
  const std::string prefix = WinePrefixOfPath(path);
  if (prefix.empty()) return false;
  struct stat status {};
  if (::stat((prefix + "/system.reg").c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return false;
  }
  return FindWineServer(prefix) != WineServerState::kIdle;
}

}  // namespace

bool BrowserRunsOn(const CookieStore& store) {
  if (WineBrowserMayRun(store.path)) return true;
  const std::string folder = FolderOf(store.path);
  if (store.kind == CookieStoreKind::kFirefox) return FirefoxRuns(folder);
  // Network/Cookies or Cookies in the profile folder; the user data folder
  // holds the profile folders.
  const std::string parent = FolderOf(folder);
  return ChromiumRuns(folder) || ChromiumRuns(parent) || ChromiumRuns(FolderOf(parent));
}

}  // namespace vellum::platform::posix

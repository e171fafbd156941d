#pragma once

// Whether a browser runs on the profile a cookie store belongs to, from the
// marks the browsers leave while they run, never from the process list:
// - Firefox: the profile folder (the store's folder) holds .parentlock, on
//   which the running browser holds an fcntl lock (seen with F_GETLK, never
//   taken), or a `lock` symbolic link naming "ADDRESS:+PID" of a process
//   that lives.
// - the Chromium family: the browser's user data folder (one or two folders
//   above the store: the profile folder, then its parent) holds a
//   SingletonLock symbolic link naming "HOST-PID"; it marks a running
//   browser when PID lives on this host, or when HOST is another machine's
//   (a shared home folder: which of its processes live cannot be seen).
// A mark that cannot be read (a .parentlock not openable) is not a mark.

#include <string>

#include "platform/platform.h"

namespace vellum::platform::posix {

// True when `store`'s browser runs on its profile.
bool BrowserRunsOn(const CookieStore& store);

}  // namespace vellum::platform::posix

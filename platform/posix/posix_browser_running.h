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
// - a Windows browser in a Wine prefix (a store under PREFIX/drive_c/users/
//   of a folder that holds system.reg) leaves no mark a Linux process can
//   see: it holds its parent.lock, or its lockfile, open through the
//   prefix's Wine server, whose share modes no other process sees. So
//   such a store's browser is taken to run whenever a Wine server runs for
//   the prefix, or a Wine program runs in it, or whether one does cannot
//   be told (posix_wine_server.h); the marks above count too.
// A mark that cannot be read (a .parentlock not openable) is not a mark.

#include <string>

#include "platform/platform.h"

namespace vellum::platform::posix {

// True when `store`'s browser runs on its profile.
bool BrowserRunsOn(const CookieStore& store);

}  // namespace vellum::platform::posix

// The link test of the Win32 backend's link-safe operations: whether a
// folder of a path, or the file itself, is a reparse point (a symbolic
// link, a junction, a mount point).
#ifndef VELLUM_PLATFORM_WIN32_WIN32_LINK_SAFETY_H_
#define VELLUM_PLATFORM_WIN32_WIN32_LINK_SAFETY_H_

#include <string>

#include "platform/platform.h"

namespace vellum::platform::win32 {

// 5 when a step of `path` below its root (the drive, "\\server\share" or
// "\\?\X:") is a reparse point, else 0. Steps that do not exist are left to
// the operation that follows, which reports them. The test is made just
// before the operation; what changes between the two is not seen.
Error RefuseLinks(const std::string& path);

}  // namespace vellum::platform::win32

#endif  // VELLUM_PLATFORM_WIN32_WIN32_LINK_SAFETY_H_

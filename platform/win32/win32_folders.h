// The folder handles of the Win32 backend. A handle keeps the folder's full
// path in its "\\?\" form (wide calls throughout), so a tree deeper than
// MAX_PATH is walked like any other; the folder itself is not held open.
// Names come from the wide listing: a name the ANSI code page cannot spell
// is still opened by its wide name.
#ifndef VELLUM_PLATFORM_WIN32_WIN32_FOLDERS_H_
#define VELLUM_PLATFORM_WIN32_WIN32_FOLDERS_H_

#include <memory>
#include <string>

#include "platform/platform.h"

namespace vellum::platform::win32 {

// 3 when the folder does not exist, 267 when the path names a file.
Error OpenFolder(const std::string& folder, std::unique_ptr<FolderHandle>* handle);

}  // namespace vellum::platform::win32

#endif  // VELLUM_PLATFORM_WIN32_WIN32_FOLDERS_H_

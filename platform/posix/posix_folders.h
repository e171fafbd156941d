// The POSIX folder listing and the folder handles of the directory walk:
// a handle is a descriptor opened with O_DIRECTORY; subfolders open
// relative to it with O_NOFOLLOW (a link to a folder is never entered) and
// files with openat, so no path is ever longer than one name.
#ifndef VELLUM_PLATFORM_POSIX_POSIX_FOLDERS_H_
#define VELLUM_PLATFORM_POSIX_POSIX_FOLDERS_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vellum::platform::posix {

Error ListFolder(const std::string& folder, std::vector<FolderEntry>* entries);
// 3 when the folder is missing or is not a folder.
Error OpenFolder(const std::string& folder, std::unique_ptr<FolderHandle>* handle);

}  // namespace vellum::platform::posix

#endif  // VELLUM_PLATFORM_POSIX_POSIX_FOLDERS_H_

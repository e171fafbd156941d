// The link-safe file operations of the POSIX backend: each folder of a path
// is opened from "/" (or from the current folder) with O_PATH | O_NOFOLLOW
// | O_DIRECTORY, and the delete, move or mode change is made relative to
// the last folder's descriptor, in the same step. A folder that is (or
// becomes, at any moment) a symbolic link cannot be opened that way, so the
// path is refused with 5 and nothing outside the named folder changes.
#ifndef VELLUM_PLATFORM_POSIX_POSIX_LINK_SAFE_FILES_H_
#define VELLUM_PLATFORM_POSIX_POSIX_LINK_SAFE_FILES_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace vellum::platform::posix {

// Unlinks a file: 5 for a link, a folder or a file without any write
// permission bit (read-only, as the system's DeleteFile treats it); 2 when
// the file is missing, 3 when a folder is.
Error DeleteFileNoLinks(const std::string& path);
// Legacy: a non-replacing rename (183 when the target exists). Replace: a
// rename, or across file systems a copy beside the target (synced, renamed
// over it) and the unlink of the source. 5 when the source, or the target
// when it exists, is a link.
Error MoveFileNoLinks(const std::string& from, const std::string& to,
                      MoveMode mode);
// The mode SetNormalAttributes gives (a writable file without execute or
// set-id bits; a folder gets the owner's write bit), never through a link.
Error SetNormalAttributesNoLinks(const std::string& path);
// The permission and set-id bits of the file's mode (07777), and their
// change, never through a link: 5 for a link, 2 for a missing file.
Error GetAttributesNoLinks(const std::string& path, uint32_t* attributes);
Error SetAttributesNoLinks(const std::string& path, uint32_t attributes);

}  // namespace vellum::platform::posix

#endif  // VELLUM_PLATFORM_POSIX_POSIX_LINK_SAFE_FILES_H_

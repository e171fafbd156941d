// The POSIX file operations of the platform: descriptors in scoped holders.
#ifndef VELLUM_PLATFORM_POSIX_POSIX_FILES_H_
#define VELLUM_PLATFORM_POSIX_POSIX_FILES_H_

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vellum::platform::posix {

// The stamp a status call's answer gives (nanosecond times).
FileStamp StampOfStatus(const struct stat& info);
// A file that reads from the open descriptor `fd`, which it owns and closes.
std::unique_ptr<ReadableFile> ReadableFileOf(int fd);
Error OpenForReading(const std::string& path, std::unique_ptr<ReadableFile>* file);
// OpenForReading of `path` relative to the folder descriptor `folder`
// (AT_FDCWD: the current folder). `follows_on`: the device of a file system
// known to move a file's times at every first write to a clean page of a
// shared mapping (posix_content_stamp.h), which spares a file on it the
// statfs of ReadableFile::StampFollowsContent.
Error OpenForReadingAt(int folder, const std::string& path,
                       std::unique_ptr<ReadableFile>* file,
                       std::optional<dev_t> follows_on = std::nullopt);
Error OpenForWriting(const std::string& path, WriteMode mode,
                     std::unique_ptr<WritableFile>* file);
Error FileSize(const std::string& path, uint64_t* size);
Error DeleteFile(const std::string& path);
// Legacy: a non-replacing rename (183 when the target exists). Replace: an
// atomic rename, or copy, sync and delete across file systems.
Error MoveFile(const std::string& from, const std::string& to, MoveMode mode);
Error SetNormalAttributes(const std::string& path);
Error SyncFolder(const std::string& folder);
// mkdir with mode 0700: 183 when the name is taken, 3 when the parent is
// missing.
Error CreateFolder(const std::string& path);

}  // namespace vellum::platform::posix

#endif  // VELLUM_PLATFORM_POSIX_POSIX_FILES_H_

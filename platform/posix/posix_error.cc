/*
 * Maps an errno value to an error code with one switch; only ENOENT with a path also asks the file
 * system, to see whether the folder exists.
 */
#include "platform/posix/posix_error.h"

#include <sys/stat.h>

#include <cerrno>

namespace vellum::platform {

namespace {

bool FolderOfExists(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return true;  // the current folder
  // "/a/b.txt" gives "/a"; "/b.txt" has its slash at 0 and gives "/", where substr would give an
  // empty name.
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  struct stat info;
  // Any stat failure counts as missing, even a folder that exists but cannot be reached.
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

Error PosixError(int error_number, const std::string* path) {
  switch (error_number) {
    case 0: return kOk;
    case ENOENT:
      // That stat may change errno, which does no harm here: the caller's value was passed in as a
      // number.
      return path != nullptr && !FolderOfExists(*path) ? kPathNotFound
                                                       : kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kAccessDenied;
    case EEXIST: return kFileExists;
    case ENOTEMPTY: return kDirNotEmpty;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    case EROFS: return 19;          // ERROR_WRITE_PROTECT
    case EBUSY:
    case ETXTBSY: return kSharingViolation;
    case EMFILE:
    case ENFILE: return 4;          // ERROR_TOO_MANY_OPEN_FILES
    case ENOMEM: return kNotEnoughMemory;
    case ENAMETOOLONG: return 206;  // ERROR_FILENAME_EXCED_RANGE
    case EINVAL: return kInvalidParameter;
    case EXDEV: return 17;          // ERROR_NOT_SAME_DEVICE
    case ELOOP: return 1921;        // ERROR_CANT_RESOLVE_FILENAME
    case EBADF: return kInvalidHandle;
    case EIO: return kReadFault;
    case ESRCH: return kInvalidParameter;
    // Unlisted values still come back as a failure.
    default: return 31;             // ERROR_GEN_FAILURE
  }
}

}  // namespace vellum::platform

#include "platform/posix/posix_link_safe_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/posix_error.h"
#include "platform/posix/scoped_fd.h"

namespace vellum::platform::posix {

namespace {

// A folder held open without following links, and the name of the entry in
// it that a path names.
struct Entry {
  ScopedFd folder;
  std::string name;
};

// Opens the folders of `path` one step at a time, none through a link, and
// keeps the last one with the final name. 5 when a step is a link, 3 when a
// folder is missing or is not a folder.
Error OpenEntry(const std::string& path, Entry* entry) {
  const size_t slash = path.find_last_of('/');
  entry->name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (entry->name.empty()) return kPathNotFound;
  entry->folder.Reset(::open(!path.empty() && path[0] == '/' ? "/" : ".",
                             O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (entry->folder.Get() < 0) return PosixError(errno);
  if (slash == std::string::npos) return kOk;
  size_t start = 0;
  while (start < slash) {
    size_t end = path.find('/', start);
    if (end == std::string::npos || end > slash) end = slash;
    const std::string step = path.substr(start, end - start);
    start = end + 1;
    if (step.empty() || step == ".") continue;
    const int next = ::openat(entry->folder.Get(), step.c_str(),
                              O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) {
      const int error_number = errno;
      struct stat info;
      if (::fstatat(entry->folder.Get(), step.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(info.st_mode)) {
        return kAccessDenied;
      }
      if (error_number == ENOENT || error_number == ENOTDIR) return kPathNotFound;
      return PosixError(error_number);
    }
    entry->folder.Reset(next);
  }
  return kOk;
}

// The entry's own status, not through a link: 2 when it is missing, 5 when
// it is a link.
Error StatEntry(const Entry& entry, struct stat* info) {
  if (::fstatat(entry.folder.Get(), entry.name.c_str(), info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? kFileNotFound : PosixError(errno);
  }
  return S_ISLNK(info->st_mode) ? kAccessDenied : kOk;
}

// A missing entry after the folders were opened is the file's: 2.
Error EntryError(int error_number) {
  return error_number == ENOENT ? kFileNotFound : PosixError(error_number);
}

Error WriteAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PosixError(errno);
    }
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return kOk;
}

Error SyncFolderOf(const Entry& entry) {
  ScopedFd folder(::openat(entry.folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() < 0) return PosixError(errno);
  return ::fsync(folder.Get()) == 0 ? kOk : PosixError(errno);
}

// Copies the source entry over the target entry through a temporary file
// beside the target, synced and then renamed over it, so that the target
// changes at once and keeps its content when the copy fails.
Error CopyOver(const Entry& from, const Entry& to) {
  ScopedFd source(::openat(from.folder.Get(), from.name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (source.Get() < 0) return errno == ELOOP ? kAccessDenied : EntryError(errno);
  struct stat info;
  if (::fstat(source.Get(), &info) != 0) return PosixError(errno);
  std::string temporary;
  ScopedFd target;
  for (int attempt = 0; target.Get() < 0; ++attempt) {
    temporary = to.name + "." + std::to_string(::getpid()) + "." + std::to_string(attempt);
    target.Reset(::openat(to.folder.Get(), temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (target.Get() < 0 && (errno != EEXIST || attempt >= 100)) return PosixError(errno);
  }
  Error error = ::fchmod(target.Get(), info.st_mode & 07777) == 0 ? kOk : PosixError(errno);
  char buffer[65536];
  while (error == kOk) {
    const ssize_t n = ::read(source.Get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno != EINTR) error = PosixError(errno);
      continue;
    }
    if (n == 0) break;
    error = WriteAll(target.Get(), buffer, static_cast<size_t>(n));
  }
  if (error == kOk && ::fsync(target.Get()) != 0) error = PosixError(errno);
  if (error == kOk && ::close(target.Release()) != 0) error = PosixError(errno);
  if (error == kOk && ::renameat(to.folder.Get(), temporary.c_str(), to.folder.Get(),
                                 to.name.c_str()) != 0) {
    error = PosixError(errno);
  }
  if (error != kOk) {
    ::unlinkat(to.folder.Get(), temporary.c_str(), 0);
    return error;
  }
  return SyncFolderOf(to);
}

}  // namespace

Error DeleteFileNoLinks(const std::string& path) {
  Entry entry;
  if (Error error = OpenEntry(path, &entry)) return error;
  struct stat info;
  if (Error error = StatEntry(entry, &info)) return error;
  // Deleting a file never removes a folder; and unlink would ignore the
  // mode, which the system's DeleteFile does not.
  if (S_ISDIR(info.st_mode) || (info.st_mode & 0222) == 0) return kAccessDenied;
  return ::unlinkat(entry.folder.Get(), entry.name.c_str(), 0) == 0 ? kOk
                                                                    : EntryError(errno);
}

Error MoveFileNoLinks(const std::string& from, const std::string& to, MoveMode mode) {
  Entry source;
  Entry target;
  if (Error error = OpenEntry(from, &source)) return error;
  struct stat info;
  if (Error error = StatEntry(source, &info)) return error;
  if (Error error = OpenEntry(to, &target)) return error;
  if (StatEntry(target, &info) == kAccessDenied) return kAccessDenied;
  const int from_folder = source.folder.Get();
  const int to_folder = target.folder.Get();
  const char* from_name = source.name.c_str();
  const char* to_name = target.name.c_str();
  if (mode == MoveMode::kLegacy) {
    if (::renameat2(from_folder, from_name, to_folder, to_name, RENAME_NOREPLACE) == 0) {
      return kOk;
    }
    if (errno == EEXIST) return kAlreadyExists;
    if (errno != EINVAL && errno != ENOSYS) return EntryError(errno);
    // A file system without non-replacing renames: a hard link (which does
    // not follow a link) refuses an existing target just the same.
    if (::linkat(from_folder, from_name, to_folder, to_name, 0) != 0) {
      return errno == EEXIST ? kAlreadyExists : EntryError(errno);
    }
    ::unlinkat(from_folder, from_name, 0);
    return kOk;
  }
  if (::renameat(from_folder, from_name, to_folder, to_name) == 0) return kOk;
  if (errno != EXDEV) return EntryError(errno);
  if (Error error = CopyOver(source, target)) return error;
  return ::unlinkat(from_folder, from_name, 0) == 0 ? kOk : EntryError(errno);
}

Error SetNormalAttributesNoLinks(const std::string& path) {
  Entry entry;
  if (Error error = OpenEntry(path, &entry)) return error;
  struct stat info;
  if (Error error = StatEntry(entry, &info)) return error;
  const mode_t mode = S_ISDIR(info.st_mode)
                          ? ((info.st_mode & 07777) | S_IWUSR)
                          : ((info.st_mode & 0666 & ~S_ISUID & ~S_ISGID) | S_IWUSR);
  // With AT_SYMLINK_NOFOLLOW the change reaches the entry itself; an entry
  // that became a link meanwhile is refused (EOPNOTSUPP).
  if (::fchmodat(entry.folder.Get(), entry.name.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0) {
    return kOk;
  }
  return errno == EOPNOTSUPP ? kAccessDenied : EntryError(errno);
}

Error GetAttributesNoLinks(const std::string& path, uint32_t* attributes) {
  Entry entry;
  if (Error error = OpenEntry(path, &entry)) return error;
  struct stat info;
  if (Error error = StatEntry(entry, &info)) return error;
  *attributes = static_cast<uint32_t>(info.st_mode & 07777);
  return kOk;
}

Error SetAttributesNoLinks(const std::string& path, uint32_t attributes) {
  Entry entry;
  if (Error error = OpenEntry(path, &entry)) return error;
  struct stat info;
  if (Error error = StatEntry(entry, &info)) return error;
  const auto mode = static_cast<mode_t>(attributes & 07777);
  // As above: an entry that became a link meanwhile is refused.
  const int changed =
      ::fchmodat(entry.folder.Get(), entry.name.c_str(), mode, AT_SYMLINK_NOFOLLOW);
  if (changed == 0) return kOk;
  return errno == EOPNOTSUPP ? kAccessDenied : EntryError(errno);
}

}  // namespace vellum::platform::posix

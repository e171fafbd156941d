#include "platform/posix/posix_registry_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/posix_error.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/scoped_fd.h"

namespace vellum::platform::posix {

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Gives the new file the rights of the one it replaces: the owner and group
// first (a change of owner clears the set-id bits), then the mode.
void TakeRights(int fd, const std::string& path) {
  struct stat old {};
  if (::stat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
  struct stat now {};
  if (::fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Not allowed to give the file away: the group at least, when the
      // user is one of it.
      [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
  }
  ::fchmod(fd, old.st_mode & 07777);
}

Error WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return PosixError(errno);
    }
    text.remove_prefix(static_cast<size_t>(wrote));
  }
  return kOk;
}

}  // namespace

FileMark MarkOf(const std::string& path) {
  FileMark mark;
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return mark;
  mark.device = status.st_dev;
  mark.inode = status.st_ino;
  mark.size = static_cast<uint64_t>(status.st_size);
  mark.modified_ns = int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
  mark.changed_ns = int64_t{status.st_ctim.tv_sec} * 1000000000 + status.st_ctim.tv_nsec;
  mark.link = S_ISLNK(status.st_mode);
  return mark;
}

bool SameMark(const FileMark& a, const FileMark& b) {
  if (a.modified_ns == -2 || b.modified_ns == -2) return false;
  return a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns &&
         a.device == b.device && a.inode == b.inode && a.size == b.size && a.link == b.link;
}

Error ReplaceRegistryFile(const std::string& path, const std::string& temporary,
                          std::string_view text, const std::function<Error()>& ready) {
  return ReplaceRegistryFile(
      path, temporary, [&](const TextSink& write) { return write(text); }, ready);
}

Error ReplaceRegistryFile(const std::string& path, const std::string& temporary,
                          const TextSource& text, const std::function<Error()>& ready) {
  DeleteFile(temporary);
  ScopedFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0644));
  if (fd.Get() < 0) return PosixError(errno, &temporary);
  TakeRights(fd.Get(), path);
  Error error = text([&](std::string_view piece) { return WriteAll(fd.Get(), piece); });
  if (error == kOk && ::fsync(fd.Get()) != 0) error = PosixError(errno, &temporary);
  if (error == kOk && ::close(fd.Release()) != 0) error = PosixError(errno, &temporary);
  if (error == kOk) error = ready();
  if (error == kOk && ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = PosixError(errno, &path);
  }
  if (error != kOk) {
    fd.Reset();
    DeleteFile(temporary);
    return error;
  }
  return SyncFolder(FolderOf(path));
}

}  // namespace vellum::platform::posix

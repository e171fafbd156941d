#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/vellum/host/host_files.h"
#include "tools/vellum/host/posix_folders_no_links.h"
#include "tools/vellum/output/scan_log.h"

namespace vellum::cli {

bool AppendToLog(const std::string& path, const std::string& record, std::string* error) {
  // The log's folder is opened from "/" one folder at a time, none through
  // a link, and the file in it: a link anywhere on the path is refused.
  const std::string absolute = host::AbsolutePath(path);
  const std::string name = host::BaseName(absolute);
  if (name.empty() || name == "." || name == "..") {
    *error = "cannot be opened: " + std::string(std::strerror(EISDIR));
    return false;
  }
  std::string link;
  std::string failure;
  const int folder =
      host::OpenFolderNoLinks(host::FolderOf(absolute), false, &link, &failure);
  if (folder < 0) {
    *error = !link.empty() ? "is reached through a symbolic link (not followed): " + link
                           : "cannot be opened: " + failure;
    return false;
  }
  // O_NONBLOCK: a FIFO in the log's place fails here rather than waiting
  // for a reader; it is refused below like every other non-file.
  const int fd =
      ::openat(folder, name.c_str(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  const int open_error = errno;
  ::close(folder);
  if (fd < 0) {
    *error = open_error == ELOOP
                 ? std::string("is a symbolic link (not followed)")
                 : std::string("cannot be opened: ") + std::strerror(open_error);
    return false;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    *error = "is not a regular file";
    return false;
  }
  size_t written = 0;
  while (written < record.size()) {
    const ssize_t count = ::write(fd, record.data() + written, record.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      *error = std::string("cannot be written: ") + std::strerror(errno);
      ::close(fd);
      return false;
    }
    written += static_cast<size_t>(count);
  }
  if (::close(fd) != 0) {
    *error = std::string("cannot be written: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace vellum::cli

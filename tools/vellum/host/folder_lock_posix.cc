// The POSIX side of folder_lock.h: flock on the folder's ".lock" file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/vellum/host/folder_lock.h"

namespace vellum::cli {

namespace {

class PosixFolderLock : public FolderLock {
 public:
  explicit PosixFolderLock(int fd) : fd_(fd) {}
  ~PosixFolderLock() override { ::close(fd_); }  // closing releases the lock

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<FolderLock> FolderLock::Acquire(const std::string& folder,
                                                const std::function<void()>& waiting,
                                                std::string* error) {
  const std::string path = folder + "/.lock";
  // O_CLOEXEC keeps a program started by exec from inheriting the descriptor, and the lock with
  // it; O_NOFOLLOW makes a symbolic link named ".lock" an error.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  // The first try does not block, so that `waiting` can be called before the process stops in the
  // blocking call below.
  int result = ::flock(fd, LOCK_EX | LOCK_NB);
  if (result != 0 && errno == EWOULDBLOCK) {
    if (waiting) waiting();
    // A signal handler can break off the wait with EINTR; that result alone is tried again.
    do {
      result = ::flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
  }
  if (result != 0) {
    *error = path + ": cannot be locked: " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixFolderLock>(fd);
}

}  // namespace vellum::cli

#include "platform/posix/posix_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/posix_error.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/scoped_fd.h"

namespace vellum::platform::posix {

namespace {

// The entries of the folder open as `folder` (which stays open: the listing
// reads a duplicate of it).
Error ReadEntries(int folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return PosixError(errno);
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    const int error = errno;
    ::close(listing);
    return PosixError(error);
  }
  // The duplicate shares its position with `folder`: start from the first
  // entry whatever a listing before left.
  ::rewinddir(dir);
  errno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry item;
    item.name = name;
    struct stat info;
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;  // vanished since the listing
    }
    if (S_ISLNK(info.st_mode)) {
      item.is_link = true;
      struct stat target;
      if (::fstatat(::dirfd(dir), entry->d_name, &target, 0) == 0) info = target;
    }
    item.is_directory = S_ISDIR(info.st_mode);
    item.size = static_cast<uint64_t>(info.st_size);
    entries->push_back(std::move(item));
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  return error == 0 ? kOk : PosixError(error);
}

class PosixFolderHandle final : public FolderHandle {
 public:
  explicit PosixFolderHandle(int fd) : fd_(fd) {}
  Error List(std::vector<FolderEntry>* entries) override {
    return ReadEntries(fd_.Get(), entries);
  }
  Error OpenSubfolder(const std::string& name,
                      std::unique_ptr<FolderHandle>* folder) override {
    const int fd = ::openat(fd_.Get(), name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      // O_NOFOLLOW refuses a link with ELOOP, or with ENOTDIR beside
      // O_DIRECTORY: a link is refused as such, whatever it points to.
      struct stat info;
      if (error == ELOOP ||
          (error == ENOTDIR &&
           ::fstatat(fd_.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(info.st_mode))) {
        return kAccessDenied;
      }
      return error == ENOENT ? kPathNotFound : PosixError(error);
    }
    *folder = std::make_unique<PosixFolderHandle>(fd);
    return kOk;
  }
  Error OpenFile(const std::string& name, std::unique_ptr<ReadableFile>* file) override {
    return OpenForReadingAt(fd_.Get(), name, file);
  }
  Error Volume(const std::string& name, uint64_t* volume) override {
    struct stat info;
    const int result = name.empty() ? ::fstat(fd_.Get(), &info)
                                    : ::fstatat(fd_.Get(), name.c_str(), &info,
                                                AT_SYMLINK_NOFOLLOW);
    if (result != 0) return errno == ENOENT ? kPathNotFound : PosixError(errno);
    *volume = static_cast<uint64_t>(info.st_dev);
    return kOk;
  }

 private:
  ScopedFd fd_;
};

int OpenFolderDescriptor(const std::string& folder) {
  return ::open(folder.empty() ? "." : folder.c_str(),
                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

Error ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  ScopedFd fd(OpenFolderDescriptor(folder));
  // A missing folder is a missing path, as the system's listing reports it.
  if (fd.Get() < 0) return errno == ENOENT ? kPathNotFound : PosixError(errno);
  return ReadEntries(fd.Get(), entries);
}

Error OpenFolder(const std::string& folder, std::unique_ptr<FolderHandle>* handle) {
  const int fd = OpenFolderDescriptor(folder);
  if (fd < 0) return errno == ENOENT ? kPathNotFound : PosixError(errno);
  *handle = std::make_unique<PosixFolderHandle>(fd);
  return kOk;
}

}  // namespace vellum::platform::posix

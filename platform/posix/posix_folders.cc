#include "platform/posix/posix_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>

#include "platform/posix/posix_content_stamp.h"
#include "platform/posix/posix_error.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/scoped_fd.h"

namespace vellum::platform::posix {

namespace {

// Fills the kind and size of `item` from status calls on `name` in `folder`
// (a link's target, when it has one). False when the entry is gone.
bool StatusOf(int folder, const char* name, FolderEntry* item) {
  struct stat info;
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(info.st_mode)) {
    item->is_link = true;
    struct stat target;
    if (::fstatat(folder, name, &target, 0) == 0) info = target;
  }
  item->is_directory = S_ISDIR(info.st_mode);
  item->size = static_cast<uint64_t>(info.st_size);
  item->size_known = true;
  return true;
}

// The entries of the folder open as `folder` (which stays open: the listing
// reads a duplicate of it). With `sizes`, each entry gets a status call;
// without, only the entries whose kind the listing does not tell (links and
// file systems that give no kind) do, and plain files are left unsized.
Error ReadEntries(int folder, bool sizes, std::vector<FolderEntry>* entries) {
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
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    FolderEntry item;
    item.name = name;
    const unsigned char kind = entry->d_type;
    if (!sizes && kind != DT_UNKNOWN && kind != DT_LNK) {
      item.is_directory = kind == DT_DIR;
      item.size_known = item.is_directory;
    } else if (!StatusOf(::dirfd(dir), name, &item)) {
      errno = 0;
      continue;  // vanished since the listing
    }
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
    return ReadEntries(fd_.Get(), false, entries);
  }
  Error FileSize(const std::string& name, uint64_t* size) override {
    FolderEntry item;
    if (!StatusOf(fd_.Get(), name.c_str(), &item)) {
      return errno == ENOENT ? kFileNotFound : PosixError(errno);
    }
    *size = item.size;
    return kOk;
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
    return OpenForReadingAt(fd_.Get(), name, file, FollowingDevice());
  }
  Error StampOf(const std::string& name, FileStamp* stamp) override {
    struct stat info;
    if (::fstatat(fd_.Get(), name.c_str(), &info, 0) != 0) {
      return errno == ENOENT ? kFileNotFound : PosixError(errno);
    }
    // As OpenFile: a folder, pipe, socket or device is not a file to read.
    if (!S_ISREG(info.st_mode)) return kAccessDenied;
    if (FollowingDevice() != info.st_dev) return kCallNotImplemented;
    *stamp = StampOfStatus(info);
    return kOk;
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
  // The device of this folder when its file system's times follow writes
  // through a shared mapping (posix_content_stamp.h), else nothing; the
  // folder is asked once.
  std::optional<dev_t> FollowingDevice() {
    int trust = trust_.load(std::memory_order_acquire);
    if (trust == kUnknown) {
      struct stat folder;
      trust = ::fstat(fd_.Get(), &folder) == 0 && StampsFollowMappedWrites(fd_.Get())
                  ? kFollow
                  : kNotFollow;
      if (trust == kFollow) device_.store(folder.st_dev, std::memory_order_relaxed);
      trust_.store(trust, std::memory_order_release);
    }
    if (trust != kFollow) return std::nullopt;
    return device_.load(std::memory_order_relaxed);
  }

  static constexpr int kUnknown = 0;
  static constexpr int kFollow = 1;
  static constexpr int kNotFollow = 2;
  ScopedFd fd_;
  std::atomic<int> trust_{kUnknown};
  std::atomic<dev_t> device_{0};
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
  return ReadEntries(fd.Get(), true, entries);
}

Error OpenFolder(const std::string& folder, std::unique_ptr<FolderHandle>* handle) {
  const int fd = OpenFolderDescriptor(folder);
  if (fd < 0) return errno == ENOENT ? kPathNotFound : PosixError(errno);
  *handle = std::make_unique<PosixFolderHandle>(fd);
  return kOk;
}

}  // namespace vellum::platform::posix

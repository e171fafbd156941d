#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/posix/posix_content_stamp.h"
#include "platform/posix/posix_error.h"
#include "platform/posix/scoped_fd.h"

namespace vellum::platform::posix {

namespace {

class PosixReadableFile final : public ReadableFile {
 public:
  // `follows`: its file system is known to follow writes through a shared
  // mapping; otherwise statfs tells, once.
  // `size`: as the open's status call saw it; none: asked of the handle.
  PosixReadableFile(int fd, bool follows, std::optional<uint64_t> size)
      : fd_(fd), size_(size), file_system_(follows ? kFollows : kUnknown) {}
  Error Read(void* buffer, size_t count, size_t* got) override {
    *got = 0;
    for (;;) {
      const ssize_t n = ::read(fd_.Get(), buffer, count);
      if (n >= 0) {
        *got = static_cast<size_t>(n);
        return kOk;
      }
      if (errno == EINTR) continue;
      // Files are opened without waiting (a pipe in their place must not
      // stop the open). Local file systems ignore that for their files; a
      // file that does answer "try again" reads on once its reads wait.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && !waits_) {
        waits_ = true;
        const int flags = ::fcntl(fd_.Get(), F_GETFL);
        if (flags != -1 && ::fcntl(fd_.Get(), F_SETFL, flags & ~O_NONBLOCK) == 0) continue;
        errno = EAGAIN;
      }
      return PosixError(errno);
    }
  }
  Error Stamp(FileStamp* stamp) override {
    struct stat info;
    if (::fstat(fd_.Get(), &info) != 0) return PosixError(errno);
    *stamp = StampOfStatus(info);
    return kOk;
  }
  Error Size(uint64_t* size) override {
    if (size_) {
      *size = *size_;
      return kOk;
    }
    return ReadableFile::Size(size);
  }
  bool StampFollowsContent() override {
    if (file_system_ == kUnknown) {
      file_system_ = StampsFollowMappedWrites(fd_.Get()) ? kFollows : kDoesNotFollow;
    }
    return file_system_ == kFollows && NoWriterHolds(fd_.Get());
  }

 private:
  static constexpr int kUnknown = 0;
  static constexpr int kFollows = 1;
  static constexpr int kDoesNotFollow = 2;
  ScopedFd fd_;
  const std::optional<uint64_t> size_;
  bool waits_ = false;  // O_NONBLOCK was cleared after a read that would wait
  int file_system_;     // whether its times follow writes through a mapping
};

class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}
  Error Append(const void* data, size_t count) override {
    if (fd_.Get() < 0) return kInvalidHandle;
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (count > 0) {
      const ssize_t n = ::write(fd_.Get(), bytes, count);
      if (n < 0) {
        if (errno == EINTR) continue;
        return PosixError(errno);
      }
      bytes += n;
      count -= static_cast<size_t>(n);
    }
    return kOk;
  }
  Error Sync() override {
    if (fd_.Get() < 0) return kInvalidHandle;
    return ::fsync(fd_.Get()) == 0 ? kOk : PosixError(errno);
  }
  Error Close() override {
    if (fd_.Get() < 0) return kInvalidHandle;
    const int fd = fd_.Release();
    return ::close(fd) == 0 ? kOk : PosixError(errno);
  }

 private:
  ScopedFd fd_;
};

// The folder part of a path ("" for a bare name).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Copies `from` over `to` through a temporary file beside `to`, synced and
// then renamed over it: `to` changes at once, keeps its old content when the
// copy fails, and gets the source's permission bits as a rename gives them.
Error CopyOver(const std::string& from, const std::string& to) {
  ScopedFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.Get() < 0) return PosixError(errno, &from);
  struct stat info;
  if (::fstat(source.Get(), &info) != 0) return PosixError(errno);
  std::string temporary = to + ".XXXXXX";
  ScopedFd target(::mkostemp(temporary.data(), O_CLOEXEC));
  if (target.Get() < 0) return PosixError(errno, &to);
  Error error =
      ::fchmod(target.Get(), info.st_mode & 07777) == 0 ? kOk : PosixError(errno);
  PosixWritableFile writer(target.Release());
  char buffer[65536];
  while (error == kOk) {
    const ssize_t n = ::read(source.Get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno != EINTR) error = PosixError(errno);
      continue;
    }
    if (n == 0) break;
    error = writer.Append(buffer, static_cast<size_t>(n));
  }
  if (error == kOk) error = writer.Sync();
  if (error == kOk) error = writer.Close();
  if (error == kOk && ::rename(temporary.c_str(), to.c_str()) != 0) {
    error = PosixError(errno, &to);
  }
  if (error != kOk) {
    ::unlink(temporary.c_str());
    return error;
  }
  return SyncFolder(FolderOf(to));
}

// The error of a failed rename or link of `from` to `to`: a missing name is
// the source's when the source is missing, else the target's folder's.
Error MoveError(int error_number, const std::string& from, const std::string& to) {
  struct stat info;
  if (error_number == ENOENT && ::lstat(from.c_str(), &info) == 0) {
    return PosixError(error_number, &to);
  }
  return PosixError(error_number, &from);
}

}  // namespace

FileStamp StampOfStatus(const struct stat& info) {
  FileStamp stamp;
  stamp.volume = static_cast<uint64_t>(info.st_dev);
  stamp.index = static_cast<uint64_t>(info.st_ino);
  stamp.size = static_cast<uint64_t>(info.st_size);
  stamp.modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  stamp.changed = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  return stamp;
}

std::unique_ptr<ReadableFile> ReadableFileOf(int fd) {
  return std::make_unique<PosixReadableFile>(fd, false, std::nullopt);
}

Error OpenForReading(const std::string& path, std::unique_ptr<ReadableFile>* file) {
  return OpenForReadingAt(AT_FDCWD, path, file);
}

Error OpenForReadingAt(int folder, const std::string& path,
                       std::unique_ptr<ReadableFile>* file, std::optional<dev_t> follows_on) {
  // Without O_NONBLOCK, opening a named pipe waits for a writer: a pipe in a
  // scanned tree would stop the scan for good, beyond the reach of Cancel.
  const int fd = ::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Relative to a folder descriptor the name is one entry: its folder
    // exists.
    return folder == AT_FDCWD ? PosixError(errno, &path) : PosixError(errno);
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    // A folder, a pipe, a socket or a device is not a file to read (a
    // device may never end).
    return kAccessDenied;
  }
  // O_NONBLOCK stays: a regular file's reads on a local file system never
  // wait for it, and one that would is made to wait at its first read.
  *file = std::make_unique<PosixReadableFile>(fd, follows_on && *follows_on == info.st_dev,
                                              static_cast<uint64_t>(info.st_size));
  return kOk;
}

Error OpenForWriting(const std::string& path, WriteMode mode,
                     std::unique_ptr<WritableFile>* file) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  switch (mode) {
    case WriteMode::kTruncate: flags |= O_TRUNC; break;
    case WriteMode::kAppend: flags |= O_APPEND; break;
    // O_EXCL alone refuses a link at the name; O_NOFOLLOW says so twice.
    case WriteMode::kCreateNew: flags |= O_EXCL | O_NOFOLLOW; break;
  }
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return PosixError(errno, &path);
  *file = std::make_unique<PosixWritableFile>(fd);
  return kOk;
}

Error FileSize(const std::string& path, uint64_t* size) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return PosixError(errno, &path);
  *size = static_cast<uint64_t>(info.st_size);
  return kOk;
}

Error DeleteFile(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return kAccessDenied;  // deleting a file never removes a folder
  }
  return ::unlink(path.c_str()) == 0 ? kOk : PosixError(errno, &path);
}

Error MoveFile(const std::string& from, const std::string& to, MoveMode mode) {
  if (mode == MoveMode::kLegacy) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                    RENAME_NOREPLACE) == 0) {
      return kOk;
    }
    if (errno == EEXIST) return kAlreadyExists;
    if (errno != EINVAL && errno != ENOSYS) return MoveError(errno, from, to);
    // A file system without non-replacing renames: a hard link refuses an
    // existing target just the same.
    if (::link(from.c_str(), to.c_str()) != 0) {
      return errno == EEXIST ? kAlreadyExists : MoveError(errno, from, to);
    }
    ::unlink(from.c_str());
    return kOk;
  }
  if (::rename(from.c_str(), to.c_str()) == 0) return kOk;
  if (errno != EXDEV) return MoveError(errno, from, to);
  if (Error error = CopyOver(from, to)) return error;
  return ::unlink(from.c_str()) == 0 ? kOk : PosixError(errno, &from);
}

Error SetNormalAttributes(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return PosixError(errno, &path);
  const mode_t mode = S_ISDIR(info.st_mode)
                          ? ((info.st_mode & 07777) | S_IWUSR)
                          : ((info.st_mode & 0666 & ~S_ISUID & ~S_ISGID) | S_IWUSR);
  return ::chmod(path.c_str(), mode) == 0 ? kOk : PosixError(errno, &path);
}

Error CreateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return kOk;
  if (errno == EEXIST) return kAlreadyExists;
  // A missing name here is always a missing parent folder.
  if (errno == ENOENT || errno == ENOTDIR) return kPathNotFound;
  return PosixError(errno, &path);
}

Error SyncFolder(const std::string& folder) {
  ScopedFd fd(::open(folder.empty() ? "." : folder.c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() < 0) return errno == ENOENT ? kPathNotFound : PosixError(errno);
  return ::fsync(fd.Get()) == 0 ? kOk : PosixError(errno);
}

}  // namespace vellum::platform::posix

// The POSIX side of host_files.h.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cipher/md5.h"
#include "tools/vellum/host/host_files.h"
#include "tools/vellum/host/posix_times.h"

namespace vellum::cli::host {

namespace {

std::string ErrorText(const std::string& path, int error) {
  return path + ": " + std::strerror(error);
}

// Owns one descriptor and closes it on every way out of a function. The destructor drops the
// result of that close, so code that writes calls Close() itself and checks it.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes, reporting a failed close (a late write error).
  bool Close() {
    const int fd = fd_;
    // Cleared before the close, so that the destructor does not close the same number again; by
    // then it could belong to another open file.
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// One write may take only part of the bytes: when 60 of 100 are taken, the next call starts at
// byte 60 with 40 left. An interrupted call is repeated; a result of 0 counts as a failure, so the
// loop cannot spin.
bool WriteAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

char Separator() { return '/'; }

bool ReadFacts(const std::string& path, FileFacts* facts, std::string* error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    *error = ErrorText(path, errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = path + ": not a regular file";
    return false;
  }
  facts->size = static_cast<uint64_t>(info.st_size);
  // The set-user, set-group and sticky bits are recorded too, but ApplyFacts masks them off: 04755
  // is kept here as it is and put back as 0755.
  facts->mode = static_cast<uint32_t>(info.st_mode & 07777);
  facts->modified_ns = Nanoseconds(info.st_mtim);
  facts->accessed_ns = Nanoseconds(info.st_atim);
  facts->has_owner = true;
  facts->owner = static_cast<uint32_t>(info.st_uid);
  facts->group = static_cast<uint32_t>(info.st_gid);
  return true;
}

SizeLookup::~SizeLookup() {
  for (const Held& held : held_) ::close(held.fd);
}

namespace {

// True when `folder` lies below `above` (not `above` itself).
bool Below(const std::string& folder, const std::string& above) {
  if (folder.size() <= above.size() || folder.compare(0, above.size(), above) != 0) return false;
  // The match must end at a separator: "/data/ab" begins with "/data/a" but does not lie below it.
  // "/" brings its own separator.
  return above.back() == '/' || folder[above.size()] == '/';
}

}  // namespace

// The next file in the same folder costs a single fstatat. After "/a/x", the path "/a/b/y" keeps
// "/a" and opens "b" inside it; "/c/z" then lets both go and is opened by its full path. Each call
// may change `held_`, so one object must not be used by two threads at once.
bool SizeLookup::Size(const std::string& path, uint64_t* size) {
  struct stat info {};
  const size_t slash = path.rfind('/');
  // Without a folder part, or with nothing after the last '/', there is no name to look up inside
  // a held folder.
  if (slash == std::string::npos || slash + 1 == path.size()) {
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    *size = static_cast<uint64_t>(info.st_size);
    return true;
  }
  const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
  if (held_.empty() || held_.back().path != folder) {
    // The folders held that are not above this one are let go.
    while (!held_.empty() && !Below(folder, held_.back().path)) {
      ::close(held_.back().fd);
      held_.pop_back();
    }
    int fd = -1;
    if (held_.empty()) {
      // An O_PATH descriptor serves openat and fstatat and needs no read permission on the folder
      // itself.
      fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } else {
      const Held& above = held_.back();
      // Cuts off the held folder and its separator: below "/a", the folder "/a/b/c" skips 3
      // characters and leaves "b/c"; below "/" just 1 is skipped.
      const size_t skip = above.path.back() == '/' ? above.path.size() : above.path.size() + 1;
      fd = ::openat(above.fd, folder.c_str() + skip, O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) return false;
    // The outermost folder goes first. Those left still lie each inside the one before, and the
    // new folder is already open, so it no longer needs the one dropped.
    if (held_.size() >= kHeldFolders) {
      ::close(held_.front().fd);
      held_.erase(held_.begin());
    }
    held_.push_back(Held{folder, fd});
  }
  // Flag 0 follows a link in the last component, as stat does in ReadFacts.
  if (::fstatat(held_.back().fd, path.c_str() + slash + 1, &info, 0) != 0 ||
      !S_ISREG(info.st_mode)) {
    return false;
  }
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

bool ReadIdentity(const std::string& path, FileIdentity* identity, std::string* error) {
  struct stat info {};
  // lstat describes the link itself, so a link to a regular file fails the check below.
  if (::lstat(path.c_str(), &info) != 0) {
    *error = ErrorText(path, errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = path + ": not a regular file";
    return false;
  }
  identity->device = static_cast<uint64_t>(info.st_dev);
  identity->inode = static_cast<uint64_t>(info.st_ino);
  identity->size = static_cast<uint64_t>(info.st_size);
  identity->modified_ns = Nanoseconds(info.st_mtim);
  return true;
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return names;
  while (const struct dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

// Works from the root, one component at a time, and resolves a link before a later ".." is
// applied. With "/l" a link to "/x/y", the path "/l/../f" becomes "/x/y", then "/x", then "/x/f";
// folding the text first would give "/f".
std::string ResolvedPath(const std::string& path) {
  const std::string absolute = AbsolutePath(path);
  std::string resolved = "/";
  size_t start = 0;
  while (start <= absolute.size()) {
    size_t slash = absolute.find('/', start);
    if (slash == std::string::npos) slash = absolute.size();
    const std::string component = absolute.substr(start, slash - start);
    start = slash + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      resolved = FolderOf(resolved);
      if (resolved.empty()) resolved = "/";
      continue;
    }
    const std::string candidate = (resolved == "/" ? "" : resolved) + "/" + component;
    struct stat info {};
    std::vector<char> buffer(PATH_MAX + 1);
    // Both calls fail for a missing name; for a dangling link only realpath does. Either way the
    // component stays as written and the walk goes on.
    if (::lstat(candidate.c_str(), &info) == 0 && ::realpath(candidate.c_str(), buffer.data())) {
      resolved = buffer.data();
    } else {
      resolved = candidate;
    }
  }
  return resolved;
}

bool IsSameOrInside(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  if (path == folder) return true;
  // Comparing with the separator added keeps "/data2" from counting as inside "/data".
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  return path.compare(0, prefix.size(), prefix) == 0;
}

bool ApplyFacts(const std::string& path, const FileFacts& facts, std::string* error) {
  // Never set-user or set-group bits on a file brought back from quarantine.
  if (::chmod(path.c_str(), static_cast<mode_t>(facts.mode & 0777)) != 0) {
    *error = ErrorText(path, errno);
    return false;
  }
  // utimensat takes the access time first and the modification time second.
  const struct timespec times[2] = {TimeSpec(facts.accessed_ns), TimeSpec(facts.modified_ns)};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    *error = ErrorText(path, errno);
    return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool MakeDirectories(const std::string& path, std::string* error) {
  if (path.empty()) return true;
  std::string partial;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    partial = path.substr(0, slash);
    start = slash + 1;
    if (partial.empty()) continue;  // the root
    // EEXIST is accepted whatever holds the name, even a plain file. A further mkdir below it
    // fails, or the check after the loop finds that the path is not a folder.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = ErrorText(partial, errno);
      return false;
    }
  }
  if (!IsDirectory(path)) {
    *error = path + ": not a folder";
    return false;
  }
  return true;
}

std::string FirstLinkOnPath(const std::string& path) {
  const std::string absolute = AbsolutePath(path);
  // Starting at 1 leaves out the root: "/a/b" is tested as "/a", then as "/a/b".
  size_t start = 1;
  while (start <= absolute.size()) {
    size_t slash = absolute.find('/', start);
    if (slash == std::string::npos) slash = absolute.size();
    const std::string partial = absolute.substr(0, slash);
    start = slash + 1;
    if (partial.empty() || partial.back() == '/') continue;
    struct stat info {};
    if (::lstat(partial.c_str(), &info) != 0) break;  // nothing further exists
    if (S_ISLNK(info.st_mode)) return partial;
  }
  return "";
}

bool CopyNewFile(const std::string& from, const std::string& to, std::string* error) {
  Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    *error = ErrorText(from, errno);
    return false;
  }
  // O_EXCL makes the open fail when the name is taken, even by a dangling link.
  Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) {
    *error = ErrorText(to, errno);
    // No unlink here: the name may belong to a file that this call did not make.
    return false;
  }
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t count = ::read(in.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      *error = ErrorText(from, errno);
      ::unlink(to.c_str());
      return false;
    }
    if (count == 0) break;
    if (!WriteAll(out.get(), buffer.data(), static_cast<size_t>(count))) {
      *error = ErrorText(to, errno);
      ::unlink(to.c_str());
      return false;
    }
  }
  // Both steps can report a write error that the write calls did not show, so the copy counts as
  // done only after both. The error text is formed before unlink can change errno.
  if (::fsync(out.get()) != 0 || !out.Close()) {
    *error = ErrorText(to, errno);
    ::unlink(to.c_str());
    return false;
  }
  return true;
}

namespace {

// A rename or link is durable once the folder that holds the new name is
// synced; false with `*error` naming the folder.
bool SyncFolderOf(const std::string& path, std::string* error) {
  // A bare name lies in the current folder, for which FolderOf gives "".
  const std::string folder = FolderOf(path).empty() ? "." : FolderOf(path);
  Descriptor held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (held.get() < 0 || ::fsync(held.get()) != 0) {
    *error = ErrorText(folder, errno);
    return false;
  }
  return true;
}

}  // namespace

bool MoveFile(const std::string& from, const std::string& to, bool replace, std::string* error) {
  if (replace) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      *error = ErrorText(to, errno);
      return false;
    }
    return SyncFolderOf(to, error);
  }
  // The kernel tests for an existing name and renames in one step; a separate Exists check would
  // leave a gap in which the name could appear.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return SyncFolderOf(to, error);
  }
  // These two codes mean that the call or its flag is not supported. Others, such as EEXIST, are
  // final.
  if (errno != EINVAL && errno != ENOSYS) {
    *error = ErrorText(to, errno);
    return false;
  }
  // A file system without the call: a hard link never replaces an existing
  // name; then the old name goes.
  if (::link(from.c_str(), to.c_str()) != 0) {
    *error = ErrorText(to, errno);
    return false;
  }
  ::unlink(from.c_str());
  return SyncFolderOf(to, error);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* error) {
  // Beside the target, so that both names are on one file system; rename does not work across two.
  const std::string temporary = FreshNameBeside(path);
  Descriptor out(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) {
    *error = ErrorText(temporary, errno);
    return false;
  }
  if (!WriteAll(out.get(), content.data(), content.size()) || ::fsync(out.get()) != 0 ||
      !out.Close()) {
    *error = ErrorText(path, errno);
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = ErrorText(path, errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return SyncFolderOf(path, error);
}

bool ReadWholeFile(const std::string& path, std::string* content) {
  Descriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return false;
  // Cleared only once the file is open. A failure after this point leaves what was read so far in
  // `*content`.
  content->clear();
  char buffer[1 << 14];
  for (;;) {
    const ssize_t count = ::read(in.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) return true;
    content->append(buffer, static_cast<size_t>(count));
    // Tested after each piece, so a file of exactly 256 MiB still passes and the text can exceed
    // the limit by at most one buffer.
    if (content->size() > (256u << 20)) return false;  // not one of our small files
  }
}

std::string DigestOfFile(const std::string& path, std::string* error) {
  Descriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    *error = ErrorText(path, errno);
    return "";
  }
  Md5Context context;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t count = ::read(in.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      *error = ErrorText(path, errno);
      return "";
    }
    if (count == 0) break;
    context.Update(buffer.data(), static_cast<size_t>(count));
  }
  return context.FinishHex();
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> buffer(PATH_MAX + 1);
  // When the current folder cannot be had, the path comes back still relative.
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return path;
  std::string absolute(buffer.data());
  if (absolute.empty() || absolute.back() != '/') absolute += '/';
  return path.empty() ? absolute : absolute + path;
}

// "/a/b" gives "/a", "/a" gives "/", and "a" gives "".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Starting at the process number times 1000 sets processes apart: process 12 begins at 12000. The
// name is only found free, not reserved, so the caller must still create it exclusively, as
// CopyNewFile and WriteFileAtomically do.
std::string FreshNameBeside(const std::string& path) {
  for (unsigned number = static_cast<unsigned>(::getpid()) * 1000u;; ++number) {
    std::string candidate = path + ".vellum-" + std::to_string(number);
    if (!Exists(candidate)) return candidate;
  }
}

std::string ProgramFolder() {
  std::vector<char> buffer(PATH_MAX + 1);
  // readlink writes no terminating zero, so the text is built from the returned length.
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return "";
  return FolderOf(std::string(buffer.data(), static_cast<size_t>(length)));
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

int TerminalWidth(std::FILE* stream) {
  struct winsize size {};
  // A terminal may report a width of 0; then COLUMNS is asked instead.
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  const std::string columns = Environment("COLUMNS");
  const int parsed = columns.empty() ? 0 : std::atoi(columns.c_str());
  // atoi gives 0 for text that does not start with a number, which ends in 80 like any value
  // outside 1 to 9999.
  return parsed > 0 && parsed < 10000 ? parsed : 80;
}

// Reads errno as it stands, so it must be asked before another call changes it.
std::string LastErrorText() { return std::strerror(errno); }

}  // namespace vellum::cli::host

// The POSIX side of host::PlaceNewFile: every step relative to folders held
// open, none of them reached through a link, so that a link planted or a
// folder swapped while the file is placed gets nothing written through it.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cipher/md5.h"
#include "tools/vellum/host/host_files.h"
#include "tools/vellum/host/posix_folders_no_links.h"
#include "tools/vellum/host/posix_times.h"

namespace vellum::cli::host {

namespace {

// Owns one descriptor and closes it at the end of its scope, so the early returns below leave
// nothing open. A negative number means nothing is held, so the result of a failed open can be
// stored and tested with get(). Copying is deleted because two owners would close the same number
// twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // For output, where close itself can report a failed write that the destructor would drop. fd_
  // is cleared first, so a second Close, or the destructor, does nothing even after a failure.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

std::string Why(const std::string& path, int error) { return path + ": " + std::strerror(error); }

}  // namespace

// Walks `path` from the root, opening each component relative to the folder before it. Returns a
// descriptor the caller must close, or -1 with *error set; *link is filled only when the component
// that failed is a symbolic link. A path without a leading slash is still walked from the root.
int OpenFolderNoLinks(const std::string& path, bool make_missing, std::string* link,
                      std::string* error) {
  link->clear();
  Fd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) {
    *error = Why("/", errno);
    return -1;
  }
  std::string walked;
  size_t start = 0;
  // `<=` lets start reach path.size(), where substr gives an empty component that is skipped.
  // "/a/" yields "", "a" and "", and then start is 4, past the size of 3.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string component = path.substr(start, slash - start);
    start = slash + 1;
    if (component.empty() || component == ".") continue;
    walked += "/" + component;
    // O_NOFOLLOW refuses a link at this component, and O_DIRECTORY refuses anything else that is
    // not a folder.
    int next = ::openat(folder.get(), component.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && make_missing) {
      // EEXIST is no failure: another process may have made the folder since the first openat. The
      // second openat still refuses a link or a plain file found there.
      if (::mkdirat(folder.get(), component.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "cannot make the folder " + Why(walked, errno);
        return -1;
      }
      next = ::openat(folder.get(), component.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      // Saved first because fstatat can overwrite errno. The lookup only chooses the message,
      // since the error of the open does not by itself tell a link from a plain file.
      const int number = errno;
      struct stat info {};
      if (::fstatat(folder.get(), component.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(info.st_mode)) {
        *link = walked;
        *error = walked + " is a symbolic link";
      } else {
        *error = Why(walked, number);
      }
      return -1;
    }
    folder.Reset(next);
  }
  return folder.Release();  // kept open for the caller
}

// Copies the content to a new name beside the target, checks and finishes it there, and only then
// moves it, so the target name never shows a half-written file. An empty expected_md5 skips the
// check; null facts leave the mode at 0600 and the times as written. Owner, mode and time failures
// only add warnings.
bool PlaceNewFile(const std::string& content_file, const std::string& target,
                  const FileFacts* facts, bool replace, const std::string& expected_md5,
                  std::vector<std::string>* warnings, std::string* error) {
  const std::string absolute = AbsolutePath(target);
  const std::string name = BaseName(absolute);
  if (name.empty() || name == "." || name == "..") {
    *error = target + ": not a file path to restore to";
    return false;
  }
  std::string link;
  Fd folder(OpenFolderNoLinks(FolderOf(absolute), true, &link, error));
  if (folder.get() < 0) {
    if (!link.empty()) *error += "; restore to another path";
    return false;
  }

  // What is at the name now, not through a link.
  const auto refusal = [&](std::string* why) {
    struct stat info {};
    if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return false;
      *why = Why(absolute, errno);
      return true;
    }
    if (S_ISLNK(info.st_mode)) {
      *why = absolute + " is a symbolic link; restore to another path";
    } else if (S_ISDIR(info.st_mode)) {
      *why = absolute + " is a folder; restore to another path";
    } else if (!S_ISREG(info.st_mode)) {
      *why = absolute + " is not a regular file; restore to another path";
    } else if (!replace) {
      *why = absolute + " exists; use --force to replace it";
    } else {
      return false;
    }
    return true;
  };
  // True means refused, with the reason filled in. Asked here to stop before any copying, and
  // again just before the move because the name may have changed meanwhile.
  if (refusal(error)) return false;

  Fd source(::open(content_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (source.get() < 0) {
    *error = "cannot read the unsealed content (" + Why(content_file, errno) + ")";
    return false;
  }
  std::string staging;
  Fd out;
  // Process 4321 tries suffix 4321000, then 4321001 while names are taken. O_EXCL ensures that the
  // file opened is a new one.
  for (unsigned number = static_cast<unsigned>(::getpid()) * 1000u; out.get() < 0; ++number) {
    staging = name + ".vellum-" + std::to_string(number);
    out.Reset(::openat(folder.get(), staging.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0 && errno != EEXIST) {
      *error = "cannot create a file beside " + Why(absolute, errno);
      return false;
    }
  }
  const std::string staging_path = FolderOf(absolute) + "/" + staging;
  // Once the staging file exists, failures must return through here so that it is removed. Callers
  // build the message first, so the cleanup cannot change the errno it quotes.
  const auto fail = [&](const std::string& why) {
    out.Close();
    ::unlinkat(folder.get(), staging.c_str(), 0);
    *error = why;
    return false;
  };

  Md5Context digest;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t count = ::read(source.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail("cannot read the unsealed content (" + Why(content_file, errno) + ")");
    if (count == 0) break;
    digest.Update(buffer.data(), static_cast<size_t>(count));
    const char* bytes = buffer.data();
    size_t left = static_cast<size_t>(count);
    // write may take only part of the buffer: 4096 of 65536 bytes leaves 61440 for the next turn.
    while (left > 0) {
      const ssize_t written = ::write(out.get(), bytes, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return fail("cannot write " + Why(staging_path, errno));
      bytes += written;
      left -= static_cast<size_t>(written);
    }
  }
  const std::string md5 = digest.FinishHex();
  if (!expected_md5.empty() && md5 != expected_md5) {
    return fail("the quarantine file does not give back the file that was quarantined (MD5 " +
                md5 + ", recorded " + expected_md5 + "); it was altered or damaged");
  }

  if (facts != nullptr) {
    // The owner first: a change of owner drops the set-id bits the mode sets.
    struct stat info {};
    // fchown is tried only when the owner or group differs, so a file that already matches gives
    // no warning.
    if (facts->has_owner && ::fstat(out.get(), &info) == 0 &&
        (info.st_uid != facts->owner || info.st_gid != facts->group) &&
        ::fchown(out.get(), facts->owner, facts->group) != 0) {
      warnings->push_back("the owner and group of " + absolute + " could not be put back (" +
                          std::strerror(errno) + ")");
    }
    // Never set-user or set-group bits on a file brought back from quarantine.
    if (::fchmod(out.get(), static_cast<mode_t>(facts->mode & 0777)) != 0) {
      warnings->push_back("the mode of " + Why(absolute, errno) + " could not be put back");
    }
    // Set after the last write, which would otherwise move the modified time again.
    const struct timespec times[2] = {TimeSpec(facts->accessed_ns), TimeSpec(facts->modified_ns)};
    if (::futimens(out.get(), times) != 0) {
      warnings->push_back("the times of " + Why(absolute, errno) + " could not be put back");
    }
  }
  // The data reaches the disk before the rename, so a crash cannot leave the final name on
  // unwritten content.
  if (::fsync(out.get()) != 0 || !out.Close()) return fail("cannot write " + Why(staging_path, errno));

  if (refusal(error)) return fail(*error);
  bool moved = false;
  if (replace) {
    // rename swaps the name in one step; the branch below instead fails with EEXIST if a file
    // appeared after the second refusal check.
    moved = ::renameat(folder.get(), staging.c_str(), folder.get(), name.c_str()) == 0;
  } else if (::renameat2(folder.get(), staging.c_str(), folder.get(), name.c_str(),
                         RENAME_NOREPLACE) == 0) {
    moved = true;
  } else if (errno == EINVAL || errno == ENOSYS) {
    // A file system without the call: a hard link never replaces a name.
    moved = ::linkat(folder.get(), staging.c_str(), folder.get(), name.c_str(), 0) == 0;
    if (moved) ::unlinkat(folder.get(), staging.c_str(), 0);
  }
  if (!moved) {
    // refusal makes its own system calls, so errno is kept. If the name that caused EEXIST is gone
    // again, refusal returns false and the plain error is reported.
    const int number = errno;
    std::string why;
    if (number == EEXIST && refusal(&why)) return fail(why);
    return fail("cannot put the file in place (" + Why(absolute, number) + ")");
  }
  // Makes the new name itself durable. The file is already in place, so a failure here is only a
  // warning.
  if (::fsync(folder.get()) != 0) {
    warnings->push_back("the folder of " + absolute + " could not be synced (" +
                        std::strerror(errno) + ")");
  }
  return true;
}

}  // namespace vellum::cli::host

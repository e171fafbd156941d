/*
 * Keeps a registry tree in step with text files: one file for each root in the engine's own
 * folder, or the three files of a Wine prefix. The constructor loads them and then sets a listener
 * that writes a root back whenever it changes. A change runs between BeginChange, which takes the
 * locks and rereads files that others wrote, and EndChange, which reports a refused write and lets
 * the locks go. EndChange must follow a BeginChange that gave kOk, and no other. Where locks nest,
 * the order is change_mutex_, persist_mutex_, refresh_mutex_.
 */
#include "platform/posix/posix_registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/posix/posix_error.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/registry_file_read.h"

namespace vellum::platform::posix {

namespace {

constexpr const char* kRootNames[kRegRootCount] = {
    "HKEY_CLASSES_ROOT",     "HKEY_CURRENT_USER",   "HKEY_LOCAL_MACHINE",
    "HKEY_USERS",            "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG",
    "HKEY_DYN_DATA"};

// Creates `folder` and its parents.
Error MakeFolders(const std::string& folder) {
  // Starts at 1 so that a leading slash does not yield an empty part: "/a/b" makes "/a", then
  // "/a/b". A folder that is already there is no error.
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at == folder.size() || folder[at] == '/') {
      const std::string part = folder.substr(0, at);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
        return PosixError(errno, &part);
      }
    }
  }
  return kOk;
}

// Keeps a root file that is to be replaced under a name of its own as well:
// "<file>.damaged-N", the first N not taken (never over another file). A
// second link to the file, so that the file stays where it is until its new
// text replaces it; renamed where the file system makes no links.
Error KeepAside(const std::string& path) {
  for (int n = 1; n <= 1000; ++n) {
    const std::string kept = path + ".damaged-" + std::to_string(n);
    // link fails with EEXIST instead of replacing, so finding a free name and taking it are one
    // step, even with another process doing the same.
    if (::link(path.c_str(), kept.c_str()) == 0) return kOk;
    if (errno == EEXIST) continue;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return PosixError(errno, &path);
    const Error error = MoveFile(path, kept, MoveMode::kLegacy);
    if (error != kAlreadyExists) return error;
  }
  return kAlreadyExists;
}

}  // namespace

std::string PosixRegistry::FolderFromEnvironment() {
  // The first variable that is set and not empty decides. Without any of them the result is empty,
  // and the registry then lives in memory alone.
  if (const char* folder = std::getenv("VELLUM_REGISTRY"); folder && *folder) {
    return folder;
  }
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) {
    return std::string(state) + "/vellum/registry";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::string(home) + "/.local/state/vellum/registry";
  }
  return "";
}

const char* WinePrefixFromEnvironment() {
  const char* prefix = std::getenv("VELLUM_WINE_PREFIX");
  // A variable set to nothing counts as not set, so callers need to test for null only.
  return prefix != nullptr && *prefix ? prefix : nullptr;
}

namespace {

RegistryTreeOptions OptionsFor(bool wine_prefix) {
  RegistryTreeOptions options;
  if (wine_prefix) options.form = RegistryTextForm::kWine;
  return options;
}

constexpr char kTemporarySuffix[] = ".vellum-tmp";
constexpr char kOwnTemporarySuffix[] = ".tmp";

// Holds the exclusive lock of a store's folder that every engine process
// takes around a change; -1 and errno when it cannot be had (`wait` false:
// when another holds it).
int LockFolder(const std::string& folder, bool wait) {
  // The folder itself is locked, so no lock file is needed. The lock belongs to this open
  // descriptor and goes when it is closed, also when the process dies.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    // close may change errno, which the caller reads to tell why the lock was refused.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

PosixRegistry::PosixRegistry()
    : PosixRegistry(WinePrefixFromEnvironment() ? std::string(WinePrefixFromEnvironment())
                                                : FolderFromEnvironment(),
                    WinePrefixFromEnvironment() != nullptr) {}

PosixRegistry::PosixRegistry(std::string folder, bool wine_prefix)
    : RegistryTree(OptionsFor(wine_prefix)), folder_(std::move(folder)),
      wine_prefix_(wine_prefix) {
  // No files are read and no listener is set: changes stay in memory, and BeginChange and
  // EndChange have nothing to lock.
  if (folder_.empty()) return;
  if (wine_prefix_) {
    const auto file = [](RegKey root, const char* subkey, std::string path) {
      PrefixFile prefix_file;
      prefix_file.root = root;
      prefix_file.subkey = subkey;
      prefix_file.path = std::move(path);
      return prefix_file;
    };
    files_ = {file(kLocalMachine, "", folder_ + "/system.reg"),
              file(kCurrentUser, "", folder_ + "/user.reg"),
              file(kUsers, ".Default", folder_ + "/userdef.reg")};
    // Does not wait: when another process holds the lock, a temporary may be its write under way,
    // so the leftovers stay for a later change to remove.
    if (const int fd = LockFolder(folder_, false); fd >= 0) {
      RemoveLeftovers();
      ::close(fd);
    }
    for (PrefixFile& file : files_) LoadPrefixFile(&file);
    OpenClasses();
    // Set after the files are loaded, so that from here on a change to a root is written to its
    // file.
    SetChangeListener([this](RegKey root) { PersistPrefix(root); });
    return;
  }
  if (const int fd = LockFolder(folder_, false); fd >= 0) {
    RemoveLeftovers();
    ::close(fd);
  }
  LoadAll();
  SetChangeListener([this](RegKey root) { Persist(root); });
}

PosixRegistry::~PosixRegistry() {
  // Taken off first: the listener uses members of this object, which are gone before the base
  // class that holds the listener is destroyed.
  SetChangeListener(nullptr);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

RegKey PosixRegistry::Map(RegKey key) const {
  // In a prefix HKEY_CLASSES_ROOT has no file of its own: it stands for Software\Classes of
  // HKEY_LOCAL_MACHINE, through the key that OpenClasses holds open.
  if (!wine_prefix_ || key != kClassesRoot) return key;
  return classes_ != 0 ? classes_ : RegKey{0x7ffffffc};  // no such key: 6
}

void PosixRegistry::OpenClasses() {
  if (classes_ != 0) CloseKey(classes_);
  classes_ = 0;
  RegKey key = 0;
  if (OpenKey(kLocalMachine, "Software\\Classes", kKeyAllAccess, &key) == kOk) classes_ = key;
}

void PosixRegistry::SetServerCheck(ServerCheck check) {
  // Waits for a change under way, as BeginChange calls the check with this mutex held.
  std::lock_guard<std::mutex> guard(change_mutex_);
  server_check_ = std::move(check);
}

std::vector<std::string> PosixRegistry::Temporaries() const {
  std::vector<std::string> temporaries;
  if (wine_prefix_) {
    for (const PrefixFile& file : files_) temporaries.push_back(file.path + kTemporarySuffix);
  } else {
    for (size_t r = 0; r < kRegRootCount; ++r) {
      temporaries.push_back(RootFile(kClassesRoot + r) + kOwnTemporarySuffix);
    }
  }
  return temporaries;
}

void PosixRegistry::RemoveLeftovers() {
  // Callers hold the folder lock, so no other engine process is writing these files. Results are
  // ignored, since usually there is nothing to delete.
  for (const std::string& temporary : Temporaries()) DeleteFile(temporary);
}

void PosixRegistry::LoadPrefixFile(PrefixFile* file) {
  // Taken before the text is read: a write that falls in between leaves an older mark here, and
  // the next Refresh reads the file again.
  file->mark = MarkOf(file->path);
  // Keys of a file that hangs below a subkey sit one level deeper in the tree, so its text may go
  // one level less deep.
  RegistryFileRead read = ReadRegistryFile(
      file->path, RegistryTextForm::kWine, kRegistryMaxDepth - (file->subkey.empty() ? 0 : 1));
  file->unread = FileUnread();
  file->header = std::move(read.header);
  if (read.state == RegistryFileRead::State::kUnreadable) {
    file->unread.reason = std::move(read.reason);
    file->readable = false;  // never written over
    return;
  }
  file->unread.gaps = std::move(read.gaps);
  file->readable = file->unread.Whole();  // else never written over
  RegKey top = file->root;
  if (!file->subkey.empty()) {
    // Made without a change notice: the tree's own key for the file.
    if (OpenKey(file->root, file->subkey, kKeyAllAccess, &top) != kOk) {
      std::vector<RegistryTextKey> holder(1);
      holder[0].path = {file->subkey};
      LoadKeys(file->root, holder);
      if (OpenKey(file->root, file->subkey, kKeyAllAccess, &top) != kOk) return;
    }
  }
  if (LoadKeys(top, std::move(read.keys), std::move(read.text)) != kOk) {
    file->unread.reason = kTooLarge;
    file->readable = false;
  }
  // The root's own key is not ours to close; one opened for the subkey is.
  if (top != file->root) CloseKey(top);
}

Error PosixRegistry::BeginChange() {
  if (folder_.empty()) return kOk;
  // Held until EndChange when this succeeds, so changes of several threads follow one another.
  // Each failing path below must unlock it, since EndChange is not called then.
  change_mutex_.lock();
  if (wine_prefix_) {
    // Asked before the folder is locked; Replace asks again just before the new file takes its
    // place, as a server may start in the meantime.
    const WineServerState server =
        server_check_ ? server_check_(folder_) : FindWineServer(folder_);
    if (server != WineServerState::kIdle) {
      change_mutex_.unlock();
      return kRegistryHeldByServer;
    }
  } else if (Error error = MakeFolders(folder_)) {
    change_mutex_.unlock();
    return error;
  }
  // Waits for other engine processes. It comes after MakeFolders because the folder must be there
  // to be opened.
  lock_fd_ = LockFolder(folder_, true);
  if (lock_fd_ < 0) {
    const Error error = PosixError(errno, &folder_);
    change_mutex_.unlock();
    return error;
  }
  RemoveLeftovers();
  // Done under the folder lock, so the change builds on what other engine processes wrote last,
  // not on what this one loaded earlier.
  Refresh();
  bool readable = true;
  {
    // One file that was not read whole refuses the change, whichever root it is for. In the own
    // folder files_ is empty and this passes; there Persist keeps the damaged file aside instead.
    std::lock_guard<std::mutex> refreshing(refresh_mutex_);
    for (const PrefixFile& file : files_) readable = readable && file.readable;
  }
  if (!readable) {
    ::close(lock_fd_);
    lock_fd_ = -1;
    change_mutex_.unlock();
    return kRegistryTextInvalid;
  }
  std::lock_guard<std::mutex> guard(persist_mutex_);
  // Cleared so that EndChange reports the writes of this change, not a failure of an earlier one.
  last_error_ = kOk;
  return kOk;
}

Error PosixRegistry::EndChange(Error result) {
  if (folder_.empty()) return result;
  Error written = kOk;
  {
    std::lock_guard<std::mutex> guard(persist_mutex_);
    written = last_error_;
  }
  // A refused write left the tree ahead of its file: it is read again.
  if (written != kOk) Refresh();
  // Let go after the reread above, so that no other engine process changes the files while the
  // tree is brought back to them.
  if (lock_fd_ >= 0) ::close(lock_fd_);  // and so unlocked
  lock_fd_ = -1;
  change_mutex_.unlock();
  // The change's own error goes before the write's: a write error shows only where the change
  // itself gave kOk.
  return result == kOk ? written : result;
}

void PosixRegistry::Refresh() {
  if (folder_.empty()) return;
  std::lock_guard<std::mutex> guard(refresh_mutex_);
  if (!wine_prefix_) {
    for (size_t r = 0; r < kRegRootCount; ++r) {
      // Only roots whose file has another mark than at the last load are read again, which keeps a
      // refresh without changes cheap.
      if (!SameMark(own_marks_[r], MarkOf(RootFile(kClassesRoot + r)))) {
        LoadOwnRoot(kClassesRoot + r);
      }
    }
    return;
  }
  bool machine_reloaded = false;
  for (PrefixFile& file : files_) {
    if (SameMark(file.mark, MarkOf(file.path))) continue;
    LoadPrefixFile(&file);
    machine_reloaded |= file.root == kLocalMachine;
  }
  // classes_ was opened in the tree as it stood before HKEY_LOCAL_MACHINE was loaded again, so it
  // is opened anew.
  if (machine_reloaded) OpenClasses();
}

std::string PosixRegistry::UnreadableFile() {
  if (!wine_prefix_) return "";
  // Called before the guard is taken, since Refresh locks the same mutex and would wait for
  // itself.
  Refresh();
  std::lock_guard<std::mutex> guard(refresh_mutex_);
  for (const PrefixFile& file : files_) {
    // Files with mere gaps do not count here: they have no reason, and UnreadParts tells of them.
    if (!file.unread.reason.empty()) return file.path;
  }
  return "";
}

bool PosixRegistry::WineServerRuns(const std::string& folder) {
  return FindWineServer(folder) != WineServerState::kIdle;
}

Error PosixRegistry::Replace(const std::string& path, const std::string& temporary,
                             const TextSource& text, FileMark* mark) {
  // The mark from when the file was last read or written. It is the caller's claim of what the
  // file holds, and `ready` tests the file against it.
  const FileMark read = *mark;
  const auto ready = [&]() -> Error {
    if (MarkOf(path).link) return kAccessDenied;  // never replaced by a plain file
    // Refused already in this change: so is the rest of it.
    if (read.modified_ns == -2) return last_error_ != kOk ? last_error_ : kRegistryHeldByServer;
    if (wine_prefix_) {
      const WineServerState server =
          server_check_ ? server_check_(folder_) : FindWineServer(folder_);
      if (server != WineServerState::kIdle) return kRegistryHeldByServer;
    }
    // Another wrote the file since it was read: what we would write does
    // not hold what it wrote. Checked last, the nearest to the rename.
    if (!SameMark(MarkOf(path), read)) return kRegistryHeldByServer;
    return kOk;
  };
  // Held across the rename: a reader never takes our own new file for
  // another's change.
  std::lock_guard<std::mutex> refreshing(refresh_mutex_);
  // `ready` has the last word before the new file takes the old one's place; an error from it
  // leaves the old file standing.
  const Error error = ReplaceRegistryFile(path, temporary, text, ready);
  if (error == kOk) {
    *mark = MarkOf(path);
  } else {
    // The value -2 does two things: Refresh sees a mark unlike the file's and loads it again, and
    // a further Replace in the same change is refused at once, as the tree no longer matches the
    // file.
    mark->modified_ns = -2;  // read again
  }
  return error;
}

void PosixRegistry::PersistPrefix(RegKey root) {
  std::lock_guard<std::mutex> guard(persist_mutex_);
  for (PrefixFile& file : files_) {
    // A root without a file in the prefix matches nothing here: its change stays in memory and
    // last_error_ is left as it was.
    if (file.root != root) continue;
    if (!file.readable) {
      last_error_ = kRegistryTextInvalid;
      return;
    }
    RegKey top = root;
    if (!file.subkey.empty() && OpenKey(root, file.subkey, kKeyRead, &top) != kOk) {
      // HKEY_USERS\.Default itself was deleted: an empty file.
      top = 0;
    }
    // Written to the temporary in pieces as the tree writes them: the
    // text is never held whole.
    const auto text = [&](const TextSink& sink) -> Error {
      // The header read from the file is written back with the keys, so it outlives the rewrite.
      if (top != 0) return WriteKeyText(top, file.header, sink);
      return sink(RegistryTextWriter(file.header, RegistryTextForm::kWine).Finish());
    };
    const Error error = Replace(file.path, file.path + kTemporarySuffix, text, &file.mark);
    // Closed after Replace, because `text` reads through this key while the file is written.
    if (top != 0 && top != root) CloseKey(top);
    last_error_ = error;
    return;
  }
}

std::string PosixRegistry::RootFile(RegKey root) const {
  if (wine_prefix_) {
    for (const PrefixFile& file : files_) {
      if (file.root == root) return file.path;
    }
    return "";
  }
  // The roots are numbered in a row from kClassesRoot, in the order of kRootNames: kClassesRoot +
  // 2 gives "HKEY_LOCAL_MACHINE.reg". Any other key would index past the table.
  return folder_ + "/" + kRootNames[root - kClassesRoot] + ".reg";
}

Error PosixRegistry::LastPersistError() const {
  std::lock_guard<std::mutex> guard(persist_mutex_);
  return last_error_;
}

void PosixRegistry::LoadAll() {
  for (size_t r = 0; r < kRegRootCount; ++r) LoadOwnRoot(kClassesRoot + r);
}

void PosixRegistry::LoadOwnRoot(RegKey root) {
  // Before the read, as in LoadPrefixFile, so that a write in between is noticed at the next
  // Refresh.
  own_marks_[root - kClassesRoot] = MarkOf(RootFile(root));
  RegistryFileRead read =
      ReadRegistryFile(RootFile(root), RegistryTextForm::kBytes, kRegistryMaxDepth);
  FileUnread& unread = root_unread_[root - kClassesRoot];
  unread = FileUnread();
  if (read.state == RegistryFileRead::State::kUnreadable) {
    unread.reason = std::move(read.reason);
    LoadKeys(root, {});  // nothing of it is read: an empty root
    return;
  }
  unread.gaps = std::move(read.gaps);
  if (read.state != RegistryFileRead::State::kRead) {
    LoadKeys(root, {});  // no file (or gone since it was read): an empty root
    return;
  }
  if (LoadKeys(root, std::move(read.keys), std::move(read.text)) != kOk) {
    // With a reason set the file does not count as whole, so Persist keeps it aside before writing
    // over it.
    unread.reason = kTooLarge;
  }
}

uint64_t PosixRegistry::UnreadParts(std::vector<std::string>* kept) {
  kept->clear();
  uint64_t count = 0;
  const auto add = [&](const std::string& path, const FileUnread& unread) {
    if (!unread.reason.empty()) {
      ++count;
      if (kept->size() < kRegistryGapLinesKept) kept->push_back(path);
      return;
    }
    // The count takes in every gap, while `kept` stops at kRegistryGapLinesKept entries, so the
    // count can be larger than the list.
    count += unread.gaps.count;
    for (uint64_t line : unread.gaps.lines) {
      if (kept->size() < kRegistryGapLinesKept) {
        kept->push_back(path + ":" + std::to_string(line));
      }
    }
  };
  std::lock_guard<std::mutex> guard(refresh_mutex_);
  if (wine_prefix_) {
    for (const PrefixFile& file : files_) add(file.path, file.unread);
  } else {
    for (size_t r = 0; r < kRegRootCount; ++r) add(RootFile(kClassesRoot + r), root_unread_[r]);
  }
  return count;
}

void PosixRegistry::Persist(RegKey root) {
  std::lock_guard<std::mutex> guard(persist_mutex_);
  const std::string path = RootFile(root);
  Error error = MakeFolders(folder_);
  // A file that was not read whole is kept, never written over.
  if (error == kOk) {
    // Released at the end of this block, before Replace, which locks the same mutex itself.
    std::lock_guard<std::mutex> refreshing(refresh_mutex_);
    FileUnread& unread = root_unread_[root - kClassesRoot];
    if (!unread.Whole()) {
      error = KeepAside(path);
      if (error == kFileNotFound || error == kPathNotFound) error = kOk;  // gone since
      if (error == kOk) {
        // The old text now has a name of its own, so later writes need not keep it again.
        unread = FileUnread();
        // Taken anew because KeepAside may have moved the file away; against the old mark Replace
        // would take that for another's write and refuse.
        own_marks_[root - kClassesRoot] = MarkOf(path);
      }
    }
  }
  if (error == kOk) {
    const auto text = [&](const TextSink& sink) { return WriteRoot(root, sink); };
    error = Replace(path, path + kOwnTemporarySuffix, text, &own_marks_[root - kClassesRoot]);
  }
  last_error_ = error;
}

}  // namespace vellum::platform::posix

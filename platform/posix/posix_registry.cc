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

namespace vellum::platform::posix {

namespace {

constexpr const char* kRootNames[kRegRootCount] = {
    "HKEY_CLASSES_ROOT",     "HKEY_CURRENT_USER",   "HKEY_LOCAL_MACHINE",
    "HKEY_USERS",            "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG",
    "HKEY_DYN_DATA"};

// Creates `folder` and its parents.
Error MakeFolders(const std::string& folder) {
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

bool ReadWhole(const std::string& path, std::string* text) {
  std::unique_ptr<ReadableFile> file;
  if (OpenForReading(path, &file) != kOk) return false;
  char buffer[65536];
  for (;;) {
    size_t got = 0;
    if (file->Read(buffer, sizeof buffer, &got) != kOk) return false;
    if (got == 0) return true;
    text->append(buffer, got);
  }
}

}  // namespace

std::string PosixRegistry::FolderFromEnvironment() {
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
  return prefix != nullptr && *prefix ? prefix : nullptr;
}

namespace {

RegistryTreeOptions OptionsFor(bool wine_prefix) {
  RegistryTreeOptions options;
  if (wine_prefix) options.form = RegistryTextForm::kWine;
  return options;
}

constexpr char kTemporarySuffix[] = ".vellum-tmp";

}  // namespace

PosixRegistry::PosixRegistry()
    : PosixRegistry(WinePrefixFromEnvironment() ? std::string(WinePrefixFromEnvironment())
                                                : FolderFromEnvironment(),
                    WinePrefixFromEnvironment() != nullptr) {}

PosixRegistry::PosixRegistry(std::string folder, bool wine_prefix)
    : RegistryTree(OptionsFor(wine_prefix)), folder_(std::move(folder)),
      wine_prefix_(wine_prefix) {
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
    for (PrefixFile& file : files_) LoadPrefixFile(&file);
    OpenClasses();
    SetChangeListener([this](RegKey root) { PersistPrefix(root); });
    return;
  }
  LoadAll();
  SetChangeListener([this](RegKey root) { Persist(root); });
}

PosixRegistry::~PosixRegistry() {
  SetChangeListener(nullptr);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

RegKey PosixRegistry::Map(RegKey key) const {
  if (!wine_prefix_ || key != kClassesRoot) return key;
  return classes_ != 0 ? classes_ : RegKey{0x7ffffffc};  // no such key: 6
}

void PosixRegistry::OpenClasses() {
  if (classes_ != 0) CloseKey(classes_);
  classes_ = 0;
  RegKey key = 0;
  if (OpenKey(kLocalMachine, "Software\\Classes", kKeyAllAccess, &key) == kOk) classes_ = key;
}

void PosixRegistry::Stamp(PrefixFile* file) {
  struct stat status {};
  if (::stat(file->path.c_str(), &status) != 0) {
    file->modified_ns = -1;
    return;
  }
  file->device = status.st_dev;
  file->inode = status.st_ino;
  file->size = static_cast<uint64_t>(status.st_size);
  file->modified_ns = int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
}

bool PosixRegistry::SameStamp(const PrefixFile& file) {
  PrefixFile now = file;
  Stamp(&now);
  return now.modified_ns == file.modified_ns && now.device == file.device &&
         now.inode == file.inode && now.size == file.size;
}

void PosixRegistry::LoadPrefixFile(PrefixFile* file) {
  Stamp(file);
  std::string text;
  std::vector<RegistryTextKey> keys;
  file->readable = true;
  if (file->modified_ns >= 0) {
    if (!ReadWhole(file->path, &text) ||
        ParseRegistryText(text, RegistryTextForm::kWine, &keys, &file->header) != kOk) {
      file->readable = false;  // never written over
      return;
    }
  }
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
  LoadKeys(top, keys);
  if (top != file->root) CloseKey(top);
}

Error PosixRegistry::BeginChange() {
  if (!wine_prefix_) return kOk;
  change_mutex_.lock();
  if (WineServerRuns(folder_)) {
    change_mutex_.unlock();
    return kRegistryHeldByServer;
  }
  if (lock_fd_ < 0) lock_fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock_fd_ < 0 || ::flock(lock_fd_, LOCK_EX) != 0) {
    const Error error = PosixError(errno, &folder_);
    change_mutex_.unlock();
    return error;
  }
  Refresh();
  std::lock_guard<std::mutex> refreshing(refresh_mutex_);
  for (const PrefixFile& file : files_) {
    if (!file.readable) {
      ::flock(lock_fd_, LOCK_UN);
      change_mutex_.unlock();
      return kRegistryTextInvalid;
    }
  }
  std::lock_guard<std::mutex> guard(persist_mutex_);
  last_error_ = kOk;
  return kOk;
}

Error PosixRegistry::EndChange(Error result) {
  if (!wine_prefix_) return result;
  Error written = kOk;
  {
    std::lock_guard<std::mutex> guard(persist_mutex_);
    written = last_error_;
  }
  ::flock(lock_fd_, LOCK_UN);
  change_mutex_.unlock();
  return result == kOk ? written : result;
}

void PosixRegistry::Refresh() {
  if (!wine_prefix_) return;
  std::lock_guard<std::mutex> guard(refresh_mutex_);
  bool machine_reloaded = false;
  for (PrefixFile& file : files_) {
    if (SameStamp(file)) continue;
    LoadPrefixFile(&file);
    machine_reloaded |= file.root == kLocalMachine;
  }
  if (machine_reloaded) OpenClasses();
}

std::string PosixRegistry::UnreadableFile() {
  if (!wine_prefix_) return "";
  Refresh();
  std::lock_guard<std::mutex> guard(refresh_mutex_);
  for (const PrefixFile& file : files_) {
    if (!file.readable) return file.path;
  }
  return "";
}

bool WineServerFolderName(const std::string& folder, std::string* name) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  char text[64];
  std::snprintf(text, sizeof text, "server-%llx-%llx",
                static_cast<unsigned long long>(status.st_dev),
                static_cast<unsigned long long>(status.st_ino));
  *name = text;
  return true;
}

bool PosixRegistry::WineServerRuns(const std::string& folder) {
  std::string name;
  if (!WineServerFolderName(folder, &name)) return false;
  // The server's folder lies in a folder of /tmp whose name varies
  // (/tmp/.wine-UID/, /tmp/wine-XXXXXX/): every such folder is looked at.
  std::vector<std::string> candidates;
  candidates.push_back("/tmp/.wine-" + std::to_string(::getuid()) + "/" + name + "/lock");
  if (DIR* tmp = ::opendir("/tmp")) {
    while (const dirent* entry = ::readdir(tmp)) {
      const std::string entry_name = entry->d_name;
      if (entry_name.rfind("wine-", 0) == 0 || entry_name.rfind(".wine-", 0) == 0) {
        candidates.push_back("/tmp/" + entry_name + "/" + name + "/lock");
      }
    }
    ::closedir(tmp);
  }
  for (const std::string& path : candidates) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK;
    ::close(fd);
    if (held) return true;
  }
  return false;
}

void PosixRegistry::PersistPrefix(RegKey root) {
  std::lock_guard<std::mutex> guard(persist_mutex_);
  for (PrefixFile& file : files_) {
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
    std::string text;
    Error error = kOk;
    if (top != 0) {
      error = SaveKeyText(top, file.header, &text);
      if (top != root) CloseKey(top);
    } else {
      RegistryTextWriter writer(file.header, RegistryTextForm::kWine);
      text = writer.Finish();
    }
    const std::string temporary = file.path + kTemporarySuffix;
    std::unique_ptr<WritableFile> out;
    // Created new as every temporary: whatever holds its name, a link
    // too, is deleted unopened, and the creation refuses a name taken again.
    if (error == kOk) {
      DeleteFile(temporary);
      error = OpenForWriting(temporary, WriteMode::kCreateNew, &out);
    }
    if (error == kOk) error = out->Append(text.data(), text.size());
    if (error == kOk) error = out->Sync();
    if (error == kOk) error = out->Close();
    if (error == kOk) error = MoveFile(temporary, file.path, MoveMode::kReplace);
    if (error == kOk) error = SyncFolder(folder_);
    if (error != kOk) DeleteFile(temporary);
    {
      std::lock_guard<std::mutex> refreshing(refresh_mutex_);
      Stamp(&file);
    }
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
  return folder_ + "/" + kRootNames[root - kClassesRoot] + ".reg";
}

Error PosixRegistry::LastPersistError() const {
  std::lock_guard<std::mutex> guard(persist_mutex_);
  return last_error_;
}

void PosixRegistry::LoadAll() {
  for (size_t r = 0; r < kRegRootCount; ++r) {
    const RegKey root = kClassesRoot + r;
    std::string text;
    if (!ReadWhole(RootFile(root), &text)) continue;
    // Only a text that cannot be parsed is set aside; a root too large to
    // load (8) stays where it is.
    if (LoadRoot(root, text) == kRegistryTextInvalid) {
      MoveFile(RootFile(root), RootFile(root) + ".corrupt", MoveMode::kReplace);
    }
  }
}

void PosixRegistry::Persist(RegKey root) {
  std::lock_guard<std::mutex> guard(persist_mutex_);
  const std::string text = SaveRoot(root);
  const std::string path = RootFile(root);
  const std::string temporary = path + ".tmp";
  Error error = MakeFolders(folder_);
  std::unique_ptr<WritableFile> file;
  // The temporary is created new as CreateTemporaryFile (atomic_file.h)
  // creates every temporary: whatever holds its name, a link too, is
  // deleted unopened, and the creation refuses a name taken again.
  if (error == kOk) {
    DeleteFile(temporary);
    error = OpenForWriting(temporary, WriteMode::kCreateNew, &file);
  }
  if (error == kOk) error = file->Append(text.data(), text.size());
  if (error == kOk) error = file->Sync();
  if (error == kOk) error = file->Close();
  if (error == kOk) error = MoveFile(temporary, path, MoveMode::kReplace);
  if (error == kOk) error = SyncFolder(folder_);
  if (error != kOk) DeleteFile(temporary);
  last_error_ = error;
}

}  // namespace vellum::platform::posix

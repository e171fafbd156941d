#include "platform/posix/posix_registry.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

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

PosixRegistry::PosixRegistry() : PosixRegistry(FolderFromEnvironment()) {}

PosixRegistry::PosixRegistry(std::string folder) : folder_(std::move(folder)) {
  if (folder_.empty()) return;
  LoadAll();
  SetChangeListener([this](RegKey root) { Persist(root); });
}

std::string PosixRegistry::RootFile(RegKey root) const {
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

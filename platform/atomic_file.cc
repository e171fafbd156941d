#include "platform/atomic_file.h"

#include <memory>

namespace vellum::platform {

namespace {

// The folder part of `path`: "" when it names no folder (the platform takes
// that as the current one), the separator itself for a file of the root.
std::string FolderOf(const std::string& path) {
  const size_t separator = path.find_last_of(PathSeparator());
  if (separator == std::string::npos) return "";
  if (separator == 0) return std::string(1, PathSeparator());
  return path.substr(0, separator);
}

// Writes, syncs and closes the temporary; the first error, or 0.
Error WriteTemporary(Platform& platform, const std::string& temporary,
                     std::string_view bytes) {
  std::unique_ptr<WritableFile> file;
  if (Error error = CreateTemporaryFile(platform, temporary, &file)) return error;
  if (!file) return kInvalidHandle;
  if (!bytes.empty()) {
    if (Error error = file->Append(bytes.data(), bytes.size())) return error;
  }
  if (Error error = file->Sync()) return error;
  return file->Close();
}

}  // namespace

Error CreateTemporaryFile(Platform& platform, const std::string& path,
                          std::unique_ptr<WritableFile>* file) {
  // Deleting a link deletes the link itself; a missing name is no failure,
  // and any other is left to the creation, which then finds the name taken.
  platform.DeleteFile(path);
  return platform.OpenForWriting(path, WriteMode::kCreateNew, file);
}

Error WriteFileAtomically(Platform& platform, const std::string& path,
                          std::string_view bytes) {
  return WriteFileAtomically(platform, path, bytes, path + kAtomicFileSuffix);
}

Error WriteFileAtomically(Platform& platform, const std::string& path,
                          std::string_view bytes, const std::string& temporary) {
  Error error = WriteTemporary(platform, temporary, bytes);
  if (error == kOk) error = platform.MoveFile(temporary, path, MoveMode::kReplace);
  if (error != kOk) {
    // The file object is closed by now (a file still open cannot be deleted
    // on every system). A temporary that was never created makes this fail
    // harmlessly.
    platform.DeleteFile(temporary);
    return error;
  }
  return platform.SyncFolder(FolderOf(path));
}

}  // namespace vellum::platform

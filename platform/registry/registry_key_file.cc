#include "platform/registry/registry_key_file.h"

#include <memory>

namespace vellum::platform {

namespace {

constexpr uint64_t kMaxSavedKeyBytes = uint64_t{256} << 20;

}  // namespace

Error SaveTreeKeyToFile(Platform& files, RegistryTree& tree, RegKey key,
                        const std::string& path) {
  std::string text;
  if (Error error = tree.SaveKey(key, &text)) return error;
  std::unique_ptr<WritableFile> file;
  if (Error error = files.OpenForWriting(path, WriteMode::kCreateNew, &file)) {
    return error;
  }
  if (Error error = file->Append(text.data(), text.size())) return error;
  if (Error error = file->Sync()) return error;
  return file->Close();
}

Error RestoreTreeKeyFromFile(Platform& files, RegistryTree& tree, RegKey key,
                             const std::string& path) {
  std::unique_ptr<ReadableFile> file;
  if (Error error = files.OpenForReading(path, &file)) return error;
  std::string text;
  char buffer[16384];
  for (;;) {
    size_t got = 0;
    if (Error error = file->Read(buffer, sizeof buffer, &got)) return error;
    if (got == 0) break;
    if (text.size() + got > kMaxSavedKeyBytes) return kNotEnoughMemory;
    text.append(buffer, got);
  }
  return tree.RestoreKey(key, text);
}

}  // namespace vellum::platform

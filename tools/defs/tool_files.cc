/*
 * Moves a file's full contents between the platform's file interface and memory, and turns each
 * platform status into a plain true or false.
 */
#include "tools/defs/tool_files.h"

#include <memory>

namespace vellum::defs {

bool ReadWholeFile(platform::Platform& platform, const std::string& path,
                   std::string* bytes) {
  std::unique_ptr<platform::ReadableFile> file;
  if (platform.OpenForReading(path, &file) != platform::kOk || !file) return false;
  bytes->clear();
  char buffer[4096];
  for (;;) {
    size_t got = 0;
    // A failure here leaves the chunks read so far in `*bytes`, so callers use it only on true.
    if (file->Read(buffer, sizeof buffer, &got) != platform::kOk) return false;
    if (got == 0) return true;
    bytes->append(buffer, got);
  }
}

bool WriteWholeFile(platform::Platform& platform, const std::string& path,
                    std::string_view bytes) {
  std::unique_ptr<platform::WritableFile> file;
  if (platform.OpenForWriting(path, platform::WriteMode::kTruncate, &file) !=
          platform::kOk ||
      !file) {
    return false;
  }
  const bool appended = file->Append(bytes.data(), bytes.size()) == platform::kOk;
  // Close comes first in the condition so that it runs even after a failed append.
  return file->Close() == platform::kOk && appended;
}

}  // namespace vellum::defs

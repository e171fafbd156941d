// Fuzz target: a release repository index as a download may bring it, read
// by the strict reader. What it accepts must hold together (one full file
// first, of the release's version; bounded counts; plain names) and must
// read back the same after it is written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/release/release_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellum::release;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ReleaseIndex index;
  std::string error;
  if (!ParseReleaseIndex(text, &index, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (index.files.empty() || index.files.size() > kMaxIndexFiles) std::abort();
  if (index.files[0].delta || index.Full() != &index.files[0]) std::abort();
  if (index.files[0].to != index.version) std::abort();
  if (index.revoked.size() > kMaxRevokedKeys || index.expires <= index.published)
    std::abort();
  for (const IndexFile& file : index.files) {
    if (!IsRepositoryName(file.name) || file.length > kMaxFileLength) std::abort();
    if (file.delta && !IsNewerVersion(file.to, file.from)) std::abort();
  }
  const std::string written = FormatReleaseIndex(index);
  ReleaseIndex again;
  if (!ParseReleaseIndex(written, &again, &error)) std::abort();
  if (FormatReleaseIndex(again) != written) std::abort();
  return 0;
}

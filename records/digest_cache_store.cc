#include "records/digest_cache_store.h"

#include <algorithm>
#include <random>
#include <vector>

#include "platform/atomic_file.h"
#include "records/digest_cache_file.h"

namespace vellum {

namespace {

// Reads the whole file, at most `limit` bytes; false when it cannot be read.
// *too_long is set when it holds more.
bool ReadBounded(platform::Platform& platform, const std::string& path, uint64_t limit,
                 std::string* bytes, bool* too_long, platform::Error* error) {
  *too_long = false;
  std::unique_ptr<platform::ReadableFile> file;
  *error = platform.OpenForReading(path, &file);
  if (*error != platform::kOk || !file) return false;
  uint64_t size = 0;
  if (platform.FileSize(path, &size) == platform::kOk) {
    bytes->reserve(static_cast<size_t>(std::min(size, limit)));
  }
  std::vector<char> chunk(65536);
  for (;;) {
    size_t got = 0;
    *error = file->Read(chunk.data(), chunk.size(), &got);
    if (*error != platform::kOk) return false;
    if (got == 0) return true;
    got = std::min(got, chunk.size());
    if (bytes->size() + got > limit) {
      *too_long = true;
      return true;
    }
    bytes->append(chunk.data(), got);
  }
}

}  // namespace

DigestCacheStore::DigestCacheStore(platform::Platform& platform, std::string path, size_t limit)
    : platform_(platform), path_(std::move(path)), table_(limit) {}

DigestCache& DigestCacheStore::Use() {
  table_.SetClock(platform_.Now());
  if (!loaded_.load()) {
    std::lock_guard<std::mutex> guard(load_mutex_);
    if (!loaded_.load()) {
      Load();
      loaded_.store(true);
    }
  }
  return table_;
}

void DigestCacheStore::Load() {
  std::string bytes;
  bool too_long = false;
  platform::Error error = platform::kOk;
  if (!ReadBounded(platform_, path_, kDigestCacheMaxFileSize, &bytes, &too_long, &error)) {
    load_.store(error == platform::kFileNotFound || error == platform::kPathNotFound
                    ? DigestCacheLoad::kMissing
                    : DigestCacheLoad::kUnreadable);
    table_.Replace({});
    return;
  }
  std::vector<DigestCacheEntry> entries;
  if (too_long || ParseDigestCache(bytes, &entries) != DigestCacheParse::kSound) {
    // Kept for whoever wants to look at it; the next save writes a new file.
    platform_.MoveFile(path_, path_ + kDigestCacheSetAsideSuffix, platform::MoveMode::kReplace);
    load_.store(DigestCacheLoad::kSetAside);
    table_.Replace({});
    return;
  }
  bytes.clear();
  bytes.shrink_to_fit();
  table_.Replace(entries);
  load_.store(DigestCacheLoad::kRead);
}

std::string DigestCacheStore::FreshTemporaryName() {
  // Unique to this process and this save: two engines sharing the data
  // folder never write into the same temporary.
  std::random_device device;
  const uint64_t token = (static_cast<uint64_t>(device()) << 32) ^ device() ^
                         static_cast<uint64_t>(platform_.TickCount()) ^
                         (reinterpret_cast<uintptr_t>(this) << 16) ^ (++saves_ << 48);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (int shift = 60; shift >= 0; shift -= 4) hex.push_back(kDigits[(token >> shift) & 0xf]);
  return path_ + "." + hex + platform::kAtomicFileSuffix;
}

platform::Error DigestCacheStore::SaveIfChanged() {
  if (!loaded_.load()) return platform::kOk;
  std::lock_guard<std::mutex> guard(save_mutex_);
  if (!table_.Changed()) return platform::kOk;
  std::string bytes;
  std::string temporary;
  try {
    bytes = SerializeDigestCache(table_.TakeForSaving());
    temporary = FreshTemporaryName();
  } catch (...) {  // out of memory, or no source of random numbers
    table_.MarkChanged();
    return platform::kNotEnoughMemory;
  }
  const platform::Error error =
      platform::WriteFileAtomically(platform_, path_, bytes, temporary);
  if (error != platform::kOk) table_.MarkChanged();
  return error;
}

platform::Error DigestCacheStore::Clear() {
  std::lock_guard<std::mutex> guard(save_mutex_);
  {
    std::lock_guard<std::mutex> load(load_mutex_);
    table_.Replace({});
    loaded_.store(true);
    load_.store(DigestCacheLoad::kMissing);
  }
  const platform::Error error = platform_.DeleteFile(path_);
  return error == platform::kFileNotFound || error == platform::kPathNotFound ? platform::kOk
                                                                               : error;
}

}  // namespace vellum

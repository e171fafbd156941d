#include "records/digest_cache_store.h"

#include <algorithm>
#include <random>
#include <vector>

#include "platform/atomic_file.h"
#include "records/digest_cache_file.h"

namespace vellum {

namespace {

constexpr size_t kReadChunk = 1 << 16;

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
  std::unique_ptr<platform::ReadableFile> file;
  const platform::Error opened = platform_.OpenForReading(path_, &file);
  if (opened != platform::kOk || !file) {
    load_.store(opened == platform::kFileNotFound || opened == platform::kPathNotFound
                    ? DigestCacheLoad::kMissing
                    : DigestCacheLoad::kUnreadable);
    table_.Replace({});
    return;
  }
  // The entries go into the table as they are read, and out again unless
  // the whole file turns out sound: the file is never held whole.
  DigestCacheReader reader({[&](uint64_t count) { table_.BeginLoad(count); },
                            [&](const DigestCacheEntry& entry) { table_.AddLoaded(entry); }});
  std::vector<char> chunk(kReadChunk);
  uint64_t total = 0;
  bool fed = true;
  platform::Error error = platform::kOk;
  for (;;) {
    size_t got = 0;
    error = file->Read(chunk.data(), chunk.size(), &got);
    if (error != platform::kOk || got == 0) break;
    got = std::min(got, chunk.size());
    total += got;
    // Past the largest sound file the rest is not read.
    if (total > kDigestCacheMaxFileSize || !(fed = reader.Feed({chunk.data(), got}))) {
      fed = false;
      break;
    }
  }
  file.reset();
  if (error != platform::kOk) {
    table_.EndLoad(false);
    load_.store(DigestCacheLoad::kUnreadable);
    return;
  }
  const bool sound = fed && reader.Finish() == DigestCacheParse::kSound;
  table_.EndLoad(sound);
  if (!sound) {
    // Kept for whoever wants to look at it; the next save writes a new file.
    platform_.MoveFile(path_, path_ + kDigestCacheSetAsideSuffix, platform::MoveMode::kReplace);
    load_.store(DigestCacheLoad::kSetAside);
    return;
  }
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

}  // namespace vellum

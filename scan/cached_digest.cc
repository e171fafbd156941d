#include "scan/cached_digest.h"

#include "cipher/file_digest.h"
#include "cipher/md5.h"
#include "records/digest_cache.h"

namespace vellum {

namespace {

// DigestOpenFile, counting what it read.
std::string Counted(platform::ReadableFile& file, std::atomic<uint64_t>* bytes_read,
                    uint64_t* hashed) {
  std::string text = DigestOpenFile(file, hashed);
  if (bytes_read != nullptr) bytes_read->fetch_add(*hashed, std::memory_order_relaxed);
  return text;
}

}  // namespace

std::string DigestThroughCache(platform::ReadableFile& file, DigestCache* cache,
                               std::atomic<uint64_t>* bytes_read) {
  uint64_t hashed = 0;
  if (cache == nullptr) return Counted(file, bytes_read, &hashed);
  platform::FileStamp before;
  if (!file.StampFollowsContent() || file.Stamp(&before) != platform::kOk) {
    return Counted(file, bytes_read, &hashed);
  }
  if (std::optional<DigestBytes> known = cache->Find(before)) return DigestText(*known);
  std::string text = Counted(file, bytes_read, &hashed);
  platform::FileStamp after;
  DigestBytes digest{};
  if (hashed == before.size && cache->Settled(before) && file.Stamp(&after) == platform::kOk &&
      after == before && file.StampFollowsContent() && DigestBytesOf(text, &digest)) {
    cache->Store(before, digest);
  }
  return text;
}

std::optional<std::string> KnownDigest(DigestCache& cache, const platform::FileStamp& stamp) {
  if (std::optional<DigestBytes> known = cache.Find(stamp)) return DigestText(*known);
  return std::nullopt;
}

}  // namespace vellum

#include "scan/cached_digest.h"

#include "cipher/file_digest.h"
#include "cipher/md5.h"
#include "records/digest_cache.h"

namespace vellum {

std::string DigestThroughCache(platform::ReadableFile& file, DigestCache* cache) {
  if (cache == nullptr) return DigestOpenFile(file, nullptr);
  platform::FileStamp before;
  if (!file.StampFollowsContent() || file.Stamp(&before) != platform::kOk) {
    return DigestOpenFile(file, nullptr);
  }
  if (std::optional<DigestBytes> known = cache->Find(before)) return DigestText(*known);
  uint64_t hashed = 0;
  std::string text = DigestOpenFile(file, &hashed);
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

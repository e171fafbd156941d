/*
 * Gives a file's digests from the cache when its stamp is known, and otherwise reads the file and
 * offers the result to the cache. The two functions that take an open file keep one order: stamp,
 * lookup, read, then Keepable, which takes the stamp again before anything is stored. The two that
 * take a stamp only look it up; they neither read nor store.
 */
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
  // Relaxed order is enough for a plain sum that several threads may add to; no other data is
  // published through it.
  if (bytes_read != nullptr) bytes_read->fetch_add(*hashed, std::memory_order_relaxed);
  return text;
}

}  // namespace

namespace {

// True when a read of `hashed` bytes of `file`, whose stamp was `before`,
// may be kept for that stamp: all of it was read, it settled before, and
// its stamp neither moved nor stopped following its content.
bool Keepable(platform::ReadableFile& file, DigestCache& cache,
              const platform::FileStamp& before, uint64_t hashed) {
  platform::FileStamp after;
  // The size test comes first and costs no call on the file: 60 bytes hashed of a stamp that says
  // 100 is refused at once.
  return hashed == before.size && cache.Settled(before) && file.Stamp(&after) == platform::kOk &&
         after == before && file.StampFollowsContent();
}

}  // namespace

std::string DigestThroughCache(platform::ReadableFile& file, DigestCache* cache,
                               std::atomic<uint64_t>* bytes_read) {
  uint64_t hashed = 0;
  if (cache == nullptr) return Counted(file, bytes_read, &hashed);
  platform::FileStamp before;
  // Asked before the lookup, so an entry is not used for a file whose stamp may lag behind its
  // content.
  if (!file.StampFollowsContent() || file.Stamp(&before) != platform::kOk) {
    return Counted(file, bytes_read, &hashed);
  }
  if (std::optional<DigestBytes> known = cache->Find(before)) return DigestText(*known);
  std::string text = Counted(file, bytes_read, &hashed);
  DigestBytes digest{};
  // A text that does not convert to digest bytes is still returned to the caller, but not stored.
  if (Keepable(file, *cache, before, hashed) && DigestBytesOf(text, &digest)) {
    cache->Store(before, digest);
  }
  return text;
}

platform::Error DigestsThroughCache(platform::ReadableFile& file, DigestKinds kinds,
                                    DigestCache* cache, Digests* digests,
                                    std::atomic<uint64_t>* bytes_read) {
  const auto read = [&](DigestKinds read_kinds, uint64_t* hashed) {
    const platform::Error error = DigestsOfOpenFile(file, read_kinds, digests, hashed);
    // Counted before the error is looked at, so a read that fails midway still adds the bytes it
    // hashed.
    if (bytes_read != nullptr) bytes_read->fetch_add(*hashed, std::memory_order_relaxed);
    return error;
  };
  uint64_t hashed = 0;
  platform::FileStamp before;
  if (cache == nullptr || !file.StampFollowsContent() || file.Stamp(&before) != platform::kOk) {
    return read(kinds, &hashed);
  }
  const std::optional<Digests> known = cache->FindDigests(before);
  // Each kind is a bit, and all the asked ones must be present: an entry with MD5 alone does not
  // answer a request for MD5 and SHA-256.
  if (known && (known->kinds & kinds) == kinds) {
    *digests = *known;
    return platform::kOk;
  }
  // Only what the entry lacks is made; the entry then holds both.
  const DigestKinds held = known ? known->kinds : 0;
  // With MD5 held and MD5 and SHA-256 asked, only SHA-256 is computed.
  const platform::Error error = read(kinds & ~held, &hashed);
  if (error != platform::kOk) return error;
  if (Keepable(file, *cache, before, hashed)) cache->StoreDigests(before, *digests);
  // The read was asked only for the missing kinds, so the held ones are copied in to make the
  // answer complete. Extra kinds the entry holds come along too.
  if (known) {
    if ((held & kDigestMd5) != 0) digests->md5 = known->md5;
    if ((held & kDigestSha1) != 0) digests->sha1 = known->sha1;
    if ((held & kDigestSha256) != 0) digests->sha256 = known->sha256;
    digests->kinds |= held;
  }
  return platform::kOk;
}

std::optional<Digests> KnownDigests(DigestCache& cache, const platform::FileStamp& stamp,
                                    DigestKinds kinds) {
  std::optional<Digests> known = cache.FindDigests(stamp);
  // An entry with only some of the kinds counts as unknown here; filling the gap needs the open
  // file, through DigestsThroughCache.
  if (!known || (known->kinds & kinds) != kinds) return std::nullopt;
  return known;
}

std::optional<std::string> KnownDigest(DigestCache& cache, const platform::FileStamp& stamp) {
  if (std::optional<DigestBytes> known = cache.Find(stamp)) return DigestText(*known);
  return std::nullopt;
}

}  // namespace vellum

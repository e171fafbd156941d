// The digest cache file: the digests of files the engine has read, each with
// the stamp of the file it was read from and the day it was last seen, in a
// layout of our own (docs/digest_cache_format.md). ParseDigestCache reads
// the bytes of a file and tells a sound file from a damaged or foreign one;
// SerializeDigestCache writes them. Both are pure functions over memory;
// reading and writing the file itself is DigestCacheStore's.
//
// The reader is bounded: it accepts at most kDigestCacheMaxEntries entries,
// and a file whose count does not match its length exactly, whose check does
// not match its content, or whose magic or version is not ours, is refused
// before anything of it is used.
#ifndef VELLUM_RECORDS_DIGEST_CACHE_FILE_H_
#define VELLUM_RECORDS_DIGEST_CACHE_FILE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/digest_set.h"
#include "platform/platform.h"

namespace vellum {

// The 16 bytes of an MD5 digest.
using DigestBytes = std::array<uint8_t, 16>;

// One entry: the digests of the content of the file with this stamp, those
// of `kinds` (one or more of MD5, SHA-1 and SHA-256; the others stay zero).
struct DigestCacheEntry {
  platform::FileStamp stamp;
  DigestBytes digest{};        // MD5, when kinds holds kDigestMd5
  uint32_t last_seen_day = 0;  // days since 1970-01-01 UTC
  DigestKinds kinds = kDigestMd5;
  std::array<uint8_t, platform::kSha1Size> sha1{};
  std::array<uint8_t, platform::kSha256Size> sha256{};
  bool operator==(const DigestCacheEntry&) const = default;
};

// The digests an entry holds, and an entry of `digests` (those of its kinds).
Digests DigestsOfEntry(const DigestCacheEntry& entry);
DigestCacheEntry EntryOfDigests(const platform::FileStamp& stamp, const Digests& digests,
                                uint32_t last_seen_day);

inline constexpr char kDigestCacheMagic[8] = {'V', 'L', 'M', 'D', 'G', 'S', 'T', 0x1a};
// Version 3: each entry holds any of the three digests; the 64-byte entries
// of version 2 held MD5 alone, and such a file is foreign now.
inline constexpr uint32_t kDigestCacheVersion = 3;
inline constexpr size_t kDigestCacheHeaderSize = 40;
inline constexpr size_t kDigestCacheEntrySize = 128;
// The most entries a file may hold (128 MiB of entries).
inline constexpr uint64_t kDigestCacheMaxEntries = 1u << 20;
// The largest file the reader accepts.
inline constexpr uint64_t kDigestCacheMaxFileSize =
    kDigestCacheHeaderSize + kDigestCacheMaxEntries * kDigestCacheEntrySize;

enum class DigestCacheParse {
  kSound,    // *entries holds every entry, in the file's order
  kForeign,  // not a digest cache file of ours (magic, version, entry size)
  kDamaged,  // ours, but cut, lengthened, or changed since it was written
};

// Reads `bytes`, the whole content of a cache file. Only a sound file fills
// `*entries` (emptied first).
DigestCacheParse ParseDigestCache(std::string_view bytes,
                                  std::vector<DigestCacheEntry>* entries);

// Reads a cache file piece by piece as it comes, without holding it whole:
// the count once the header is in, then each entry as soon as its 64 bytes
// are, go to the handlers. Whether the file was sound is known only at
// Finish; a caller drops everything it was handed unless it was.
class DigestCacheReader {
 public:
  struct Handlers {
    std::function<void(uint64_t count)> on_count;
    std::function<void(const DigestCacheEntry&)> on_entry;
  };
  explicit DigestCacheReader(Handlers handlers);
  ~DigestCacheReader();
  DigestCacheReader(const DigestCacheReader&) = delete;
  DigestCacheReader& operator=(const DigestCacheReader&) = delete;

  // The next bytes of the file. False once what came so far already makes
  // it foreign or damaged: nothing more is handed on.
  bool Feed(std::string_view bytes);
  // The verdict on all the bytes fed.
  DigestCacheParse Finish();

  class Check;  // the file's check, as it is computed

 private:
  bool Refuse(DigestCacheParse why);
  bool TakeHeader();

  Handlers handlers_;
  std::unique_ptr<Check> check_;
  std::string pending_;  // a header or an entry not yet whole
  uint64_t count_ = 0;
  uint64_t entries_ = 0;
  bool header_taken_ = false;
  std::optional<DigestCacheParse> refused_;
  DigestBytes expected_check_{};
};

// The whole content of a cache file holding `entries` in their order (the
// caller keeps them to kDigestCacheMaxEntries).
std::string SerializeDigestCache(const std::vector<DigestCacheEntry>& entries);

// The check a file of these bytes must carry at offset 24 (whatever it
// carries there now): of bytes [0, 24) and of the entries from offset 40.
DigestBytes DigestCacheCheck(std::string_view bytes);

// The digest text (md5.h: upper-case hex) of digest bytes, and back; false
// when `text` is not a digest text.
std::string DigestText(const DigestBytes& digest);
bool DigestBytesOf(std::string_view text, DigestBytes* digest);

}  // namespace vellum

#endif  // VELLUM_RECORDS_DIGEST_CACHE_FILE_H_

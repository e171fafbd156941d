// DigestCache: the in-memory table of the digest cache. It maps a file's
// stamp (platform.h: which file it is, its size, modification and change
// times) to the digests of its content that were made (any of MD5, SHA-1
// and SHA-256), so that a file whose stamp has not moved is not read again
// for a digest it holds. It holds digests, never verdicts: the current
// definitions judge every digest it gives.
//
// Any number of threads may Find and Store at once (the directory scan's
// helpers, a host's FileCheck, the memory scan): the table is split into
// shards (flat hash tables, stamp_table.h), each under its own lock, so a
// lookup costs one hash and one short lock, which a thread that finds it
// taken waits for without sleeping. Bounded: past its limit the entries seen least recently are dropped
// (a "last seen" day per entry, and within a day the order they were seen).
// Entries not seen for kDigestCacheMaxAgeDays are dropped when the table is
// loaded and when it is taken for saving.
#ifndef VELLUM_RECORDS_DIGEST_CACHE_H_
#define VELLUM_RECORDS_DIGEST_CACHE_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "records/digest_cache_file.h"
#include "records/stamp_table.h"

namespace vellum {

inline constexpr uint32_t kDigestCacheMaxAgeDays = 30;
inline constexpr size_t kDigestCacheDefaultLimit = 1000000;
inline constexpr int64_t kDigestCacheSettleSeconds = 2;

class DigestCache {
 public:
  static constexpr uint64_t kRenumberAt = uint64_t{1} << 31;

  // At most `limit` entries (1 or more; at most kDigestCacheMaxEntries).
  // `renumber_at` is for the tests: the orders of the entries are numbered
  // again once that many were given.
  explicit DigestCache(size_t limit = kDigestCacheDefaultLimit,
                       uint64_t renumber_at = kRenumberAt);
  DigestCache(const DigestCache&) = delete;
  DigestCache& operator=(const DigestCache&) = delete;

  // The time now (seconds since 1970): the day that Find and Store record
  // as "last seen", and the time before which a file must have changed
  // last for its digest to be kept.
  void SetClock(int64_t now_seconds);
  uint32_t Today() const { return today_.load(); }
  // True when the file's last change and modification are older than
  // kDigestCacheSettleSeconds before the clock. A file changed more recently
  // could change again within the resolution of its file system's times
  // (two seconds on some) and keep its stamp, so it is read every time.
  bool Settled(const platform::FileStamp& stamp) const;

  // The digests stored for exactly this stamp, which is then seen today.
  std::optional<Digests> FindDigests(const platform::FileStamp& stamp);
  // Keeps the digests of the file with this stamp, seen today: those of
  // digests.kinds replace what was kept of their kinds, the others kept for
  // the same stamp stay (the same stamp is the same content). Past the
  // limit, the least recently seen go.
  void StoreDigests(const platform::FileStamp& stamp, const Digests& digests);
  // The same for the MD5 digest alone: Find answers nothing for an entry
  // without one.
  std::optional<DigestBytes> Find(const platform::FileStamp& stamp);
  void Store(const platform::FileStamp& stamp, const DigestBytes& digest);

  // Replaces the whole table with `entries` (in the order they were seen,
  // oldest first), leaving out those too old for today and, past the
  // limit, the oldest.
  void Replace(const std::vector<DigestCacheEntry>& entries);
  // The same with the entries of a file as it is read: BeginLoad with the
  // file's count, AddLoaded for each of its entries in order, EndLoad; with
  // keep false (the file turned out unsound) the table ends empty. While a
  // load runs nobody else uses the table.
  void BeginLoad(uint64_t count);
  void AddLoaded(const DigestCacheEntry& entry);
  void EndLoad(bool keep);
  // The entries not too old for today, the least recently seen first; at
  // most the limit. Marks the table saved.
  std::vector<DigestCacheEntry> TakeForSaving();
  // True when something was stored or seen since the last Replace or
  // TakeForSaving.
  bool Changed() const { return changed_.load(); }
  // Marks the table changed again (a save that failed).
  void MarkChanged() { changed_.store(true); }
  void Clear();
  size_t Size() const;
  size_t Limit() const { return limit_; }

 private:
  struct Value {
    Digests digests;
    uint32_t last_seen_day;
    uint32_t order;  // when it was last seen, among all entries
  };
  // Each shard on cache lines of its own, so that threads using different
  // shards do not take each other's lines.
  struct alignas(64) Shard {
    mutable std::mutex mutex;
    StampTable<Value> entries;
  };
  static constexpr size_t kShards = 16;
  static constexpr int kShardLockTries = 100;
  static constexpr int kShardLockYields = 50;

  // The shard of the stamp whose HashOfStamp is `hash`.
  Shard& ShardOf(uint64_t hash);
  static std::unique_lock<std::mutex> LockShard(Shard& shard);
  bool TooOld(uint32_t last_seen_day, uint32_t today) const;
  // Drops the least recently seen entries until at most `keep` remain;
  // takes every shard's lock.
  void TrimTo(size_t keep);

  // An entry of the file decoded ahead, with its stamp's hash.
  struct LoadAhead {
    DigestCacheEntry entry;
    uint64_t hash = 0;
  };
  void PutLoaded(const LoadAhead& ahead);
  // The order of the next entry seen. The orders are 32-bit (an entry is
  // then 64 bytes in memory, as in the file): past kRenumberAt they are
  // numbered again from 0, the order kept, which Renumber does.
  uint32_t NextOrder() { return static_cast<uint32_t>(next_order_.fetch_add(1)); }
  void RenumberIfDue();


  // The load under way: the entries of the file to skip (past the limit),
  // those seen, and a few decoded ahead whose index slots are being fetched
  // (a million slots spread over the memory cost a million waits for it when
  // taken one at a time).
  static constexpr size_t kLoadAhead = 16;
  uint64_t load_skip_ = 0;
  uint64_t load_seen_ = 0;
  size_t load_kept_ = 0;
  std::array<LoadAhead, kLoadAhead> load_ahead_;
  size_t load_waiting_ = 0;

  const size_t limit_;
  const uint64_t renumber_at_;
  std::array<Shard, kShards> shards_;
  std::atomic<size_t> size_{0};
  alignas(64) std::atomic<uint64_t> next_order_{0};  // moved by every Find
  alignas(64) std::atomic<uint32_t> today_{0};
  std::atomic<int64_t> settled_before_{0};  // nanoseconds since 1970
  std::atomic<bool> changed_{false};
  std::mutex trim_mutex_;  // one trim at a time
};

}  // namespace vellum

#endif  // VELLUM_RECORDS_DIGEST_CACHE_H_

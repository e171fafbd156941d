#include "records/digest_cache.h"

#include <algorithm>
#include <thread>

namespace vellum {

namespace {

// Tells the processor that this thread waits in a loop.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

DigestCache::DigestCache(size_t limit, uint64_t renumber_at)
    : limit_(std::clamp<size_t>(limit, 1, kDigestCacheMaxEntries)),
      renumber_at_(std::clamp<uint64_t>(renumber_at, 1, kRenumberAt)) {}

void DigestCache::SetClock(int64_t now_seconds) {
  // Whole days since 1970: 86399 gives day 0 and 86400 day 1. Times before 1970 count as day 0.
  today_.store(now_seconds > 0 ? static_cast<uint32_t>(now_seconds / 86400) : 0);
  settled_before_.store((now_seconds - kDigestCacheSettleSeconds) * 1000000000);
}

bool DigestCache::Settled(const platform::FileStamp& stamp) const {
  // Nanoseconds, like the stamp's times. Until SetClock runs this is 0, so no file changed after
  // 1970 counts as settled.
  const int64_t before = settled_before_.load();
  return stamp.changed < before && stamp.modified < before;
}

DigestCache::Shard& DigestCache::ShardOf(uint64_t hash) {
  // From bits of the stamp's hash that neither pick the bucket within a
  // shard (the low bits) nor make its tag (the high half). Not from the
  // inode alone: files made one after another have inodes one apart, and
  // helpers judging neighbouring batches then met on the same shards in
  // step.
  return shards_[(hash >> 26) % kShards];
}

std::unique_lock<std::mutex> DigestCache::LockShard(Shard& shard) {
  // A shard is held for one lookup or insertion, far shorter than a sleep
  // and the wake after it (each a system call, the wake often a signal to
  // another processor): a thread that finds it taken tries again, then
  // gives its processor away for a while, and sleeps on it only when it is
  // held long (a trim or a save holds every shard).
  for (int round = 0; round < kShardLockYields; ++round) {
    for (int i = 0; i < kShardLockTries; ++i) {
      if (shard.mutex.try_lock()) return std::unique_lock<std::mutex>(shard.mutex, std::adopt_lock);
      CpuRelax();
    }
    std::this_thread::yield();
  }
  return std::unique_lock<std::mutex>(shard.mutex);
}

bool DigestCache::TooOld(uint32_t last_seen_day, uint32_t today) const {
  // The first test keeps the unsigned subtraction from wrapping when the clock was set back. On
  // day 100 an entry last seen on day 70 stays and one from day 69 is too old.
  return today > last_seen_day && today - last_seen_day > kDigestCacheMaxAgeDays;
}

std::optional<Digests> DigestCache::FindDigests(const platform::FileStamp& stamp) {
  std::optional<Digests> found;
  {
    const uint64_t hash = HashOfStamp(stamp);
    Shard& shard = ShardOf(hash);
    const std::unique_lock<std::mutex> guard = LockShard(shard);
    Value* value = shard.entries.Find(stamp, hash);
    if (value == nullptr) return std::nullopt;
    const uint32_t today = today_.load();
    if (value->last_seen_day != today) {
      value->last_seen_day = today;
      changed_.store(true);
    }
    value->order = NextOrder();
    found = value->digests;
  }
  RenumberIfDue();
  return found;
}

void DigestCache::StoreDigests(const platform::FileStamp& stamp, const Digests& digests) {
  {
    const uint64_t hash = HashOfStamp(stamp);
    Shard& shard = ShardOf(hash);
    const std::unique_lock<std::mutex> guard = LockShard(shard);
    const DigestKinds kinds = digests.kinds & kEveryDigest;
    Value value{digests, today_.load(), NextOrder()};
    value.digests.kinds = kinds;
    if (const Value* kept = shard.entries.Find(stamp, hash)) {
      const Digests& old = kept->digests;
      if ((kinds & kDigestMd5) == 0) value.digests.md5 = old.md5;
      if ((kinds & kDigestSha1) == 0) value.digests.sha1 = old.sha1;
      if ((kinds & kDigestSha256) == 0) value.digests.sha256 = old.sha256;
      value.digests.kinds |= old.kinds;
    }
    if (shard.entries.Put(stamp, hash, value)) size_.fetch_add(1);
    changed_.store(true);
  }
  if (size_.load() > limit_) TrimTo(limit_ - limit_ / 16);
  RenumberIfDue();
}

std::optional<DigestBytes> DigestCache::Find(const platform::FileStamp& stamp) {
  const std::optional<Digests> found = FindDigests(stamp);
  if (!found || (found->kinds & kDigestMd5) == 0) return std::nullopt;
  return found->md5;
}

void DigestCache::Store(const platform::FileStamp& stamp, const DigestBytes& digest) {
  Digests digests;
  digests.kinds = kDigestMd5;
  digests.md5 = digest;
  StoreDigests(stamp, digests);
}

void DigestCache::RenumberIfDue() {
  if (next_order_.load() < renumber_at_) return;
  std::lock_guard<std::mutex> trim(trim_mutex_);
  // Checked again because another thread may have renumbered while this one waited for the mutex.
  if (next_order_.load() < renumber_at_) return;
  std::array<std::unique_lock<std::mutex>, kShards> locks;
  for (size_t i = 0; i < kShards; ++i) locks[i] = std::unique_lock<std::mutex>(shards_[i].mutex);
  std::vector<Value*> values;
  for (Shard& shard : shards_) {
    shard.entries.ForEachValue([&](Value& value) { values.push_back(&value); });
  }
  std::sort(values.begin(), values.end(),
            [](const Value* a, const Value* b) { return a->order < b->order; });
  // Orders 7, 40 and 900 become 0, 1 and 2, and the next one given is 3. The ranking stays the
  // same while the 32-bit numbers are kept from wrapping.
  for (size_t i = 0; i < values.size(); ++i) values[i]->order = static_cast<uint32_t>(i);
  next_order_.store(values.size());
}

void DigestCache::TrimTo(size_t keep) {
  std::lock_guard<std::mutex> trim(trim_mutex_);
  std::array<std::unique_lock<std::mutex>, kShards> locks;
  for (size_t i = 0; i < kShards; ++i) locks[i] = std::unique_lock<std::mutex>(shards_[i].mutex);
  size_t total = 0;
  for (const Shard& shard : shards_) total += shard.entries.Size();
  // A thread that waited here may find the trimming already done.
  if (total <= keep) return;
  // The order below which entries go: the (total - keep)-th smallest.
  std::vector<uint32_t> orders;
  orders.reserve(total);
  for (const Shard& shard : shards_) {
    shard.entries.ForEach([&](const platform::FileStamp&, const Value& value) {
      orders.push_back(value.order);
    });
  }
  const size_t drop = total - keep;
  // Puts the largest order to drop at index drop - 1 without a full sort. With 1000001 entries and
  // 937500 to keep, 62501 go and the index is 62500.
  std::nth_element(orders.begin(), orders.begin() + static_cast<ptrdiff_t>(drop - 1), orders.end());
  const uint32_t last_dropped = orders[drop - 1];
  for (Shard& shard : shards_) {
    shard.entries.EraseIf([&](const Value& value) { return value.order <= last_dropped; });
  }
  total = 0;
  for (const Shard& shard : shards_) total += shard.entries.Size();
  size_.store(total);
}

void DigestCache::Replace(const std::vector<DigestCacheEntry>& entries) {
  BeginLoad(entries.size());
  for (const DigestCacheEntry& entry : entries) AddLoaded(entry);
  EndLoad(true);
}

void DigestCache::BeginLoad(uint64_t count) {
  Clear();
  // The newest entries are at the end: beyond the limit, the first go.
  load_skip_ = count > limit_ ? count - limit_ : 0;
  load_seen_ = 0;
  load_kept_ = 0;
  load_waiting_ = 0;
  const size_t kept = static_cast<size_t>(std::min<uint64_t>(count, limit_));
  // A shard gets its share and a little more: the stamps spread evenly.
  for (Shard& shard : shards_) shard.entries.Reserve(kept / kShards + kept / kShards / 16 + 16);
}

void DigestCache::PutLoaded(const LoadAhead& ahead) {
  const DigestCacheEntry& entry = ahead.entry;
  if (TooOld(entry.last_seen_day, today_.load())) return;
  const Value value{DigestsOfEntry(entry), entry.last_seen_day, NextOrder()};
  if (ShardOf(ahead.hash).entries.Put(entry.stamp, ahead.hash, value)) ++load_kept_;
}

void DigestCache::AddLoaded(const DigestCacheEntry& entry) {
  if (load_seen_++ < load_skip_) return;
  // The oldest waiting entry goes in once its slot had time to arrive;
  // the order of the file is kept.
  if (load_waiting_ == kLoadAhead) {
    PutLoaded(load_ahead_[load_seen_ % kLoadAhead]);
    --load_waiting_;
  }
  LoadAhead& ahead = load_ahead_[load_seen_ % kLoadAhead];
  ahead.entry = entry;
  ahead.hash = HashOfStamp(entry.stamp);
  ++load_waiting_;
  ShardOf(ahead.hash).entries.Prefetch(ahead.hash);
}

void DigestCache::EndLoad(bool keep) {
  // The waiting entries, oldest first.
  for (uint64_t n = load_seen_ - load_waiting_ + 1; load_waiting_ > 0; ++n, --load_waiting_) {
    PutLoaded(load_ahead_[n % kLoadAhead]);
  }
  if (!keep) {
    Clear();
    load_kept_ = 0;
  }
  size_.store(load_kept_);
  // Comes last because Clear marks the table changed.
  changed_.store(false);
}

std::vector<DigestCacheEntry> DigestCache::TakeForSaving() {
  const uint32_t today = today_.load();
  std::vector<std::pair<uint32_t, DigestCacheEntry>> ordered;
  {
    std::array<std::unique_lock<std::mutex>, kShards> locks;
    for (size_t i = 0; i < kShards; ++i) locks[i] = std::unique_lock<std::mutex>(shards_[i].mutex);
    ordered.reserve(size_.load());
    for (const Shard& shard : shards_) {
      shard.entries.ForEach([&](const platform::FileStamp& stamp, const Value& value) {
        if (TooOld(value.last_seen_day, today)) return;
        ordered.push_back({value.order, EntryOfDigests(stamp, value.digests, value.last_seen_day)});
      });
    }
    changed_.store(false);
  }
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  const size_t first = ordered.size() > limit_ ? ordered.size() - limit_ : 0;
  std::vector<DigestCacheEntry> entries;
  entries.reserve(ordered.size() - first);
  for (size_t i = first; i < ordered.size(); ++i) entries.push_back(ordered[i].second);
  return entries;
}

void DigestCache::Clear() {
  for (Shard& shard : shards_) {
    std::lock_guard<std::mutex> guard(shard.mutex);
    shard.entries.Clear();
  }
  size_.store(0);
  changed_.store(true);
}

size_t DigestCache::Size() const { return size_.load(); }

}  // namespace vellum

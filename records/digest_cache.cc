#include "records/digest_cache.h"

#include <algorithm>

namespace vellum {

namespace {

uint64_t Mix(uint64_t h, uint64_t value) {
  h ^= value + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

}  // namespace

size_t DigestCache::StampHash::operator()(const platform::FileStamp& stamp) const {
  uint64_t h = Mix(0, stamp.index);
  h = Mix(h, stamp.volume);
  h = Mix(h, stamp.size);
  h = Mix(h, static_cast<uint64_t>(stamp.modified));
  h = Mix(h, static_cast<uint64_t>(stamp.changed));
  return static_cast<size_t>(h ^ (h >> 29));
}

DigestCache::DigestCache(size_t limit)
    : limit_(std::clamp<size_t>(limit, 1, kDigestCacheMaxEntries)) {}

void DigestCache::SetClock(int64_t now_seconds) {
  today_.store(now_seconds > 0 ? static_cast<uint32_t>(now_seconds / 86400) : 0);
  settled_before_.store((now_seconds - kDigestCacheSettleSeconds) * 1000000000);
}

bool DigestCache::Settled(const platform::FileStamp& stamp) const {
  const int64_t before = settled_before_.load();
  return stamp.changed < before && stamp.modified < before;
}

DigestCache::Shard& DigestCache::ShardOf(const platform::FileStamp& stamp) {
  // The inode or file index alone spreads files over the shards; the shard
  // must not depend on the hash's low bits, which pick the bucket within.
  return shards_[(stamp.index ^ (stamp.index >> 8)) % kShards];
}

bool DigestCache::TooOld(uint32_t last_seen_day, uint32_t today) const {
  return today > last_seen_day && today - last_seen_day > kDigestCacheMaxAgeDays;
}

std::optional<DigestBytes> DigestCache::Find(const platform::FileStamp& stamp) {
  Shard& shard = ShardOf(stamp);
  std::lock_guard<std::mutex> guard(shard.mutex);
  auto it = shard.entries.find(stamp);
  if (it == shard.entries.end()) return std::nullopt;
  const uint32_t today = today_.load();
  if (it->second.last_seen_day != today) {
    it->second.last_seen_day = today;
    changed_.store(true);
  }
  it->second.order = next_order_.fetch_add(1);
  return it->second.digest;
}

void DigestCache::Store(const platform::FileStamp& stamp, const DigestBytes& digest) {
  {
    Shard& shard = ShardOf(stamp);
    std::lock_guard<std::mutex> guard(shard.mutex);
    const Value value{digest, today_.load(), next_order_.fetch_add(1)};
    auto [it, inserted] = shard.entries.insert_or_assign(stamp, value);
    (void)it;
    if (inserted) size_.fetch_add(1);
    changed_.store(true);
  }
  if (size_.load() > limit_) TrimTo(limit_ - limit_ / 16);
}

void DigestCache::TrimTo(size_t keep) {
  std::lock_guard<std::mutex> trim(trim_mutex_);
  std::array<std::unique_lock<std::mutex>, kShards> locks;
  for (size_t i = 0; i < kShards; ++i) locks[i] = std::unique_lock<std::mutex>(shards_[i].mutex);
  size_t total = 0;
  for (const Shard& shard : shards_) total += shard.entries.size();
  if (total <= keep) return;
  // The order below which entries go: the (total - keep)-th smallest.
  std::vector<uint64_t> orders;
  orders.reserve(total);
  for (const Shard& shard : shards_) {
    for (const auto& [stamp, value] : shard.entries) orders.push_back(value.order);
  }
  const size_t drop = total - keep;
  std::nth_element(orders.begin(), orders.begin() + static_cast<ptrdiff_t>(drop - 1), orders.end());
  const uint64_t last_dropped = orders[drop - 1];
  for (Shard& shard : shards_) {
    std::erase_if(shard.entries, [&](const auto& item) { return item.second.order <= last_dropped; });
  }
  total = 0;
  for (const Shard& shard : shards_) total += shard.entries.size();
  size_.store(total);
}

void DigestCache::Replace(const std::vector<DigestCacheEntry>& entries) {
  Clear();
  const uint32_t today = today_.load();
  for (Shard& shard : shards_) shard.entries.reserve(entries.size() / kShards + 1);
  // The newest entries are at the end: beyond the limit, the first go.
  const size_t first = entries.size() > limit_ ? entries.size() - limit_ : 0;
  size_t kept = 0;
  for (size_t i = first; i < entries.size(); ++i) {
    const DigestCacheEntry& entry = entries[i];
    if (TooOld(entry.last_seen_day, today)) continue;
    Shard& shard = ShardOf(entry.stamp);
    std::lock_guard<std::mutex> guard(shard.mutex);
    auto [it, inserted] = shard.entries.insert_or_assign(
        entry.stamp, Value{entry.digest, entry.last_seen_day, next_order_.fetch_add(1)});
    (void)it;
    if (inserted) ++kept;
  }
  size_.store(kept);
  changed_.store(false);
}

std::vector<DigestCacheEntry> DigestCache::TakeForSaving() {
  const uint32_t today = today_.load();
  std::vector<std::pair<uint64_t, DigestCacheEntry>> ordered;
  {
    std::array<std::unique_lock<std::mutex>, kShards> locks;
    for (size_t i = 0; i < kShards; ++i) locks[i] = std::unique_lock<std::mutex>(shards_[i].mutex);
    ordered.reserve(size_.load());
    for (const Shard& shard : shards_) {
      for (const auto& [stamp, value] : shard.entries) {
        if (TooOld(value.last_seen_day, today)) continue;
        ordered.push_back({value.order, DigestCacheEntry{stamp, value.digest, value.last_seen_day}});
      }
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
    shard.entries.clear();
  }
  size_.store(0);
  changed_.store(true);
}

size_t DigestCache::Size() const { return size_.load(); }

}  // namespace vellum

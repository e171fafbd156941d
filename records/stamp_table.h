// StampTable: a hash table from a file's stamp (platform.h) to a value, the
// storage of one shard of the digest cache. The entries sit side by side in
// one array, in the order they were put; an index probed linearly and at
// most five eighths full finds them, each slot a 32-bit position with 32 bits of the
// stamp's hash, so that a probe reads an entry only when its hash matches.
// A cache of a million entries so loads with no allocation per entry, writes
// its entries in order, and its index (8 bytes a slot) stays small enough
// for the processor's caches. Not thread-safe: its owner locks.
#ifndef VELLUM_RECORDS_STAMP_TABLE_H_
#define VELLUM_RECORDS_STAMP_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace vellum {

// The hash of a stamp, all five parts mixed.
inline uint64_t HashOfStamp(const platform::FileStamp& stamp) {
  auto mix = [](uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h * 0xff51afd7ed558ccdull;
  };
  uint64_t h = mix(0, stamp.index);
  h = mix(h, stamp.volume);
  h = mix(h, stamp.size);
  h = mix(h, static_cast<uint64_t>(stamp.modified));
  h = mix(h, static_cast<uint64_t>(stamp.changed));
  return h ^ (h >> 31);
}

template <typename Value>
class StampTable {
 public:
  size_t Size() const { return entries_.size(); }

  // The value kept for `stamp`, or null. The forms with `hash` take the
  // stamp's HashOfStamp from a caller that needed it already.
  Value* Find(const platform::FileStamp& stamp) { return Find(stamp, HashOfStamp(stamp)); }
  Value* Find(const platform::FileStamp& stamp, uint64_t hash) {
    if (index_.empty()) return nullptr;
    const uint32_t tag = TagOf(hash);
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const Slot slot = index_[at];
      if (slot.position == 0) return nullptr;
      if (slot.tag != tag) continue;
      Entry& entry = entries_[slot.position - 1];
      if (entry.stamp == stamp) return &entry.value;
    }
  }

  // Asks the processor to fetch the index slot of `stamp` ahead of a Find
  // or Put of it, so that a loop over many stamps waits for many fetches at
  // once rather than for each in turn.
  void Prefetch(uint64_t hash) const {
    if (index_.empty()) return;
#if defined(__GNUC__)
    const void* slot = index_.data() + (hash & mask_);
    __builtin_prefetch(slot, 0, 3);
    // Without it the compiler takes this function for one without effect
    // (a prefetch changes nothing it can see) and drops its calls.
    asm volatile("" : : "g"(slot));
#endif
  }

  // Keeps `value` for `stamp`; true when the stamp is new.
  bool Put(const platform::FileStamp& stamp, const Value& value) {
    return Put(stamp, HashOfStamp(stamp), value);
  }
  bool Put(const platform::FileStamp& stamp, uint64_t hash, const Value& value) {
    if (Value* kept = Find(stamp, hash)) {
      *kept = value;
      return false;
    }
    if ((entries_.size() + 1) * 8 > index_.size() * 5) {
      Reindex(index_.empty() ? 16 : index_.size() * 2);
    }
    entries_.push_back(Entry{stamp, value});
    Place(entries_.size() - 1, hash);
    return true;
  }

  // Makes room for `count` entries without growing again.
  void Reserve(size_t count) {
    entries_.reserve(count);
    size_t wanted = 16;
    while (wanted * 5 < count * 8) wanted *= 2;
    if (wanted > index_.size()) Reindex(wanted);
  }

  // Calls f(stamp, value) for every entry, in the order they were put.
  template <typename F>
  void ForEach(F f) const {
    for (const Entry& entry : entries_) f(entry.stamp, entry.value);
  }

  // Calls f(value) for every entry, which may change the value.
  template <typename F>
  void ForEachValue(F f) {
    for (Entry& entry : entries_) f(entry.value);
  }

  // Drops every entry for which drop(value) is true; the rest keep their order.
  template <typename Predicate>
  void EraseIf(Predicate drop) {
    size_t kept = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (!drop(entries_[i].value)) entries_[kept++] = entries_[i];
    }
    entries_.resize(kept);
    Reindex(index_.size());
  }

  void Clear() {
    entries_.clear();
    entries_.shrink_to_fit();
    index_.clear();
    index_.shrink_to_fit();
    mask_ = 0;
  }

 private:
  struct Entry {
    platform::FileStamp stamp;
    Value value;
  };
  struct Slot {
    uint32_t position = 0;  // 0 empty, else the entry's position + 1
    uint32_t tag = 0;       // the high half of the entry's hash
  };
  static uint32_t TagOf(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

  void Place(size_t position) { Place(position, HashOfStamp(entries_[position].stamp)); }
  void Place(size_t position, uint64_t hash) {
    size_t at = hash & mask_;
    while (index_[at].position != 0) at = (at + 1) & mask_;
    index_[at] = Slot{static_cast<uint32_t>(position + 1), TagOf(hash)};
  }

  void Reindex(size_t capacity) {  // a power of two, above 8/5 of the entries
    index_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    for (size_t position = 0; position < entries_.size(); ++position) Place(position);
  }

  std::vector<Entry> entries_;
  std::vector<Slot> index_;
  size_t mask_ = 0;
};

}  // namespace vellum

#endif  // VELLUM_RECORDS_STAMP_TABLE_H_

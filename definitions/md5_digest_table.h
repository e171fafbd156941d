// Md5DigestTable: the digest records of the MD5 section (the digests of
// files of a listed extension) in one sorted flat array of (digest, id,
// place in the reading), 24 bytes a record, instead of one list entry per
// digest. It answers as the MD5 list does for the same records: a digest's
// entry has the id of its first record read and gathers the ids of all its
// records; a digest is held once.
//
// The loader fills it with the full file's digest texts (32 upper-case
// hexadecimal digits; any other text of the section stays in the list), in
// the order read (Add), orders it once (Seal), and merges a delta into it
// (Holds, Remove). The lookups are const and lock nothing: any number of
// threads may make them at once while nobody changes the table. When
// memory runs out, std::bad_alloc propagates from Add and Seal.
#ifndef VELLUM_DEFINITIONS_MD5_DIGEST_TABLE_H_
#define VELLUM_DEFINITIONS_MD5_DIGEST_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "records/flat_rows.h"
#include "records/number_set.h"

namespace vellum {

class Md5DigestTable {
 public:
  // The two big-endian words of a digest text of 32 upper-case hexadecimal
  // digits (they order as the text does); false for any other text.
  static bool ParseText(std::string_view text, uint64_t* high, uint64_t* low);

  // A record of the digest (high, low) for `id`, after those added before.
  void Add(uint64_t high, uint64_t low, int32_t id);
  // Orders the records: called at the end of a load, before any lookup.
  void Seal();

  bool Empty() const { return rows_.empty(); }
  // The number of digests held (entries, not records).
  size_t Count() const { return entries_; }

  // True when the digest text is held.
  bool Holds(std::string_view digest_text) const;
  // Adds the ids of the digest text's entry to *threats; false (nothing
  // added) when it is not held.
  bool Threats(std::string_view digest_text, ThreatIdSet* threats) const;
  // Takes away the entries of the digest texts given, whatever their ids;
  // texts not held take nothing.
  void Remove(const std::vector<std::string_view>& digest_texts);

  // A walk over the entries in digest order. An entry: its digest text,
  // the id of its first record, and all its ids.
  struct Entry {
    char text[32];
    int32_t id = 0;
    ThreatIdSet ids;
    std::string_view Text() const { return std::string_view(text, sizeof text); }
  };
  // The entry whose first record is `row` (0 for the first entry) into
  // *entry; the answer is the row of the next entry, Rows() after the last.
  size_t EntryAt(size_t row, Entry* entry) const;
  size_t Rows() const { return rows_.size(); }
  // Calls `visit` with each entry in digest order.
  void ForEach(const std::function<void(const Entry& entry)>& visit) const;

 private:
  struct Row {
    uint64_t high;
    uint64_t low;
    int32_t id;
    uint32_t order;  // the place of the record in the reading
  };
  // The rows of the digest, or an empty range.
  std::pair<const Row*, const Row*> RowsOf(std::string_view digest_text) const;
  void CountEntries();

  FlatRows<Row> rows_;  // by digest, then order, once sealed
  size_t entries_ = 0;
};

}  // namespace vellum

#endif  // VELLUM_DEFINITIONS_MD5_DIGEST_TABLE_H_

/*
 * Stores threat records by file digest in three sorted arrays, one per digest width, and finds the
 * threats that match a file's digests and size. Add and Merge change the rows without ordering
 * them; Seal then sorts them, drops repeats and rebuilds the size summary that KindsFor reads.
 * Find depends on that order for its binary search. EachTable runs one generic callback over the
 * three differently typed tables, and a callback that wants a single kind skips the others.
 */
#include "definitions/file_digest_index.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace vellum {

namespace {

// In the order of the Tables tuple and of the cases in DigestOf, since EachTable pairs the three
// by index.
constexpr DigestKinds kKinds[] = {kDigestMd5, kDigestSha1, kDigestSha256};

// The digest of `kind` among `digests`.
const uint8_t* DigestOf(const Digests& digests, size_t index) {
  switch (index) {
    case 0: return digests.md5.data();
    case 1: return digests.sha1.data();
    default: return digests.sha256.data();
  }
}

// The big-endian word of the 8 or 4 bytes at `bytes`.
inline uint64_t Word8(const uint8_t* bytes) {
  uint64_t word = 0;
  // The first byte ends in the top bits, so comparing two words as numbers orders them as
  // comparing their bytes from the first would.
  for (int i = 0; i < 8; ++i) word = word << 8 | bytes[i];
  return word;
}
inline uint32_t Word4(const uint8_t* bytes) {
  // Each byte is widened before its shift: as a promoted int, a byte of 0x80 or more shifted by 24
  // would reach the sign bit.
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 |
         bytes[3];
}

// <0, 0 or >0 as the digest at `a` orders before, as or after the one at `b`
// (bytes compared as unsigned, the first first), a word at a time.
template <size_t kWidth>
inline int CompareDigests(const uint8_t* a, const uint8_t* b) {
  static_assert(kWidth % 4 == 0);
  size_t i = 0;
  for (; i + 8 <= kWidth; i += 8) {
    const uint64_t x = Word8(a + i);
    const uint64_t y = Word8(b + i);
    if (x != y) return x < y ? -1 : 1;
  }
  // Of the widths used, only SHA-1's 20 bytes get here: the loop covers bytes 0 to 15 and leaves i
  // at 16, with one 4-byte word to go.
  if constexpr (kWidth % 8 != 0) {
    const uint32_t x = Word4(a + i);
    const uint32_t y = Word4(b + i);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// The order of rows: by digest, then id, then size rule; and their equality.
// Function objects, so that the sort inlines them.
struct RowLess {
  template <typename RowType>
  bool operator()(const RowType& a, const RowType& b) const {
    const int order = CompareDigests<sizeof a.digest>(a.digest.data(), b.digest.data());
    if (order != 0) return order < 0;
    // The fields after the digest are those RowEqual tests, so equal rows end up adjacent, as
    // std::unique in Seal requires.
    if (a.id != b.id) return a.id < b.id;
    if (a.any_size != b.any_size) return a.any_size < b.any_size;
    return a.size < b.size;
  }
};

struct RowEqual {
  template <typename RowType>
  bool operator()(const RowType& a, const RowType& b) const {
    return a.digest == b.digest && a.id == b.id && a.any_size == b.any_size &&
           a.size == b.size;
  }
};

// Calls f(table, kind, index) for each of the three tables.
template <typename Tables, typename F>
void EachTable(Tables& tables, F&& f) {
  f(std::get<0>(tables), kKinds[0], size_t{0});
  f(std::get<1>(tables), kKinds[1], size_t{1});
  f(std::get<2>(tables), kKinds[2], size_t{2});
}

}  // namespace

bool FileDigestIndex::Add(DigestKinds kind, std::string_view digest_text,
                          const Record& record) {
  bool added = false;
  EachTable(tables_, [&](auto& table, DigestKinds table_kind, size_t) {
    // Compared whole, not as a mask: a combination of kinds matches no table, and Add answers
    // false.
    if (table_kind != kind) return;
    typename std::decay_t<decltype(*table.rows.begin())> row;
    // The row joins the table only after its text has parsed, so a bad digest leaves the table as
    // it was.
    if (!DigestHexBytes(digest_text, row.digest.data(), row.digest.size())) return;
    row.id = record.id;
    row.any_size = record.any_size ? 1 : 0;
    // A row for any size stores 0 whatever the record says, so two such records with sizes 7 and 9
    // but the same digest and id become equal rows.
    row.size = record.any_size ? 0 : record.size;
    table.rows.push_back(row);
    added = true;
  });
  return added;
}

void FileDigestIndex::Merge(const FileDigestIndex& additions,
                            const FileDigestIndex& removals) {
  EachTable(tables_, [&](auto& table, DigestKinds, size_t) {
    using TableType = std::decay_t<decltype(table)>;
    using RowType = std::decay_t<decltype(*table.rows.begin())>;
    // Picking the table by type works because the three widths differ, which makes each Table type
    // unique in the tuple.
    const TableType& adds = std::get<TableType>(additions.tables_);
    const TableType& removed = std::get<TableType>(removals.tables_);
    // Additions go in before the removals are applied, so a record present in both ends up absent.
    // The appended rows are out of order until Seal.
    table.rows.Append(adds.rows.begin(), adds.rows.size());
    if (removed.rows.empty()) return;
    // Sorted in a copy because `removals` is const and may never have been sealed; the binary
    // search below needs the order.
    std::vector<RowType> gone(removed.rows.begin(), removed.rows.end());
    std::sort(gone.begin(), gone.end(), RowLess());
    const auto kept = std::remove_if(table.rows.begin(), table.rows.end(), [&gone](const RowType& row) {
      // RowLess covers each field, so a row that differs from a removal only in id or size rule
      // stays.
      return std::binary_search(gone.begin(), gone.end(), row, RowLess());
    });
    table.rows.Truncate(static_cast<size_t>(kept - table.rows.begin()));
  });
}

void FileDigestIndex::Seal() {
  EachTable(tables_, [](auto& table, DigestKinds, size_t) {
    using RowType = std::decay_t<decltype(*table.rows.begin())>;
    // The accessor gives the digest bytes in the order RowLess compares them, so both describe the
    // same order.
    SortByLeadingBytes(
        table.rows.begin(), table.rows.end(),
        [](const RowType& row, size_t byte) { return row.digest[byte]; }, RowLess());
    const auto last = std::unique(table.rows.begin(), table.rows.end(), RowEqual());
    table.rows.Truncate(static_cast<size_t>(last - table.rows.begin()));
    // Gathered afresh from the rows left, so that sealing again after a Merge forgets the sizes of
    // removed records.
    table.sizes.clear();
    table.any_size = false;
    for (const auto& row : table.rows) {
      if (row.any_size != 0) {
        table.any_size = true;
      } else {
        table.sizes.push_back(row.size);
      }
    }
    std::sort(table.sizes.begin(), table.sizes.end());
    // Many rows may list one size: 300, 100, 300 becomes 100, 300.
    table.sizes.erase(std::unique(table.sizes.begin(), table.sizes.end()), table.sizes.end());
    table.sizes.shrink_to_fit();
  });
}

bool FileDigestIndex::Empty() const {
  return std::get<0>(tables_).rows.empty() && std::get<1>(tables_).rows.empty() &&
         std::get<2>(tables_).rows.empty();
}

size_t FileDigestIndex::Count(DigestKinds kind) const {
  size_t count = 0;
  EachTable(tables_, [&](const auto& table, DigestKinds table_kind, size_t) {
    // Stays 0 for a kind that has no table; before Seal, repeated records are counted too.
    if (table_kind == kind) count = table.rows.size();
  });
  return count;
}

DigestKinds FileDigestIndex::KindsFor(uint64_t size) const {
  DigestKinds kinds = 0;
  EachTable(tables_, [&](const auto& table, DigestKinds kind, size_t) {
    if (table.rows.empty()) return;
    // The range test comes before the cast, which would otherwise wrap: a file of 4294967396 bytes
    // would be looked up as one of 100.
    if (table.any_size ||
        (size <= UINT32_MAX &&
         std::binary_search(table.sizes.begin(), table.sizes.end(),
                            static_cast<uint32_t>(size)))) {
      kinds |= kind;
    }
  });
  return kinds;
}

bool FileDigestIndex::AnySize() const {
  bool any = false;
  EachTable(tables_, [&](const auto& table, DigestKinds, size_t) {
    any = any || (!table.rows.empty() && table.any_size);
  });
  return any;
}

bool FileDigestIndex::Find(const Digests& digests, uint64_t size, ThreatIdSet* threats) const {
  bool found = false;
  EachTable(tables_, [&](const auto& table, DigestKinds kind, size_t index) {
    if ((digests.kinds & kind) == 0 || table.rows.empty()) return;
    using RowType = std::decay_t<decltype(*table.rows.begin())>;
    RowType probe;
    std::copy_n(DigestOf(digests, index), probe.digest.size(), probe.digest.begin());
    // Compares digests alone, so the probe's default id and size play no part and the search lands
    // on the first row of the digest.
    const auto first = std::lower_bound(
        table.rows.begin(), table.rows.end(), probe, [](const RowType& a, const RowType& b) {
          return CompareDigests<sizeof a.digest>(a.digest.data(), b.digest.data()) < 0;
        });
    for (auto row = first; row != table.rows.end() && row->digest == probe.digest; ++row) {
      // One digest may have rows with different size rules, so a mismatch moves on to the next row
      // instead of ending the search.
      if (row->any_size == 0 && row->size != size) continue;
      threats->Insert(row->id);
      found = true;
    }
  });
  return found;
}

void FileDigestIndex::ForEach(
    DigestKinds kind,
    const std::function<void(std::string_view digest_text, const Record&)>& visit) const {
  EachTable(tables_, [&](const auto& table, DigestKinds table_kind, size_t) {
    if (table_kind != kind) return;
    for (const auto& row : table.rows) {
      visit(DigestHexText(row.digest.data(), row.digest.size()),
            Record{row.id, row.any_size != 0, row.size});
    }
  });
}

}  // namespace vellum

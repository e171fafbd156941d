#include "definitions/file_digest_index.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace vellum {

namespace {

constexpr DigestKinds kKinds[] = {kDigestMd5, kDigestSha1, kDigestSha256};

// The digest of `kind` among `digests`.
const uint8_t* DigestOf(const Digests& digests, size_t index) {
  switch (index) {
    case 0: return digests.md5.data();
    case 1: return digests.sha1.data();
    default: return digests.sha256.data();
  }
}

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
    if (table_kind != kind) return;
    typename std::decay_t<decltype(table.rows)>::value_type row;
    if (!DigestHexBytes(digest_text, row.digest.data(), row.digest.size())) return;
    row.id = record.id;
    row.any_size = record.any_size ? 1 : 0;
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
    const TableType& adds = std::get<TableType>(additions.tables_);
    const TableType& removed = std::get<TableType>(removals.tables_);
    table.rows.insert(table.rows.end(), adds.rows.begin(), adds.rows.end());
    if (removed.rows.empty()) return;
    auto gone = removed.rows;
    std::sort(gone.begin(), gone.end());
    std::erase_if(table.rows, [&gone](const auto& row) {
      return std::binary_search(gone.begin(), gone.end(), row);
    });
  });
}

void FileDigestIndex::Seal() {
  EachTable(tables_, [](auto& table, DigestKinds, size_t) {
    std::sort(table.rows.begin(), table.rows.end());
    table.rows.erase(std::unique(table.rows.begin(), table.rows.end()), table.rows.end());
    table.rows.shrink_to_fit();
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
    if (table_kind == kind) count = table.rows.size();
  });
  return count;
}

DigestKinds FileDigestIndex::KindsFor(uint64_t size) const {
  DigestKinds kinds = 0;
  EachTable(tables_, [&](const auto& table, DigestKinds kind, size_t) {
    if (table.rows.empty()) return;
    if (table.any_size ||
        (size <= UINT32_MAX &&
         std::binary_search(table.sizes.begin(), table.sizes.end(),
                            static_cast<uint32_t>(size)))) {
      kinds |= kind;
    }
  });
  return kinds;
}

bool FileDigestIndex::Find(const Digests& digests, uint64_t size, ThreatIdSet* threats) const {
  bool found = false;
  EachTable(tables_, [&](const auto& table, DigestKinds kind, size_t index) {
    if ((digests.kinds & kind) == 0 || table.rows.empty()) return;
    using RowType = typename std::decay_t<decltype(table.rows)>::value_type;
    RowType probe;
    std::copy_n(DigestOf(digests, index), probe.digest.size(), probe.digest.begin());
    const auto first = std::lower_bound(
        table.rows.begin(), table.rows.end(), probe,
        [](const RowType& a, const RowType& b) { return a.digest < b.digest; });
    for (auto row = first; row != table.rows.end() && row->digest == probe.digest; ++row) {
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

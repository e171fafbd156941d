/*
 * Gathers the file digests a definitions reader hands over into sets, merges and compares such
 * sets, and gives one back to a writer record by record. It rests on the order of
 * FileDigestRecord, which takes in each of its fields: records are equal only when they agree in
 * full, and those of one section lie together.
 */
#include "tools/defs/file_digest_set.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>

#include "definitions/section_codes.h"
#include "tools/defs/record_lines.h"

namespace vellum::defs {

std::function<void(int32_t, int32_t, int32_t, std::string_view, bool, uint32_t)>
FileDigestSets::Handler() {
  // Captures `this`, so the FileDigestSets must stay in place for as long as the handler is in
  // use.
  return [this](int32_t section, int32_t operation, int32_t id, std::string_view digest,
                bool any_size, uint32_t size) {
    // An operation that is neither add nor remove puts the record in `main`.
    FileDigestSet& set = operation == kOperationAdd      ? additions
                         : operation == kOperationRemove ? removals
                                                         : main;
    set.insert(FileDigestRecord{section, id, std::string(digest), any_size, size});
  };
}

FileDigestSet MergedFileDigests(const FileDigestSet& base, const FileDigestSet& additions,
                                const FileDigestSet& removals) {
  FileDigestSet merged = base;
  merged.insert(additions.begin(), additions.end());
  // Erases only a fully equal record: removing a digest for any size leaves the same digest with
  // size 10 in place. A removal that matches nothing has no effect.
  for (const FileDigestRecord& record : removals) merged.erase(record);
  return merged;
}

FileDigestSet FileDigestsMissing(const FileDigestSet& first, const FileDigestSet& second) {
  FileDigestSet missing;
  std::set_difference(first.begin(), first.end(), second.begin(), second.end(),
                      std::inserter(missing, missing.end()));
  return missing;
}

std::function<bool(int32_t, FileDigestEntry*)> FileDigestSource(const FileDigestSet& set) {
  // Shared, because a std::function may be copied and its copies must go on from the same place.
  auto next = std::make_shared<std::map<int32_t, FileDigestSet::const_iterator>>();
  return [&set, next](int32_t section, FileDigestEntry* entry) {
    // Each section has its own position, begun at its first request, so sections may be asked for
    // in any order or by turns.
    auto [at, fresh] = next->try_emplace(section, set.begin());
    FileDigestSet::const_iterator& it = at->second;
    while (it != set.end() && it->section != section) ++it;
    if (it == set.end()) return false;
    entry->id = it->id;
    entry->digest = it->digest;
    entry->any_size = it->any_size;
    entry->size = it->size;
    ++it;
    return true;
  };
}

std::string DescribeFileDigest(const FileDigestRecord& record) {
  return std::string(SectionName(record.section)) + " id " + std::to_string(record.id) +
         ", digest " + record.digest + ", size " +
         (record.any_size ? std::string("*") : std::to_string(record.size));
}

}  // namespace vellum::defs

// MD5 entries of a set as one list: the engine's load keeps the MD5
// section's digests in a flat table (definitions/md5_digest_table.h) and
// its other records in the MD5 list; a test that compares tables sees both
// as the one list a reader without the flat table fills.
#ifndef VELLUM_TESTS_SUPPORT_MD5_ENTRIES_H_
#define VELLUM_TESTS_SUPPORT_MD5_ENTRIES_H_

#include <cstdint>
#include <vector>

#include "definitions/definition_tables.h"
#include "records/item_list.h"
#include "records/item_record.h"

namespace vellum::test_support {

// Fills the empty `merged` with the MD5 list's entries and the flat table's.
inline void MergedMd5Entries(const DefinitionTables& tables, ItemList* merged) {
  for (const ItemRecord& entry : tables.Md5Table()) merged->Add(entry);
  tables.Md5Digests().ForEach([merged](const Md5DigestTable::Entry& entry) {
    const std::vector<int32_t> ids(entry.ids.begin(), entry.ids.end());
    merged->Add(ItemRecord(2, entry.id, entry.Text(), ids));
  });
}

}  // namespace vellum::test_support

#endif  // VELLUM_TESTS_SUPPORT_MD5_ENTRIES_H_

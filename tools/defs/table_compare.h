// CompareTables: where two table sets differ, list by list and map by map,
// as the scanners and queries would see it: the entries of each list in
// table order with every field they carry, except the ids that are only
// numbering (the type-0 lists' and the inclusion rules', which every read
// makes anew). The diff checks its deltas with it; tests compare with it.
#ifndef VELLUM_TOOLS_DEFS_TABLE_COMPARE_H_
#define VELLUM_TOOLS_DEFS_TABLE_COMPARE_H_

#include <string>
#include <vector>

#include "definitions/definition_tables.h"
#include "records/item_record.h"

namespace vellum::defs {

// The indexes of the two maps beside the lists' ListIndex.
inline constexpr int kThreatKindNamesIndex = DefinitionTables::kListCount;
inline constexpr int kCategoryNamesIndex = DefinitionTables::kListCount + 1;

struct TableDifference {
  int index = 0;        // ListIndex, kThreatKindNamesIndex or kCategoryNamesIndex
  std::string table;    // "Md5Table", "ThreatKindNames"
  size_t position = 0;  // the first entry (0-based, in table order) that differs
  std::string first;    // that entry in each set, described; "no entry" past the end
  std::string second;
};

// True when two entries of a list of `type` are the same entry.
bool SameEntry(int32_t type, const ItemRecord& a, const ItemRecord& b);

// The entry's fields as a line: "id 12, name \"Foo\", ids 12".
std::string DescribeEntry(int32_t type, const ItemRecord& entry);

// The first difference of every list and map that differs, in set order.
std::vector<TableDifference> CompareTables(const DefinitionTables& first,
                                           const DefinitionTables& second);

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_TABLE_COMPARE_H_

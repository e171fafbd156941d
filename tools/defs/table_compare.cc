/*
 * Compares two table sets by walking each pair of lists, then the two name maps, in step from the
 * front. A walk stops at its first mismatch and adds one TableDifference, so the result holds at
 * most one per table and is empty when the sets agree. SameEntry decides whether two entries
 * match, and DescribeEntry puts the ones that do not into words for the report.
 */
#include "tools/defs/table_compare.h"

#include <iterator>
#include <optional>
#include <string_view>

#include "tools/defs/source_escapes.h"

namespace vellum::defs {

namespace {

// Type-0 ids count the entries, inclusion rule ids come from NextId: both
// are made anew by every read.
bool IdIsNumbering(int32_t type) { return type == 0 || type == 8; }

// A field without a value is left out, while an empty one is written as name "", so the two can be
// told apart in a message.
void AddText(std::string_view label, std::optional<std::string_view> text,
             std::string* line) {
  if (!text) return;
  if (!line->empty()) *line += ", ";
  *line += std::string(label) + " \"" + EscapeText(*text, false) + "\"";
}

std::string MapEntry(const DefinitionTables::NameMap::value_type& entry) {
  return "id " + std::to_string(entry.first) + ", name \"" +
         EscapeText(entry.second, false) + "\"";
}

void CompareMap(int index, std::string_view table, const DefinitionTables::NameMap& first,
                const DefinitionTables::NameMap& second,
                std::vector<TableDifference>* out) {
  auto a = first.begin();
  auto b = second.begin();
  // Entries are paired by position, not by id: with ids 1, 2, 3 against 1, 3 the report is
  // position 1, id 2 against id 3. The iterators advance only after a match, when neither is at
  // its end, so the step never passes an end.
  for (size_t position = 0;; ++position, ++a, ++b) {
    if (a == first.end() && b == second.end()) return;
    if (a != first.end() && b != second.end() && *a == *b) continue;
    out->push_back(TableDifference{index, std::string(table), position,
                                   a == first.end() ? "no entry" : MapEntry(*a),
                                   b == second.end() ? "no entry" : MapEntry(*b)});
    return;
  }
}

}  // namespace

// `type` is the type of the list and only decides whether ids count; the entries' own types must
// agree as well.
bool SameEntry(int32_t type, const ItemRecord& a, const ItemRecord& b) {
  return a.Type() == b.Type() && (IdIsNumbering(type) || a.Id() == b.Id()) &&
         a.Name() == b.Name() && a.Location() == b.Location() &&
         a.KeyText() == b.KeyText() && a.DataText() == b.DataText() &&
         a.Sizes() == b.Sizes() && a.ThreatIds() == b.ThreatIds();
}

std::string DescribeEntry(int32_t type, const ItemRecord& entry) {
  std::string line;
  if (!IdIsNumbering(type)) line = "id " + std::to_string(entry.Id());
  AddText("name", entry.Name(), &line);
  AddText("location", entry.Location(), &line);
  AddText("key", entry.KeyText(), &line);
  AddText("data", entry.DataText(), &line);
  if (!entry.Sizes().empty()) {
    // Sizes are joined in their stored order, so 16 and 32 come out as "sizes 16*32".
    std::string sizes;
    for (uint32_t size : entry.Sizes())
      sizes += (sizes.empty() ? "" : "*") + std::to_string(size);
    line += (line.empty() ? "" : ", ") + std::string("sizes ") + sizes;
  }
  if (!entry.ThreatIds().empty()) {
    line += (line.empty() ? "" : ", ") + std::string("ids ") + entry.ThreatIdText();
  }
  return line;
}

std::vector<TableDifference> CompareTables(const DefinitionTables& first,
                                           const DefinitionTables& second) {
  std::vector<TableDifference> differences;
  for (int index = 0; index < DefinitionTables::kListCount; ++index) {
    const int32_t type = DefinitionTables::ListType(index);
    const ItemList& a_list = first.List(index);
    const ItemList& b_list = second.List(index);
    auto a = a_list.begin();
    auto b = b_list.begin();
    // One inserted entry shifts all that follow, which is why the walk ends at the first mismatch
    // rather than reporting every later position. When one list is a prefix of the other, the
    // position is the shorter list's length and its side reads "no entry".
    for (size_t position = 0;; ++position, ++a, ++b) {
      if (a == a_list.end() && b == b_list.end()) break;
      // Both end tests must come before SameEntry, which dereferences the two iterators.
      if (a != a_list.end() && b != b_list.end() && SameEntry(type, *a, *b)) continue;
      differences.push_back(
          TableDifference{index, std::string(DefinitionTables::ListName(index)), position,
                          a == a_list.end() ? "no entry" : DescribeEntry(type, *a),
                          b == b_list.end() ? "no entry" : DescribeEntry(type, *b)});
      break;
    }
  }
  // Added after the lists, which keeps the differences in rising index order, as the map indexes
  // start at kListCount.
  CompareMap(kThreatKindNamesIndex, "ThreatKindNames", first.ThreatKindNames(),
             second.ThreatKindNames(), &differences);
  CompareMap(kCategoryNamesIndex, "CategoryNames", first.CategoryNames(),
             second.CategoryNames(), &differences);
  return differences;
}

}  // namespace vellum::defs

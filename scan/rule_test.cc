#include "scan/rule_test.h"

#include <cstdint>

#include "platform/platform.h"

namespace vellum {

const ItemRecord* MatchInclusionRule(const DefinitionTables& tables,
                                     std::string_view upper_folder,
                                     std::string_view upper_name,
                                     uint64_t size) {
  // Most files have no rule at all: one lookup settles them.
  if (!tables.NamesInclusionRule(upper_name)) return nullptr;
  // The size lists hold 32-bit sizes: a larger size is in none of them
  // (its low 32 bits would name another file's size).
  const bool listable = size <= UINT32_MAX;
  const auto listed = [&](const ItemRecord& rule) {
    return listable && rule.Sizes().Contains(static_cast<uint32_t>(size));
  };
  const char separator = platform::PathSeparator();
  std::string_view folder = upper_folder;
  for (size_t cut = folder.rfind(separator); cut != std::string_view::npos;
       cut = folder.rfind(separator)) {
    const std::string_view folder_name = folder.substr(cut + 1);
    // An empty folder name would make the lookup take every folder.
    if (!folder_name.empty()) {
      for (const ItemRecord& rule : tables.InclusionRules(upper_name, folder_name)) {
        if (rule.Sizes().empty() || listed(rule)) return &rule;
      }
    }
    folder = folder.substr(0, cut);
  }
  const ItemList::Range without_folder =
      tables.InclusionRules(upper_name, DefinitionTables::kNoFolder);
  if (without_folder.empty()) return nullptr;
  const ItemRecord& first = *without_folder.begin();
  return listed(first) ? &first : nullptr;
}

}  // namespace vellum

#include "scan/rule_test.h"

#include "platform/platform.h"

namespace vellum {

const ItemRecord* MatchInclusionRule(const DefinitionTables& tables,
                                     std::string_view upper_folder,
                                     std::string_view upper_name,
                                     uint32_t size) {
  // Most files have no rule at all: one lookup settles them.
  if (tables.InclusionRules(upper_name).empty()) return nullptr;
  const char separator = platform::PathSeparator();
  std::string_view folder = upper_folder;
  for (size_t cut = folder.rfind(separator); cut != std::string_view::npos;
       cut = folder.rfind(separator)) {
    const std::string_view folder_name = folder.substr(cut + 1);
    // An empty folder name would make the lookup take every folder.
    if (!folder_name.empty()) {
      for (const ItemRecord& rule : tables.InclusionRules(upper_name, folder_name)) {
        if (rule.Sizes().empty() || rule.Sizes().Contains(size)) return &rule;
      }
    }
    folder = folder.substr(0, cut);
  }
  const ItemList::Range without_folder =
      tables.InclusionRules(upper_name, DefinitionTables::kNoFolder);
  if (without_folder.empty()) return nullptr;
  const ItemRecord& first = *without_folder.begin();
  return first.Sizes().Contains(size) ? &first : nullptr;
}

}  // namespace vellum

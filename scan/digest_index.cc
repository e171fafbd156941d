#include "scan/digest_index.h"

#include <iterator>

namespace vellum {

DigestIndex::DigestIndex(const DefinitionTables& tables) : flat_(tables.Md5Digests()) {
  const ItemList& digests = tables.Md5Table();
  threats_.reserve(static_cast<size_t>(std::distance(digests.begin(), digests.end())));
  // In table order: of entries with the same text, the first counts, as in
  // the table's own lookup (an absent text orders as an empty one).
  for (const ItemRecord& entry : digests) {
    threats_.emplace(entry.KeyText().value_or(std::string_view()), &entry.ThreatIds());
  }
}

bool DigestIndex::Threats(std::string_view digest_text, ThreatIdSet* threats) const {
  if (flat_.Threats(digest_text, threats)) return true;
  const auto found = threats_.find(digest_text);
  if (found == threats_.end()) return false;
  for (int32_t id : *found->second) threats->Insert(id);
  return true;
}

}  // namespace vellum

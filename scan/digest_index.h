// DigestIndex: the definitions' digest table as a hash index, built once
// for a directory scan, so that each file's digest text is looked up in
// constant time rather than down the ordered table. It answers as
// DefinitionTables::DigestThreats does. It views the table's records: it
// must not outlive the tables, which do not change while a scan runs.
#ifndef VELLUM_SCAN_DIGEST_INDEX_H_
#define VELLUM_SCAN_DIGEST_INDEX_H_

#include <string_view>
#include <unordered_map>

#include "definitions/definition_tables.h"

namespace vellum {

class DigestIndex {
 public:
  explicit DigestIndex(const DefinitionTables& tables);
  // The threat identifiers of a known digest text; null when unknown.
  const ThreatIdSet* Threats(std::string_view digest_text) const;

 private:
  std::unordered_map<std::string_view, const ThreatIdSet*> threats_;
};

}  // namespace vellum

#endif  // VELLUM_SCAN_DIGEST_INDEX_H_

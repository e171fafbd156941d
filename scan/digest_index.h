// DigestIndex: the definitions' MD5 list as a hash index, built once for a
// directory scan, so that each file's digest text is looked up in constant
// time rather than down the ordered list; the flat MD5 digest table beside
// it is searched as it is. It answers as DefinitionTables::DigestThreats
// does. It views the tables' records: it must not outlive the tables, which
// do not change while a scan runs.
#ifndef VELLUM_SCAN_DIGEST_INDEX_H_
#define VELLUM_SCAN_DIGEST_INDEX_H_

#include <string_view>
#include <unordered_map>

#include "definitions/definition_tables.h"

namespace vellum {

class DigestIndex {
 public:
  explicit DigestIndex(const DefinitionTables& tables);
  // The threat identifiers of a known digest text added to *threats; false
  // when it is unknown.
  bool Threats(std::string_view digest_text, ThreatIdSet* threats) const;

 private:
  const Md5DigestTable& flat_;
  std::unordered_map<std::string_view, const ThreatIdSet*> threats_;
};

}  // namespace vellum

#endif  // VELLUM_SCAN_DIGEST_INDEX_H_

// ImportStix: the indicators of a STIX 2.1 bundle into an IndicatorSet.
// An indicator whose pattern (stix_pattern.h) compares file hashes gives one
// file digest per hash compared with "=" in each alternative, with the
// file's name and size when the alternative also compares file:name or
// file:size; the hash names met in practice are read alike ('SHA-256',
// SHA256, sha256, 'SHA-1', SHA1, MD5, ...). An alternative comparing
// domain-name:value gives a cookie site. The threat is the name of the
// malware object the indicator `indicates` (a relationship), else the
// file's name. Indicators of other patterns (addresses, URLs, processes),
// other pattern languages and revoked ones are skipped, counted; patterns
// that cannot be read, hashes of other algorithms and hashes compared
// otherwise than by "=" are refused with the indicator's id.
#ifndef VELLUM_TOOLS_DEFS_FEED_STIX_H_
#define VELLUM_TOOLS_DEFS_FEED_STIX_H_

#include <nlohmann/json.hpp>

#include "tools/defs/feed_indicators.h"

namespace vellum::defs {

void ImportStix(const nlohmann::json& document, IndicatorSet& set);

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_FEED_STIX_H_

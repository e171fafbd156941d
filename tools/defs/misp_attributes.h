// One MISP attribute (from a CSV row or a JSON event) turned into an
// indicator of an IndicatorSet by its type: md5, sha1, sha256 and
// filename|md5, filename|sha1, filename|sha256 (and malware-sample, a
// filename|md5) become file digests, domain a cookie site; an attribute not
// marked for detection (to_ids) and every other type are skipped, counted by
// type.
#ifndef VELLUM_TOOLS_DEFS_MISP_ATTRIBUTES_H_
#define VELLUM_TOOLS_DEFS_MISP_ATTRIBUTES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/defs/feed_indicators.h"

namespace vellum::defs {

struct MispAttribute {
  std::string_view type;
  std::string_view value;
  bool to_ids = false;
  std::string_view event_name;  // the event's info, or empty
  std::string_view file_name;   // from the attribute's file object, or empty
  std::optional<uint64_t> size;
};

// The file-digest section of a digest type ("sha256" → kSectionFileSha256);
// kSectionNone for another.
int32_t MispDigestSection(std::string_view type);

void ImportMispAttribute(const std::string& where, const MispAttribute& attribute,
                         IndicatorSet& set);

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_MISP_ATTRIBUTES_H_

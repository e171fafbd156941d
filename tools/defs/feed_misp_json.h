// ImportMispJson: the attributes of MISP events in JSON into an
// IndicatorSet. The document is an event ({"Event": {...}}), a list of
// them, a search answer ({"response": [...]}) or a bare event object. Each
// event's Attribute list goes through misp_attributes.h with the event's
// info as the threat name; each Object of name "file" gives its md5, sha1
// and sha256 attributes the object's filename and size-in-bytes; the
// attributes of other objects are taken one by one. to_ids must be true.
// Something that is not of the shape an event has is refused, by its place
// ("event 2, attribute 7" or its uuid).
#ifndef VELLUM_TOOLS_DEFS_FEED_MISP_JSON_H_
#define VELLUM_TOOLS_DEFS_FEED_MISP_JSON_H_

#include <nlohmann/json.hpp>

#include "tools/defs/feed_indicators.h"

namespace vellum::defs {

void ImportMispJson(const nlohmann::json& document, IndicatorSet& set);

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_FEED_MISP_JSON_H_

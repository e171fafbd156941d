// ReadJsonFeed: a JSON feed (a MISP event, a STIX bundle) read whole and
// parsed with nlohmann/json, within bounds: a file larger than
// limits.max_json is refused before it is read, and one nested deeper than
// limits.max_depth before it is parsed (so the parser and the document stay
// shallow). Invalid JSON, invalid UTF-8 in a string among it, is refused with
// the parser's message and place.
#ifndef VELLUM_TOOLS_DEFS_FEED_JSON_H_
#define VELLUM_TOOLS_DEFS_FEED_JSON_H_

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "tools/defs/feed_indicators.h"

namespace vellum::defs {

// True with *document; false with *error ("larger than ...", "nested deeper
// than ...", the parser's message).
bool ReadJsonFeed(platform::Platform& platform, const std::string& path,
                  const ImportLimits& limits, nlohmann::json* document, std::string* error);

// The same over bytes already read.
bool ParseJsonFeed(std::string_view bytes, const ImportLimits& limits,
                   nlohmann::json* document, std::string* error);

// The string at `key` of an object, or empty (also when it is no string).
std::string_view JsonText(const nlohmann::json& object, const char* key);

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_FEED_JSON_H_

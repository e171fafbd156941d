// The feed formats `vellum-defs import` reads, their names for --format, and
// how a feed's format is told from its first bytes (DetectFeedFormat):
//  - JSON ("{" or "[" first): a STIX bundle when it names the type
//    "bundle", "indicator" objects or a spec_version; MISP JSON when it has
//    an Event, Attribute or response member;
//  - else by its lines (up to the first ten that are neither empty nor
//    comments): a "#" comment naming sha256_hash, or a first row starting
//    "first_seen_utc", is the malware repositories' CSV; a first row
//    naming the columns type, value and to_ids (uuid first) is MISP CSV;
//    a line "HASH:..." of a 32, 40 or 64 digit digest is hash signatures;
//    a line that starts with such a digest alone, or followed by blanks, a
//    hash list.
// kUnknown when none fits, and for bytes that are no text (a zero byte,
// a UTF-16 byte-order mark).
#ifndef VELLUM_TOOLS_DEFS_FEED_FORMAT_H_
#define VELLUM_TOOLS_DEFS_FEED_FORMAT_H_

#include <string_view>

namespace vellum::defs {

enum class FeedFormat {
  kUnknown,
  kHashSignatures,
  kHashList,
  kSamplesCsv,
  kMispCsv,
  kMispJson,
  kStix,
};

// How many first bytes DetectFeedFormat looks at, at most.
inline constexpr size_t kFormatProbeSize = 64 * 1024;

// "hash-signatures", "hash-list", "samples-csv", "misp-csv", "misp-json",
// "stix"; empty for kUnknown.
std::string_view FeedFormatName(FeedFormat format);
// The format of a name; kUnknown for another text.
FeedFormat FeedFormatOfName(std::string_view name);

FeedFormat DetectFeedFormat(std::string_view head);

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_FEED_FORMAT_H_

// IndicatorSet: the indicators that `vellum-defs import` gathers from its
// feeds, and the definitions source it writes of them.
//
// The importers (one per feed format) hand over each file digest and each
// cookie site they read, with the threat name and file name the feed gives,
// and every indicator they skip (another kind: an address, a URL) or refuse
// (a line or object that cannot be used, with the reason). The set checks
// each digest (hexadecimal, 32, 40 or 64 digits: MD5, SHA-1, SHA-256, and
// the length the feed claims), each size (one a scan digests) and each
// domain, cleans each name (valid UTF-8, no control characters, bounded),
// keeps each digest and domain once (a second name for it goes into the
// description of its threat), and prints every refusal and warning on the
// error stream as it comes ("feed.csv:12: refused: ..."), a line per feed,
// and the whole at the end.
//
// Threats: one per threat name (the feed's malware or event name, else the
// file's name, else the feed's file name), numbered from the first id in the
// order the names came. When the ids up to 65535 run out, the digests of
// the names left over go under the threat named after their feed's file.
// Every threat has the kind kImportedThreatKind, named in [Threats].
#ifndef VELLUM_TOOLS_DEFS_FEED_INDICATORS_H_
#define VELLUM_TOOLS_DEFS_FEED_INDICATORS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace vellum::defs {

// The first id of the range kept for imported threats (the last quarter of
// the 16-bit ids); the publisher's definitions use the ids below it.
inline constexpr int32_t kFirstImportedId = 49152;
inline constexpr int32_t kLastId = 65535;
// The threat kind of every imported threat.
inline constexpr int32_t kImportedThreatKind = 255;

// The bounds a hostile feed meets.
struct ImportLimits {
  size_t max_line = 64 * 1024;         // a line of a line format
  size_t max_record = 1024 * 1024;     // a CSV record, quoted line ends and all
  uint64_t max_json = 128ull << 20;    // a JSON feed, held whole
  size_t max_depth = 64;               // the nesting of a JSON feed
  size_t max_name = 200;               // the bytes of a name kept
};

class IndicatorSet {
 public:
  explicit IndicatorSet(std::ostream& err) : err_(err) {}

  // Starts the indicators of the feed `path` (as named on the command line).
  // `name` names the feed in its threats' descriptions and is the threat
  // name of last resort; empty: the feed's file name.
  void BeginFeed(const std::string& path, std::string_view name = {});
  // Ends the current feed and prints its line. False (after an error
  // message) when the feed gave no indicator that could be used.
  bool EndFeed();
  // The feed's path, for messages.
  const std::string& FeedPath() const { return feeds_.back().path; }

  // A file digest. `claimed`: the section the feed names (kSectionFileMd5
  // ...), or kSectionNone when the digest's length tells. `size`: the file's
  // size, none for any size. `threat_name` and `file_name` may be empty.
  void AddFileDigest(const std::string& where, int32_t claimed, std::string_view digest,
                     std::optional<uint64_t> size, std::string_view threat_name,
                     std::string_view file_name);
  // A domain whose cookies are a threat's.
  void AddCookieSite(const std::string& where, std::string_view domain,
                     std::string_view threat_name);
  // An indicator of another kind (`kind`: "ip-dst", "url"), counted.
  void Skip(std::string_view kind);
  void Refuse(const std::string& where, const std::string& reason);
  void Warn(const std::string& where, const std::string& text);

  // Writes the definitions source to `path` (a temporary beside it, renamed
  // over it once whole). False, with *error, when the threats do not fit the
  // ids from `first_id` or the file cannot be written; nothing is left then.
  bool WriteSource(platform::Platform& platform, const std::string& path, int32_t first_id,
                   std::string* error);

  // After WriteSource: "4 threats, 5 SHA-256, ..., 3 refused".
  std::string Summary() const;
  size_t RefusedCount() const { return totals_.refused; }
  // The digests kept of each kind (slot 0 MD5, 1 SHA-1, 2 SHA-256) and the
  // cookie sites, over every feed.
  size_t DigestCount(int slot) const { return totals_.digests[slot]; }
  size_t CookieCount() const { return totals_.cookies; }
  // After WriteSource: the names of the threats written, in id order from
  // the first id; empty before.
  const std::vector<std::string>& WrittenThreatNames() const { return written_names_; }

  ImportLimits limits;

 private:
  struct Counts {
    size_t digests[3] = {0, 0, 0};  // MD5, SHA-1, SHA-256
    size_t cookies = 0;
    size_t duplicates = 0;
    size_t skipped = 0;
    size_t refused = 0;
    std::map<std::string, size_t> skipped_kinds;
  };
  struct Feed {
    std::string path;
    std::string name;  // its file name
    Counts counts;
  };
  struct Threat {
    std::string name;
    std::vector<size_t> feeds;  // where its indicators came from, in order
    std::vector<std::string> other_names;
    size_t more_names = 0;  // other names beyond those kept
  };
  struct Digest {
    size_t threat = 0;
    bool any_size = true;
    uint32_t size = 0;
  };

  std::string Clean(const std::string& where, std::string_view label, std::string_view text);
  // The threat of a name (made when new) for the current feed.
  size_t ThreatOf(std::string name);
  // A second name of an indicator kept under `threat`.
  void NoteOtherName(size_t threat, const std::string& name);
  std::string ResolvedName(const std::string& where, std::string_view threat_name,
                           std::string_view file_name);
  std::string Description(const Threat& threat) const;

  std::ostream& err_;
  std::vector<Feed> feeds_;
  Counts totals_;
  std::vector<Threat> threats_;
  std::map<std::string, size_t> threat_index_;
  // By section and upper-case digest.
  std::map<std::pair<int32_t, std::string>, Digest> digests_;
  // By lower-case domain.
  std::map<std::string, size_t> cookies_;
  size_t written_threats_ = 0;
  std::vector<std::string> written_names_;
};

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_FEED_INDICATORS_H_

// The text of the feed list feeds/feeds.json (feed_manifest.h): JSON of
// schema 1, {"schema":1,"feeds":[{"name":..., "added":..., "files":[...],
// "first_id":..., "last_id":..., "md5":..., "sha1":..., "sha256":...,
// "cookie_sites":..., "threats":[...]}, ...]}, parsed and written here with
// no file of its own, so that the parser can be fuzzed alone.
#ifndef VELLUM_TOOLS_VELLUM_FEED_LIST_TEXT_H_
#define VELLUM_TOOLS_VELLUM_FEED_LIST_TEXT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vellum::cli {

struct FeedEntry {
  std::string name;
  int64_t added = 0;  // seconds since 1970
  std::vector<std::string> files;
  int32_t first_id = 0;
  int32_t last_id = 0;
  uint64_t md5 = 0;
  uint64_t sha1 = 0;
  uint64_t sha256 = 0;
  uint64_t cookie_sites = 0;
  std::vector<std::string> threats;
};

// A feed name: 1 to 64 letters, digits, ".", "_" and "-", not starting with
// "." or "-" (no path characters, no hidden file).
bool IsValidFeedName(const std::string& name);

// Parses the text of feeds/feeds.json. False with *error (what is wrong)
// when it is not a feed list of schema 1 with valid, distinct names.
bool ParseFeedManifest(const std::string& text, std::vector<FeedEntry>* feeds,
                       std::string* error);
// The text Save writes.
std::string FeedManifestText(const std::vector<FeedEntry>& feeds);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_FEED_LIST_TEXT_H_

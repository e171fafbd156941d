// Fuzz target: the feed list of the vellum command's local layer
// (feeds/feeds.json) as anyone who can write the data folder may leave it.
// A text the parser takes is written again and must parse to the same feeds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/vellum/fields/feed_list_text.h"

namespace {

bool Same(const vellum::cli::FeedEntry& a, const vellum::cli::FeedEntry& b) {
  return a.name == b.name && a.added == b.added && a.files == b.files &&
         a.first_id == b.first_id && a.last_id == b.last_id && a.md5 == b.md5 &&
         a.sha1 == b.sha1 && a.sha256 == b.sha256 && a.cookie_sites == b.cookie_sites &&
         a.threats.size() == b.threats.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<vellum::cli::FeedEntry> feeds;
  std::string error;
  if (!vellum::cli::ParseFeedManifest(text, &feeds, &error)) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  for (const vellum::cli::FeedEntry& feed : feeds) {
    if (!vellum::cli::IsValidFeedName(feed.name) || feed.first_id > feed.last_id) std::abort();
  }
  std::vector<vellum::cli::FeedEntry> again;
  if (!vellum::cli::ParseFeedManifest(vellum::cli::FeedManifestText(feeds), &again, &error) ||
      again.size() != feeds.size()) {
    std::abort();
  }
  for (size_t i = 0; i < feeds.size(); ++i) {
    if (!Same(feeds[i], again[i])) std::abort();
  }
  return 0;
}

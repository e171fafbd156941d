// FeedManifest: the feeds of the local layer of imported indicators, as
// `vellum feeds` keeps them in the data folder:
//   feeds/feeds.json   this list: each feed's name, when it was added, the
//                      files it came from, its threat ids (first and last)
//                      and threat names, and its counts by kind
//   feeds/NAME.defs    each feed's definitions source, as the importer
//                      wrote it with the feed's own ids
//   Local.DAT          the layer the engine loads: every feed's source
//                      compiled into one definitions file
// The list is JSON (schema 1, feed_list_text.h); a file that is not such a list is damaged,
// and Load says so naming it. Save replaces it atomically. Both products
// read it, to name the feed of a detection by an imported indicator.
#ifndef VELLUM_TOOLS_VELLUM_FEED_MANIFEST_H_
#define VELLUM_TOOLS_VELLUM_FEED_MANIFEST_H_

#include <string>
#include <vector>

#include "tools/vellum/fields/feed_list_text.h"

namespace vellum::cli {

class FeedManifest {
 public:
  explicit FeedManifest(std::string data_folder);

  // Reads the list; no list file is an empty list. False with *error
  // (naming the file) when it cannot be read or is damaged.
  bool Load(std::string* error);
  // Writes the list atomically (the folder feeds/ made when missing).
  bool Save(std::string* error) const;

  std::vector<FeedEntry>& Feeds() { return feeds_; }
  const std::vector<FeedEntry>& Feeds() const { return feeds_; }
  // The feed of that name, or null.
  const FeedEntry* Find(const std::string& name) const;
  // The names of the feeds that have a threat of that name, in list order.
  std::vector<std::string> FeedsOfThreat(const std::string& threat) const;

  std::string FeedsFolder() const;
  std::string ManifestPath() const;
  std::string SourcePath(const std::string& name) const;
  std::string LayerPath() const;

 private:
  std::string data_folder_;
  std::vector<FeedEntry> feeds_;
};

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_FEED_MANIFEST_H_

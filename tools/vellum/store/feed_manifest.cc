/*
 * Keeps the feed list in memory between a read of its JSON file and an atomic rewrite of it. Load
 * fills feeds_, the lookups and the Feeds() accessors work on that copy, and changes reach the
 * disk only through Save. Paths are built from data_folder_ on each call.
 */
#include "tools/vellum/store/feed_manifest.h"

#include "tools/vellum/host/host_files.h"

namespace vellum::cli {

namespace {

std::string Join(const std::string& folder, const std::string& name) {
  // Either separator is accepted, so a folder given as "data/" yields "data/feeds" without a
  // doubled separator.
  if (!folder.empty() && (folder.back() == '/' || folder.back() == host::Separator())) {
    return folder + name;
  }
  return folder + host::Separator() + name;
}

}  // namespace

FeedManifest::FeedManifest(std::string data_folder) : data_folder_(std::move(data_folder)) {}

bool FeedManifest::Load(std::string* error) {
  // Cleared before the checks, so a missing or unreadable file leaves an empty list and not the
  // one loaded earlier.
  feeds_.clear();
  const std::string path = ManifestPath();
  if (!host::Exists(path)) return true;
  std::string content, problem;
  if (!host::ReadWholeFile(path, &content)) {
    *error = path + " cannot be read (" + host::LastErrorText() + ")";
    return false;
  }
  if (!ParseFeedManifest(content, &feeds_, &problem)) {
    *error = path + " is damaged: " + problem;
    return false;
  }
  return true;
}

bool FeedManifest::Save(std::string* error) const {
  if (!host::IsDirectory(FeedsFolder()) && !host::MakeDirectories(FeedsFolder(), error)) {
    return false;
  }
  return host::WriteFileAtomically(ManifestPath(), FeedManifestText(feeds_), error);
}

const FeedEntry* FeedManifest::Find(const std::string& name) const {
  for (const FeedEntry& feed : feeds_) {
    if (feed.name == name) return &feed;
  }
  return nullptr;
}

std::vector<std::string> FeedManifest::FeedsOfThreat(const std::string& threat) const {
  std::vector<std::string> names;
  for (const FeedEntry& feed : feeds_) {
    for (const std::string& name : feed.threats) {
      if (name == threat) {
        // One match is enough: a feed that lists the threat twice is still named once.
        names.push_back(feed.name);
        break;
      }
    }
  }
  return names;
}

std::string FeedManifest::FeedsFolder() const { return Join(data_folder_, "feeds"); }
std::string FeedManifest::ManifestPath() const { return Join(FeedsFolder(), "feeds.json"); }
std::string FeedManifest::SourcePath(const std::string& name) const {
  return Join(FeedsFolder(), name + ".defs");
}
std::string FeedManifest::LayerPath() const { return Join(data_folder_, "Local.DAT"); }

}  // namespace vellum::cli

#include "scan/directory_walk.h"

#include <utility>

#include "scan/folder_prefetch.h"

namespace vellum {

DirectoryWalk::DirectoryWalk(platform::Platform& platform, std::string root,
                             bool recurse, FolderPrefetcher* prefetcher)
    : platform_(platform),
      prefetcher_(prefetcher),
      root_(std::move(root)),
      recurse_(recurse) {}

std::string DirectoryWalk::NextFolder() const {
  const char separator = platform::PathSeparator();
  if (!subfolders_.empty()) return folder_ + separator + subfolders_.front();
  for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
    if (level->next < level->subfolders.size()) {
      return level->folder + separator + level->subfolders[level->next];
    }
  }
  return std::string();
}

void DirectoryWalk::Enter(std::string folder) {
  folder_ = std::move(folder);
  files_.clear();
  next_file_ = 0;
  subfolders_.clear();
  std::vector<platform::FolderEntry> entries;
  const platform::Error listed = prefetcher_ != nullptr
                                     ? prefetcher_->List(folder_, &entries)
                                     : platform_.ListFolder(folder_, &entries);
  if (listed == platform::kOk) {
    for (platform::FolderEntry& entry : entries) {
      if (!entry.is_directory) {
        files_.push_back(std::move(entry));
      } else if (recurse_ && !entry.is_link && entry.name != "." && entry.name != "..") {
        subfolders_.push_back(std::move(entry.name));
      }
    }
  }
  if (prefetcher_ != nullptr) {
    const std::string next = NextFolder();
    if (!next.empty()) prefetcher_->Request(next);
  }
}

bool DirectoryWalk::Next(WalkFile* file) {
  if (!started_) {
    started_ = true;
    Enter(root_);
  }
  for (;;) {
    if (next_file_ < files_.size()) {
      const platform::FolderEntry& entry = files_[next_file_++];
      file->path = folder_ + platform::PathSeparator() + entry.name;
      file->size_low = entry.size_low;
      return true;
    }
    if (!subfolders_.empty()) {
      levels_.push_back(Level{folder_, std::move(subfolders_), 0});
      subfolders_.clear();
    }
    while (!levels_.empty() && levels_.back().next >= levels_.back().subfolders.size()) {
      levels_.pop_back();
    }
    if (levels_.empty()) return false;
    Level& level = levels_.back();
    Enter(level.folder + platform::PathSeparator() + level.subfolders[level.next++]);
  }
}

}  // namespace vellum

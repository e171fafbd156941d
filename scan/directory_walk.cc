/*
 * Walks a folder tree depth first with a stack, levels_, and gives the files of one folder per
 * batch. NextFiles drives it: once files_ is used up, it pops finished levels and has
 * EnterSubfolder open the next subfolder, whose listing Push splits into files and subfolders.
 * files_ and next_file_ serve only the deepest level. A folder that fails to open adds no level,
 * and the loop passes to the next one.
 */
#include "scan/directory_walk.h"

#include <algorithm>
#include <utility>

#include "scan/directory_filter.h"
#include "scan/file_paths.h"
#include "scan/folder_prefetch.h"

namespace vellum {

namespace {

// A subfolder gone since its folder was listed was not missed.
bool Vanished(platform::Error error) {
  return error == platform::kFileNotFound || error == platform::kPathNotFound;
}

}  // namespace

// An inactive filter is stored as null, so Push skips its questions and RequestNext may ask for
// nested listings. Whether it is active is asked only here.
DirectoryWalk::DirectoryWalk(platform::Platform& platform, std::string root, bool recurse,
                             UnreadSink unread, FolderPrefetcher* prefetcher,
                             DirectoryFilter* filter, UnreadSink skipped_link)
    : platform_(platform),
      prefetcher_(prefetcher),
      filter_(filter != nullptr && filter->Active() ? filter : nullptr),
      unread_(std::move(unread)),
      skipped_link_(std::move(skipped_link)),
      root_(std::move(root)),
      recurse_(recurse) {}

void DirectoryWalk::Push(std::string path, std::string name, std::string below,
                         std::shared_ptr<platform::FolderHandle> handle,
                         std::vector<platform::FolderEntry> entries) {
  Level level;
  level.path = std::move(path);
  level.name = std::move(name);
  level.below = std::move(below);
  level.handle = std::move(handle);
  files_.clear();
  next_file_ = 0;
  for (platform::FolderEntry& entry : entries) {
    if (!entry.is_directory) {
      // A file the filter leaves out is never given, so never opened.
      if (filter_ != nullptr && !filter_->AdmitsFile(*level.handle, level.below, entry)) continue;
      files_.push_back(std::move(entry));
    } else if (recurse_ && entry.name != "." && entry.name != ".." &&
               // A folder the filter leaves out is never opened or listed.
               (filter_ == nullptr ||
                filter_->AdmitsFolder(*level.handle, level.below, entry.name))) {
      if (!entry.is_link) {
        level.subfolders.push_back(std::move(entry.name));
      } else if (skipped_link_) {
        skipped_link_(JoinPath(level.path, entry.name));
      }
    }
  }
  // The 66th level pushed makes index 64 let go of its handle, while 0 to 63 keep theirs.
  levels_.push_back(std::move(level));
  // Below the levels held, a folder's handle goes once the walk is inside a
  // subfolder of it (the files listed from it keep it while they wait).
  if (levels_.size() >= kHeldFolderLevels + 2) levels_[levels_.size() - 2].handle.reset();
  RequestNext();
}

void DirectoryWalk::EnterRoot() {
  std::unique_ptr<platform::FolderHandle> handle;
  std::vector<platform::FolderEntry> entries;
  if (platform_.OpenFolder(root_, &handle) != platform::kOk || handle == nullptr ||
      handle->List(&entries) != platform::kOk) {
    // No level is pushed, so NextFiles finds levels_ empty and ends. Unlike a subfolder, a root
    // that has vanished is told as unread.
    Unread(root_);
    return;
  }
  // Comes before Push, which already asks the filter about the root's entries.
  if (filter_ != nullptr) filter_->StartAt(*handle);
  Push(root_, std::string(), std::string(), std::move(handle), std::move(entries));
}

void DirectoryWalk::EnterSubfolder(size_t parent, const std::string& name) {
  files_.clear();
  next_file_ = 0;
  std::string path = JoinPath(levels_[parent].path, name);
  if (!Reopen(parent)) {
    // Open is not reached for this path, so nothing would take a listing asked for earlier.
    if (prefetcher_ != nullptr) prefetcher_->Forget(path);
    Unread(path);
    return;
  }
  std::shared_ptr<platform::FolderHandle> handle;
  std::vector<platform::FolderEntry> entries;
  platform::Error error = platform::kOk;
  if (prefetcher_ != nullptr) {
    error = prefetcher_->Open(*levels_[parent].handle, name, path, &handle, &entries);
  } else {
    std::unique_ptr<platform::FolderHandle> opened;
    error = OpenAndListFolder(*levels_[parent].handle, name, &opened, &entries);
    handle = std::move(opened);
  }
  if (error != platform::kOk || handle == nullptr) {
    if (!Vanished(error)) Unread(path);
    return;
  }
  Push(std::move(path), name, DirectoryFilter::Below(levels_[parent].below, name),
       std::move(handle), std::move(entries));
}

bool DirectoryWalk::Reopen(size_t index) {
  if (levels_[index].handle != nullptr) return true;
  size_t held = index;
  while (held > 0 && levels_[held].handle == nullptr) --held;
  if (levels_[held].handle == nullptr) return false;
  std::shared_ptr<platform::FolderHandle> handle = levels_[held].handle;
  for (size_t level = held + 1; level <= index; ++level) {
    std::unique_ptr<platform::FolderHandle> below;
    if (handle->OpenSubfolder(levels_[level].name, &below) != platform::kOk ||
        below == nullptr) {
      return false;
    }
    // Each handle replaces the one above it, so the folders between are not kept: from a handle at
    // 63 to index 66, 64 and 65 are opened on the way and only 66 is stored.
    handle = std::move(below);
  }
  levels_[index].handle = std::move(handle);
  return true;
}

void DirectoryWalk::RequestNext() {
  if (prefetcher_ == nullptr) return;
  for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
    if (level->next < level->subfolders.size()) {
      // A folder let go would have to be opened again first: not ahead.
      if (level->handle == nullptr) return;
      // The walk may have passed folders that were not asked for, and those are skipped now. With
      // 20 subfolders, next 3 and requested 0, this asks for 3 to 10; at next 4 only 11 is left to
      // ask.
      level->requested = std::max(level->requested, level->next);
      const size_t end = std::min(level->subfolders.size(), level->next + kPrefetchSiblings);
      while (level->requested < end) {
        const std::string& name = level->subfolders[level->requested];
        // Without a filter the walk enters every subfolder the listing
        // names but links: the listing may ask for them in turn.
        if (!prefetcher_->Request(level->handle, name, JoinPath(level->path, name),
                                  filter_ == nullptr ? kPrefetchSubfolders : 0)) {
          // requested stays where it is, so a later Push can try this folder again unless the walk
          // has entered it.
          return;
        }
        ++level->requested;
      }
      return;
    }
  }
}

bool DirectoryWalk::NextWaitsForListing() const {
  if (prefetcher_ == nullptr || !started_ || !AtFolderEnd()) return false;
  // The folder NextFiles enters next: the next subfolder of the deepest
  // level that has any left.
  for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
    if (level->next < level->subfolders.size()) {
      // The text must be built as RequestNext builds it, since the path alone names the folder
      // here.
      return prefetcher_->Unfinished(JoinPath(level->path, level->subfolders[level->next]));
    }
  }
  return false;
}

bool DirectoryWalk::NextFiles(size_t most, WalkBatch* batch) {
  batch->files.clear();
  if (!started_) {
    started_ = true;
    EnterRoot();
  }
  for (;;) {
    if (next_file_ < files_.size()) {
      const Level& level = levels_.back();
      batch->folder_path = level.path;
      batch->folder = level.handle;
      // A most of 0 gives one file. Bounding by what is left before adding keeps a huge most from
      // overflowing; 70 files with most 32 come as 32, 32 and 6.
      const size_t end = next_file_ + std::min(std::max<size_t>(most, 1), files_.size() - next_file_);
      batch->files.reserve(end - next_file_);
      for (; next_file_ < end; ++next_file_) batch->files.push_back(std::move(files_[next_file_]));
      return true;
    }
    while (!levels_.empty() && levels_.back().next >= levels_.back().subfolders.size()) {
      levels_.pop_back();
    }
    if (levels_.empty()) return false;
    const size_t parent = levels_.size() - 1;
    Level& level = levels_[parent];
    // next moves on before the folder is entered, so one that fails is not tried twice. level must
    // not be used after EnterSubfolder, whose Push may reallocate levels_.
    const std::string name = level.subfolders[level.next++];
    EnterSubfolder(parent, name);
  }
}

}  // namespace vellum

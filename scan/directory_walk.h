// DirectoryWalk: the files of a folder tree in the directory scan's order,
// a batch of one folder's files at a time. A folder's files come in listing order before its
// subfolders are entered; subfolders are walked depth first, in listing
// order. Only the files of the root are given unless the walk recurses.
//
// Each folder is listed once, when the walk reaches it: its files are given
// in listing order and its subfolders, from the same listing, entered once
// they have all been given. (A second listing for the subfolders would read
// the folder again; the engine itself creates no folder while it walks.)
// Subfolder entries that are symbolic links or junctions are not entered (a
// link cycle would never end); a link to a file is given like a file. A
// recursing walk tells the `skipped_link` sink the full path of each link
// to a folder it does not enter (one the filter leaves out is not told).
//
// Folders are held open (platform::FolderHandle) and every subfolder and
// file is opened by name relative to its folder, so neither depth nor path
// length limits the walk: paths are only texts for the events. The walk
// holds the handles of the first kHeldFolderLevels levels and of the folder
// whose files it gives; a deeper folder's handle is let go when the walk
// goes below it and opened again from the deepest handle held, name by
// name, when the walk comes back to enter its next subfolder.
//
// What cannot be read is told to the `unread` sink with its full path: the
// root or a subfolder that cannot be opened or listed (a subfolder that
// vanished since its parent was listed is not counted), and each remaining
// subfolder of a folder that cannot be opened again.
//
// With a DirectoryFilter, a subfolder the filter leaves out is never opened
// or listed (and never counted as unread), and a file it leaves out is never
// given.
#ifndef VELLUM_SCAN_DIRECTORY_WALK_H_
#define VELLUM_SCAN_DIRECTORY_WALK_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vellum {

class DirectoryFilter;
class FolderPrefetcher;

// The levels whose folder handles the walk keeps open.
inline constexpr size_t kHeldFolderLevels = 64;
// The subfolders of one folder the walk asks to be listed ahead.
inline constexpr size_t kPrefetchSiblings = 8;
// The subfolders of a folder listed ahead that its listing asks for in turn.
inline constexpr size_t kPrefetchSubfolders = 1;

// Files of one folder, in listing order, as the walk gives them.
struct WalkBatch {
  std::string folder_path;  // a file's path is this joined with its name
  std::shared_ptr<platform::FolderHandle> folder;  // the files' folder, open
  // Names and, where the listing gives them, sizes (platform::FolderEntry).
  std::vector<platform::FolderEntry> files;
};

// Receives the full path of an entry that could not be read (or, as the
// skipped-link sink, of a link to a folder not entered).
using UnreadSink = std::function<void(const std::string& path)>;

class DirectoryWalk {
 public:
  // `root` is used as given; a trailing separator is not doubled. With a
  // prefetcher, each folder entered asks for the next folders of the walk
  // to be opened and listed ahead. A filter (may be null) must outlive the
  // walk.
  DirectoryWalk(platform::Platform& platform, std::string root, bool recurse,
                UnreadSink unread = nullptr, FolderPrefetcher* prefetcher = nullptr,
                DirectoryFilter* filter = nullptr, UnreadSink skipped_link = nullptr);

  // The next files, at most `most` (at least 1) and all of one folder;
  // false when the walk has ended.
  bool NextFiles(size_t most, WalkBatch* batch);
  // True when the next call of NextFiles lists a folder before it gives files
  // (the files of the folder being walked have all been given).
  bool AtFolderEnd() const { return next_file_ >= files_.size(); }
  // True when the next call of NextFiles enters a folder asked of the
  // prefetcher whose listing is not done: it would wait for it, or list it
  // itself when no listing thread has started it yet.
  bool NextWaitsForListing() const;

 private:
  struct Level {
    std::string path;
    std::string name;  // in the folder above ("" for the root)
    std::string below;  // the path below the root, "/"-joined (filter)
    std::shared_ptr<platform::FolderHandle> handle;  // null: let go
    std::vector<std::string> subfolders;
    size_t next = 0;
    size_t requested = 0;  // subfolders asked of the prefetcher
  };
  void EnterRoot();
  // Opens and lists the subfolder `name` of the level at `parent`.
  void EnterSubfolder(size_t parent, const std::string& name);
  // Takes the listing of a folder just opened as the new deepest level.
  void Push(std::string path, std::string name, std::string below,
            std::shared_ptr<platform::FolderHandle> handle,
            std::vector<platform::FolderEntry> entries);
  // Makes sure the level at `index` holds its handle, opening it again from
  // the deepest level above it that holds one. False when it cannot.
  bool Reopen(size_t index);
  // Asks the prefetcher for the folders the walk enters after the files of
  // the deepest level: the next subfolders of the deepest level that has
  // any left (the first is entered next; the others follow its own
  // subfolders), up to kPrefetchSiblings beyond the next.
  void RequestNext();
  void Unread(const std::string& path) const {
    if (unread_) unread_(path);
  }

  platform::Platform& platform_;
  FolderPrefetcher* const prefetcher_;
  DirectoryFilter* const filter_;
  const UnreadSink unread_;
  const UnreadSink skipped_link_;
  const std::string root_;
  const bool recurse_;
  bool started_ = false;
  // The files of the deepest level, still to give from next_file_.
  std::vector<platform::FolderEntry> files_;
  size_t next_file_ = 0;
  std::vector<Level> levels_;
};

}  // namespace vellum

#endif  // VELLUM_SCAN_DIRECTORY_WALK_H_

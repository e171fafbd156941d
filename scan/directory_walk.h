// DirectoryWalk: the files of a folder tree in the directory scan's order,
// one at a time. A folder's files come in listing order before its
// subfolders are entered; subfolders are walked depth first, in listing
// order. Only the files of the root are given unless the walk recurses.
//
// Each folder is listed once, when the walk reaches it: its files are given
// in listing order and its subfolders, from the same listing, entered once
// they have all been given. (A second listing for the subfolders would stat
// every entry again; the engine itself creates no folder while it walks.) A
// folder that cannot be listed gives nothing. Subfolder entries that are symbolic links
// or junctions are not entered (a link cycle would never end); a link to a
// file is given like a file. Per level the walk keeps the folder's path and
// the names of the subfolders still to enter.
#ifndef VELLUM_SCAN_DIRECTORY_WALK_H_
#define VELLUM_SCAN_DIRECTORY_WALK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vellum {

class FolderPrefetcher;

struct WalkFile {
  std::string path;       // folder + separator + entry name
  uint32_t size_low = 0;  // low 32 bits of the size, from the listing
};

class DirectoryWalk {
 public:
  // `root` is used as given (without a trailing separator). With a
  // prefetcher, each folder entered asks for the next folder of the walk to
  // be listed ahead.
  DirectoryWalk(platform::Platform& platform, std::string root, bool recurse,
                FolderPrefetcher* prefetcher = nullptr);

  // The next file; false when the walk has ended.
  bool Next(WalkFile* file);
  // True when the next call of Next lists a folder before it gives a file
  // (the files of the folder being walked have all been given).
  bool AtFolderEnd() const { return next_file_ >= files_.size(); }

 private:
  struct Level {
    std::string folder;
    std::vector<std::string> subfolders;
    size_t next = 0;
  };
  // Lists `folder`: its files become the ones to give, its subfolders wait
  // until they have been given.
  void Enter(std::string folder);
  // The folder the walk enters after the files of the current one, or "".
  std::string NextFolder() const;

  platform::Platform& platform_;
  FolderPrefetcher* const prefetcher_;
  const std::string root_;
  const bool recurse_;
  bool started_ = false;
  std::string folder_;  // the folder whose files are given
  std::vector<platform::FolderEntry> files_;
  size_t next_file_ = 0;
  std::vector<std::string> subfolders_;  // of folder_, entered after its files
  std::vector<Level> levels_;
};

}  // namespace vellum

#endif  // VELLUM_SCAN_DIRECTORY_WALK_H_

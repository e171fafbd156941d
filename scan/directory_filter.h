// DirectoryFilter: what one directory scan leaves out, from the settings
// the host set (engine/directory_filter_settings.h). The walk asks it about
// each folder before it opens and lists it, and about each file before the
// file goes to its check, so an excluded folder is never listed (nor counted
// as unread) and an excluded file never opened.
//
// A folder is left out when an excluded-folder glob matches its name or its
// path below the scanned folder, or, with one file system, when it is on
// another volume than the scanned folder (a mount point inside the tree).
// A file is left out when an excluded-file glob matches its name or its path
// below the scanned folder, or when it has more bytes than the largest file
// (a file of exactly that size is scanned). Paths below the
// scanned folder join their components with "/" on both products, so the
// same glob leaves out the same entries everywhere.
//
// One filter serves one walk, on the walk's thread.
#ifndef VELLUM_SCAN_DIRECTORY_FILTER_H_
#define VELLUM_SCAN_DIRECTORY_FILTER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/directory_filter_settings.h"
#include "platform/platform.h"
#include "scan/glob_pattern.h"

namespace vellum {

class DirectoryFilter {
 public:
  // Compiles the settings' globs (the host's call checked them; one that
  // does not compile any more is left out, leaving out nothing).
  explicit DirectoryFilter(const DirectoryFilterSettings& settings);

  // True when the settings leave anything out.
  bool Active() const { return active_; }
  // The walk has opened its root: the volume every folder must share with
  // one file system. When it cannot be told, no folder is left out for
  // its volume.
  void StartAt(platform::FolderHandle& root);

  // `below` is the path of the entry's folder below the scanned folder
  // ("" for the scanned folder itself), components joined with "/".
  // With a largest file, an entry whose listing gave no size gets it from
  // `folder` (a status call, never an open) and keeps it.
  bool AdmitsFile(platform::FolderHandle& folder, const std::string& below,
                  platform::FolderEntry& entry) const;
  // The subfolder `name` of `parent` (whose path below the scanned folder
  // is `below`). A subfolder whose volume cannot be told is admitted (the
  // walk then reports what it cannot open).
  bool AdmitsFolder(platform::FolderHandle& parent, const std::string& below,
                    const std::string& name) const;

  // The path below the scanned folder of the entry `name` of the folder at
  // `below`.
  static std::string Below(const std::string& below, const std::string& name);

 private:
  struct Globs {
    std::vector<GlobPattern> names;  // without a separator: the name
    std::vector<GlobPattern> paths;  // with one: the path below
  };
  static Globs Compile(const std::vector<std::string>& patterns);
  static bool Excludes(const Globs& globs, const std::string& below, const std::string& name);

  Globs files_;
  Globs folders_;
  std::optional<uint64_t> largest_file_;
  bool one_file_system_ = false;
  std::optional<uint64_t> root_volume_;
  bool active_ = false;
};

}  // namespace vellum

#endif  // VELLUM_SCAN_DIRECTORY_FILTER_H_

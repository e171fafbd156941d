// WatchExclusions: what `vellum watch` never judges, with the scan's own
// patterns (scan/glob_pattern.h): --exclude GLOB (a file name, or a path
// below a watched folder), --exclude-dir GLOB (a folder name at any depth,
// or a folder's path below a watched folder) and --exclude-user (a user
// number). A path outside every watched folder is matched by its name and
// its folders' names only. Compile fails with the option and the pattern in
// words.
#ifndef VELLUM_TOOLS_VELLUM_WATCH_EXCLUSIONS_H_
#define VELLUM_TOOLS_VELLUM_WATCH_EXCLUSIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scan/glob_pattern.h"

namespace vellum::cli {

class WatchExclusions {
 public:
  // `roots`: the watched folders, absolute, without a trailing separator.
  bool Compile(const std::vector<std::string>& roots, const std::vector<std::string>& files,
               const std::vector<std::string>& folders, const std::vector<uint32_t>& users,
               std::string* error);
  // True when the file at absolute `path`, or the event of user `uid`, is
  // left alone.
  bool Excluded(const std::string& path, std::optional<uint32_t> uid) const;
  bool Empty() const { return files_.empty() && folders_.empty() && users_.empty(); }

 private:
  std::vector<std::string> roots_;
  std::vector<GlobPattern> files_;
  std::vector<GlobPattern> folders_;
  std::vector<uint32_t> users_;
};

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_WATCH_EXCLUSIONS_H_

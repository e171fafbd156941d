// DirectoryFilterSettings: what the host asked a directory scan to leave
// out (SetScanFilter): files and folders by glob (scan/glob_pattern.h,
// checked when they are set), files above a size, folders on another file
// system than the scanned folder. The engine keeps the host's settings and
// gives each ScanDirectory a copy when it starts; scan/directory_filter.h
// applies them. Empty settings leave the scan as it is without a filter.
#ifndef VELLUM_ENGINE_DIRECTORY_FILTER_SETTINGS_H_
#define VELLUM_ENGINE_DIRECTORY_FILTER_SETTINGS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellum {

// The most patterns of each kind one scan takes.
inline constexpr size_t kMostFilterPatterns = 256;

struct DirectoryFilterSettings {
  std::vector<std::string> excluded_files;    // globs of files not opened
  std::vector<std::string> excluded_folders;  // globs of folders not listed
  std::optional<uint64_t> largest_file;       // bytes; a larger file is left out
  bool one_file_system = false;               // stay on the scanned folder's

  bool Empty() const {
    return excluded_files.empty() && excluded_folders.empty() && !largest_file &&
           !one_file_system;
  }
};

}  // namespace vellum

#endif  // VELLUM_ENGINE_DIRECTORY_FILTER_SETTINGS_H_

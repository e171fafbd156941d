/*
 * Decides which files and folders a walk leaves out by matching compiled globs and then comparing
 * sizes or volumes. The constructor sorts the globs by whether they need a path, and the two
 * Admits methods share Excludes to test them. StartAt must run before the first folder is judged,
 * since the volume test compares with what it records.
 */
#include "scan/directory_filter.h"

#include <utility>

namespace vellum {

DirectoryFilter::DirectoryFilter(const DirectoryFilterSettings& settings)
    : files_(Compile(settings.excluded_files)),
      folders_(Compile(settings.excluded_folders)),
      largest_file_(settings.largest_file),
      one_file_system_(settings.one_file_system),
      active_(!settings.Empty()) {}

DirectoryFilter::Globs DirectoryFilter::Compile(const std::vector<std::string>& patterns) {
  Globs globs;
  for (const std::string& pattern : patterns) {
    std::string error;
    std::optional<GlobPattern> glob = GlobPattern::Compile(pattern, &error);
    if (!glob) continue;
    (glob->ForPaths() ? globs.paths : globs.names).push_back(std::move(*glob));
  }
  return globs;
}

std::string DirectoryFilter::Below(const std::string& below, const std::string& name) {
  // An empty `below` adds no separator: "" and "c" give "c", while "a/b" and "c" give "a/b/c".
  return below.empty() ? name : below + "/" + name;
}

bool DirectoryFilter::Excludes(const Globs& globs, const std::string& below,
                               const std::string& name) {
  // Each text is decoded once for all the globs, and the path only for
  // the globs that need it.
  if (!globs.names.empty()) {
    const std::u32string characters = GlobCharacters(name);
    for (const GlobPattern& glob : globs.names) {
      if (glob.MatchesCharacters(characters)) return true;
    }
  }
  if (globs.paths.empty()) return false;
  const std::u32string path = GlobCharacters(Below(below, name));
  for (const GlobPattern& glob : globs.paths) {
    if (glob.MatchesCharacters(path)) return true;
  }
  return false;
}

void DirectoryFilter::StartAt(platform::FolderHandle& root) {
  // Cleared first, so a failed query leaves no volume from an earlier start to compare with.
  root_volume_.reset();
  if (!one_file_system_) return;
  uint64_t volume = 0;
  // The empty name asks for the volume of the root folder itself.
  if (root.Volume(std::string(), &volume) == platform::kOk) root_volume_ = volume;
}

bool DirectoryFilter::AdmitsFile(platform::FolderHandle& folder, const std::string& below,
                                 platform::FolderEntry& entry) const {
  // Globs are tried before the size, so a file excluded by name costs no status call.
  if (Excludes(files_, below, entry.name)) return false;
  if (!largest_file_) return true;
  if (!entry.size_known) {
    // The listing left the size to a status call (never an open); a file
    // that vanished since it was listed is dropped, as the walk drops it.
    uint64_t size = 0;
    if (folder.FileSize(entry.name, &size) != platform::kOk) return false;
    entry.size = size;
    entry.size_known = true;
  }
  return entry.size <= *largest_file_;
}

bool DirectoryFilter::AdmitsFolder(platform::FolderHandle& parent, const std::string& below,
                                   const std::string& name) const {
  if (Excludes(folders_, below, name)) return false;
  // Set only when one file system was asked for and the root's volume was found, so this one test
  // covers both.
  if (root_volume_) {
    uint64_t volume = 0;
    if (parent.Volume(name, &volume) == platform::kOk && volume != *root_volume_) return false;
  }
  return true;
}

}  // namespace vellum

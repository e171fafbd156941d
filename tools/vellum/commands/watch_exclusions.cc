/*
 * Decides whether a path is left out, by user or by glob pattern. Compile must run first: it keeps
 * the roots and users and turns the texts into patterns, which Excluded then tries against a path.
 * A pattern with ForPaths sees the path below a root and cannot match outside the roots; the
 * others see single names, wherever the path lies.
 */
#include "tools/vellum/commands/watch_exclusions.h"

#include <algorithm>

namespace vellum::cli {

namespace {

// The path below `root` ("" when `path` is not inside it).
std::optional<std::string> Below(const std::string& path, const std::string& root) {
  if (root == "/") return path.size() > 1 ? std::optional(path.substr(1)) : std::nullopt;
  // The slash test keeps siblings out: for root "/home/a", "/home/ab/x" has 'b' at index 7, not
  // '/'. The root must come without a trailing slash.
  if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 ||
      path[root.size()] != '/') {
    return std::nullopt;
  }
  return path.substr(root.size() + 1);
}

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

bool WatchExclusions::Compile(const std::vector<std::string>& roots,
                              const std::vector<std::string>& files,
                              const std::vector<std::string>& folders,
                              const std::vector<uint32_t>& users, std::string* error) {
  roots_ = roots;
  users_ = users;
  const auto compile = [&](const std::vector<std::string>& texts, const char* option,
                           std::vector<GlobPattern>* into) {
    for (const std::string& text : texts) {
      std::string why;
      std::optional<GlobPattern> pattern = GlobPattern::Compile(text, &why);
      if (!pattern) {
        *error = std::string(option) + " \"" + text + "\": " + why;
        return false;
      }
      into->push_back(std::move(*pattern));
    }
    return true;
  };
  files_.clear();
  folders_.clear();
  // Stops at the first text that does not compile, so the error names that one.
  return compile(files, "--exclude", &files_) && compile(folders, "--exclude-dir", &folders_);
}

bool WatchExclusions::Excluded(const std::string& path, std::optional<uint32_t> uid) const {
  if (uid && std::find(users_.begin(), users_.end(), *uid) != users_.end()) return true;
  if (files_.empty() && folders_.empty()) return false;
  std::optional<std::string> relative;
  for (const std::string& root : roots_) {
    // The first root that holds the path wins: with "/srv" before "/srv/www", "/srv/www/a" becomes
    // "www/a".
    if ((relative = Below(path, root))) break;
  }
  const std::vector<std::string> parts = Components(relative ? *relative : path);
  if (parts.empty()) return false;
  for (const GlobPattern& pattern : files_) {
    if (pattern.ForPaths() ? relative && pattern.Matches(*relative) : pattern.Matches(parts.back())) {
      return true;
    }
  }
  std::string folder;
  // The last part is the path's own name, so folder patterns skip it: "www/cache/a.tmp" tries
  // "www", then "www/cache" (just "cache" for a name pattern).
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    folder += (i == 0 ? "" : "/") + parts[i];
    for (const GlobPattern& pattern : folders_) {
      if (pattern.ForPaths() ? relative && pattern.Matches(folder) : pattern.Matches(parts[i])) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace vellum::cli

#include "tools/vellum/fields/prefix_roots.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vellum::cli {

namespace {

namespace fs = std::filesystem;

// The real path of a folder; "" when it is not one.
std::string RealFolder(const fs::path& path) {
  std::error_code failed;
  const fs::path real = fs::canonical(path, failed);
  if (failed || !fs::is_directory(real, failed) || failed) return "";
  return real.string();
}

// True when `inner` is `outer` or lies below it (both real paths).
bool Within(const std::string& inner, const std::string& outer, bool recurse) {
  if (inner == outer) return true;
  if (!recurse) return false;
  const std::string base = outer.back() == '/' ? outer : outer + "/";
  return inner.compare(0, base.size(), base) == 0;
}

// `path` with the folder above it by its real path.
std::string RealParent(const std::string& path) {
  const fs::path given(path);
  std::error_code failed;
  const fs::path parent = fs::canonical(given.parent_path(), failed);
  return failed ? path : (parent / given.filename()).string();
}

}  // namespace

bool IsLinkedUserFolder(const PrefixRoots& roots, const std::string& path) {
  if (roots.followed.empty() && roots.covered.empty()) return false;
  const std::string real = RealParent(path);
  const auto same = [&real](const LinkedFolder& link) { return RealParent(link.link) == real; };
  return std::any_of(roots.followed.begin(), roots.followed.end(), same) ||
         std::any_of(roots.covered.begin(), roots.covered.end(), same);
}

PrefixRoots WholePrefixRoots(const std::string& prefix, const std::vector<std::string>& walked,
                             bool recurse) {
  const fs::path drive = fs::path(prefix) / "drive_c";
  std::vector<LinkedFolder> links;
  std::error_code failed;
  std::vector<fs::path> users;
  for (fs::directory_iterator it(drive / "users", failed), end; !failed && it != end;
       it.increment(failed)) {
    users.push_back(it->path());
  }
  std::sort(users.begin(), users.end());
  for (const fs::path& user : users) {
    for (const char* name : kLinkedUserFolders) {
      const fs::path link = user / name;
      std::error_code status_failed;
      if (!fs::is_symlink(fs::symlink_status(link, status_failed)) || status_failed) continue;
      const std::string target = RealFolder(link);
      if (!target.empty()) links.push_back({link.string(), target});
    }
  }

  // Candidates in order: drive_c, then each distinct target.
  struct Candidate {
    std::string shown;  // the path the scan walks
    std::string real;
  };
  std::vector<Candidate> candidates;
  const std::string drive_real = RealFolder(drive);
  candidates.push_back({drive.string(), drive_real.empty() ? drive.string() : drive_real});
  for (const LinkedFolder& link : links) {
    const bool known = std::any_of(candidates.begin(), candidates.end(),
                                   [&](const Candidate& c) { return c.real == link.target; });
    if (!known) candidates.push_back({link.target, link.target});
  }
  std::vector<std::string> walked_real;
  for (const std::string& folder : walked) {
    const std::string real = RealFolder(folder);
    if (!real.empty()) walked_real.push_back(real);
  }

  PrefixRoots roots;
  std::vector<std::string> kept_real;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& candidate = candidates[i];
    bool inside = std::any_of(walked_real.begin(), walked_real.end(), [&](const std::string& w) {
      return Within(candidate.real, w, recurse);
    });
    for (size_t j = 0; j < candidates.size() && !inside; ++j) {
      // Inside another candidate that is not itself (a distinct real path).
      inside = j != i && candidates[j].real != candidate.real &&
               Within(candidate.real, candidates[j].real, recurse);
    }
    if (inside) continue;
    roots.folders.push_back(candidate.shown);
    kept_real.push_back(candidate.real);
  }
  // A link is followed when its target is walked in a folder the scan
  // walks for a link; one whose target is walked anyway (in drive_c, or in
  // a folder the user named) is covered.
  for (const LinkedFolder& link : links) {
    bool followed = false;
    for (size_t k = 0; k < kept_real.size() && !followed; ++k) {
      followed = kept_real[k] != drive_real && Within(link.target, kept_real[k], recurse);
    }
    (followed ? roots.followed : roots.covered).push_back(link);
  }
  return roots;
}

}  // namespace vellum::cli

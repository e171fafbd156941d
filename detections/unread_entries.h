// UnreadEntries: the entries of the last directory, memory or registry scan
// that could not be read: folders that could not be opened or listed, files
// that took the digest test but could not be opened or read for it; running
// processes that could not be opened or listed (a text naming the process,
// not a path); after a registry scan, the parts of the registry that could
// not be read. The count goes on past kUnreadPathsKept; only the first texts
// are kept. The engine keeps a second list of this kind for the links to
// folders a directory scan did not enter.
//
// Not locked itself: the engine keeps one and its users hold the engine
// lock around every call (the scan's worker adds, host threads ask).
#ifndef VELLUM_DETECTIONS_UNREAD_ENTRIES_H_
#define VELLUM_DETECTIONS_UNREAD_ENTRIES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vellum {

inline constexpr size_t kUnreadPathsKept = 1000;

class UnreadEntries {
 public:
  // Empties the list: a directory or memory scan starts.
  void Reset();
  // Counts one entry; keeps its full path while fewer than kUnreadPathsKept
  // are kept.
  void Add(std::string path);
  // Counts `count` entries whose paths are not kept.
  void AddUnlisted(uint64_t count) { count_ += count; }
  // Entries counted since the last Reset (not only those kept).
  uint64_t Count() const { return count_; }
  // The path of the index-th entry, or null past the ones kept.
  const std::string* Path(size_t index) const;

 private:
  uint64_t count_ = 0;
  std::vector<std::string> paths_;
};

}  // namespace vellum

#endif  // VELLUM_DETECTIONS_UNREAD_ENTRIES_H_

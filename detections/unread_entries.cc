/*
 * Counts entries without limit but stores paths only up to a cap, so a scan with countless
 * failures keeps its memory bounded.
 */
#include "detections/unread_entries.h"

#include <utility>

namespace vellum {

void UnreadEntries::Reset() {
  count_ = 0;
  paths_.clear();
}

void UnreadEntries::Add(std::string path) {
  ++count_;
  if (paths_.size() < kUnreadPathsKept) paths_.push_back(std::move(path));
}

const std::string* UnreadEntries::Path(size_t index) const {
  return index < paths_.size() ? &paths_[index] : nullptr;
}

}  // namespace vellum

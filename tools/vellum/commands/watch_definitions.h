// DefinitionsWatch: tells `vellum watch` when the definitions of its data
// folder change, whoever changes them (`vellum update`, `vellum feeds add`
// or `remove`, a copy): an inotify watch on the folder, read by a thread
// of its own, calls `changed` when Vod.DAT or Local.DAT is closed after a
// write, renamed into place or removed, once for the events of one read.
// `changed` must not wait (the watcher's Reload does not: its reload waits
// for the folder's lock on a thread of its own). Stops when destroyed.
#ifndef VELLUM_TOOLS_VELLUM_WATCH_DEFINITIONS_H_
#define VELLUM_TOOLS_VELLUM_WATCH_DEFINITIONS_H_

#include <functional>
#include <memory>
#include <string>

namespace vellum::cli {

class DefinitionsWatch {
 public:
  // The watch of `folder`; nullptr with `*error` when it cannot be set.
  static std::unique_ptr<DefinitionsWatch> Start(const std::string& folder,
                                                 std::function<void()> changed,
                                                 std::string* error);
  virtual ~DefinitionsWatch() = default;  // stops the thread
};

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_WATCH_DEFINITIONS_H_

// FolderLock: one vellum command at a time on a data folder. The engine
// rewrites its definitions file when it applies delta updates, and the
// command rewrites its detection states and quarantine catalogue; two
// commands on one folder at once could lose what the other wrote. Every
// command that opens the engine first takes an exclusive lock on the
// folder's ".lock" file, and waits for it when another command holds it.
// The system drops the lock when the process ends, however it ends.
#ifndef VELLUM_TOOLS_VELLUM_FOLDER_LOCK_H_
#define VELLUM_TOOLS_VELLUM_FOLDER_LOCK_H_

#include <functional>
#include <memory>
#include <string>

namespace vellum::cli {

class FolderLock {
 public:
  virtual ~FolderLock() = default;  // releases the lock

  // Locks `folder`; when another process holds it, calls `waiting` once and
  // waits. nullptr with `*error` when the lock file cannot be made or locked.
  static std::unique_ptr<FolderLock> Acquire(const std::string& folder,
                                             const std::function<void()>& waiting,
                                             std::string* error);
};

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_FOLDER_LOCK_H_

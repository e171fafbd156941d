// The emulated registry of the POSIX backend: the in-memory registry tree,
// persisted in a folder as one "WINE REGISTRY Version 2" text file per
// predefined root. Every change rewrites its root's file with an atomic
// replace (a synced temporary file renamed over the old one), so a crash
// leaves the old or the new text, never a mix.
//
// The folder is VELLUM_REGISTRY when set, else $XDG_STATE_HOME/vellum/registry,
// else $HOME/.local/state/vellum/registry; it is created at the first change.
// A root file that cannot be parsed is set aside as "<file>.corrupt" (the
// root starts empty) rather than overwritten.
#ifndef VELLUM_PLATFORM_POSIX_POSIX_REGISTRY_H_
#define VELLUM_PLATFORM_POSIX_POSIX_REGISTRY_H_

#include <mutex>
#include <string>

#include "platform/registry_tree.h"

namespace vellum::platform::posix {

class PosixRegistry : public RegistryTree {
 public:
  // The store of the environment's folder.
  PosixRegistry();
  // The store of `folder` (an empty folder: nothing is read or written).
  explicit PosixRegistry(std::string folder);

  const std::string& Folder() const { return folder_; }
  // The file that holds `root` (0x80000000 + r).
  std::string RootFile(RegKey root) const;
  // 0, or the error of the last failed write of a root file.
  Error LastPersistError() const;

  static std::string FolderFromEnvironment();

 private:
  void LoadAll();
  void Persist(RegKey root);

  std::string folder_;
  mutable std::mutex persist_mutex_;  // serialises the root file writes
  Error last_error_ = 0;
};

}  // namespace vellum::platform::posix

#endif  // VELLUM_PLATFORM_POSIX_POSIX_REGISTRY_H_

// The emulated registry of the POSIX backend: the in-memory registry tree,
// persisted in a folder as one "WINE REGISTRY Version 2" text file per
// predefined root. Every change rewrites its root's file with an atomic
// replace (a synced temporary file renamed over the old one), so a crash
// leaves the old or the new text, never a mix; the new file keeps the mode,
// and where allowed the owner and group, of the one it replaces.
//
// The folder is VELLUM_REGISTRY when set, else $XDG_STATE_HOME/vellum/registry,
// else $HOME/.local/state/vellum/registry; it is created at the first change.
// A root file is read as Wine reads its files (registry_file_read.h): a line
// that is not well formed is skipped and counted, the rest is read; a file
// that is not a registry text, not a regular file, unreadable or over
// kRegistryFileLimit is left out. Reading never moves or changes a file. A
// root file that was not read whole is kept when a change must replace it:
// linked (or, where links cannot be made, renamed) to "<file>.damaged-N",
// the first N not taken, before the new text replaces it.
//
// With VELLUM_WINE_PREFIX=DIR the registry is that Wine prefix's instead,
// read and written in Wine's own form (registry_text.h, kWine), without
// starting Wine: HKEY_LOCAL_MACHINE is DIR/system.reg, HKEY_CURRENT_USER
// DIR/user.reg, HKEY_USERS\.Default DIR/userdef.reg, and HKEY_CLASSES_ROOT
// is HKEY_LOCAL_MACHINE\Software\Classes (Map gives the handle to use).
// Each file keeps its header lines and every key its `#time=`, `#class=` and
// `#link` lines, so a prefix loses nothing it had.
//
// Several processes may share a store. A change (BeginChange .. EndChange
// around it) is made under a lock on the store's folder (flock) that every
// engine process takes, after re-reading any file that changed since it was
// read, and rewrites only the file of its root. Right before the rename the
// file must still be the one read (the same file, unchanged): when anything
// else wrote it meanwhile the change is refused with kRegistryHeldByServer,
// nothing is written and the file is read again (the tree then shows what
// the file holds). A root file that is a symbolic link is never replaced: a
// change to its root is refused with 5. A temporary left by a process that
// stopped half-way is deleted under the lock, when a store is opened and at
// each change.
//
// In a prefix, while a Wine server runs for it (posix_wine_server.h) it
// holds the registry in memory and would write it back over ours, so every
// change is refused with kRegistryHeldByServer and nothing is written;
// reading goes on. The check is made before the change and again right
// before the rename, and a server that cannot be told from an idle prefix
// counts as running. A prefix file that was not read whole (a line skipped,
// or not read at all) is never written: changes to its root are refused
// with 13. UnreadParts names what was not read, in both stores.
#ifndef VELLUM_PLATFORM_POSIX_POSIX_REGISTRY_H_
#define VELLUM_PLATFORM_POSIX_POSIX_REGISTRY_H_

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/posix_registry_file.h"
#include "platform/posix/posix_wine_server.h"
#include "platform/registry/registry_tree.h"

namespace vellum::platform::posix {

// VELLUM_WINE_PREFIX when set and not empty, else null.
const char* WinePrefixFromEnvironment();
// A change refused because the registry is in use (ERROR_BUSY): a Wine
// server runs for the prefix, or cannot be told from none, or another wrote
// the root's file while the change was made; stop the server (wineserver
// -k) and try again.
inline constexpr Error kRegistryHeldByServer = kBusy;

class PosixRegistry : public RegistryTree {
 public:
  // The store of the environment: VELLUM_WINE_PREFIX's prefix, else the
  // emulated store's folder.
  PosixRegistry();
  // The store of `folder` (an empty folder: nothing is read or written), or
  // with `wine_prefix` the Wine prefix `folder`.
  explicit PosixRegistry(std::string folder, bool wine_prefix = false);
  ~PosixRegistry();

  bool IsWinePrefix() const { return wine_prefix_; }
  // The handle that stands for `key`: in a prefix, HKEY_CLASSES_ROOT is
  // HKEY_LOCAL_MACHINE\Software\Classes; every other key is itself.
  RegKey Map(RegKey key) const;
  // Around every change: 0 and the change may go ahead (EndChange must
  // follow), or the refusal (kRegistryHeldByServer, 13 for a root whose
  // file could not be read, or the error of the lock). Nothing to do
  // outside a prefix.
  Error BeginChange();
  // Ends a change begun; returns `result`, or the error of writing a root
  // file when the change itself succeeded.
  Error EndChange(Error result);
  // In a prefix, re-reads the files that changed since they were read
  // (handles into a re-read root then report 1018); called before a key is
  // opened from a root, so that what is read is the files' current state.
  void Refresh();
  // True when a Wine server may run for the prefix `folder` (it runs, or
  // cannot be told from none: FindWineServer).
  static bool WineServerRuns(const std::string& folder);
  // The check of the prefix's Wine server, FindWineServer unless a test
  // gives its own; called before each change and right before each rename.
  using ServerCheck = std::function<WineServerState(const std::string& prefix)>;
  void SetServerCheck(ServerCheck check);
  // In a prefix, after Refresh: the path of the first of its files that
  // could not be read at all (not a registry text, not a regular file,
  // unreadable, too large); "" when each was read, even in part, or is
  // missing, and outside a prefix.
  std::string UnreadableFile();

  const std::string& Folder() const { return folder_; }
  // The file that holds `root` (0x80000000 + r).
  std::string RootFile(RegKey root) const;
  // 0, or the error of the last failed write of a root file.
  Error LastPersistError() const;
  // What the last reads of the root files could not read: the number of
  // parts, and in *kept the first kRegistryGapLinesKept of them, a file left
  // out by its path, a line skipped as "PATH:LINE" (1 the first line).
  uint64_t UnreadParts(std::vector<std::string>* kept);

  static std::string FolderFromEnvironment();

 private:
  // What the last read of a root file left out.
  struct FileUnread {
    std::string reason;     // not empty: the file was not read at all
    RegistryTextGaps gaps;  // the lines skipped
    bool Whole() const { return reason.empty() && gaps.count == 0; }
  };
  static constexpr const char* kTooLarge = "holds more than the registry may hold";
  struct PrefixFile {
    RegKey root = 0;
    std::string subkey;  // ".Default" for userdef.reg
    std::string path;
    std::vector<std::string> header;
    bool readable = true;  // false: not read whole, never written
    FileUnread unread;
    FileMark mark;  // as read
  };

  void LoadAll();
  void LoadOwnRoot(RegKey root);
  void Persist(RegKey root);
  void LoadPrefixFile(PrefixFile* file);
  void PersistPrefix(RegKey root);
  void OpenClasses();
  // Writes `text` (in pieces) over `path` if it is still as `mark` says (and, in a
  // prefix, no server runs); the new mark, or a stale one when refused (the
  // file is then read again). Called with persist_mutex_ held.
  Error Replace(const std::string& path, const std::string& temporary, const TextSource& text,
                FileMark* mark);
  // Deletes the temporaries a stopped process left (the lock held).
  void RemoveLeftovers();
  std::vector<std::string> Temporaries() const;

  std::string folder_;
  bool wine_prefix_ = false;
  mutable std::mutex persist_mutex_;  // serialises the root file writes
  Error last_error_ = 0;
  std::vector<PrefixFile> files_;
  std::array<FileMark, kRegRootCount> own_marks_;  // the emulated store's files
  std::array<FileUnread, kRegRootCount> root_unread_;  // guarded by refresh_mutex_
  ServerCheck server_check_;
  RegKey classes_ = 0;
  std::mutex change_mutex_;  // held from BeginChange to EndChange
  std::mutex refresh_mutex_;  // guards the marks, what was unread, the re-reading
  int lock_fd_ = -1;  // the folder, locked from BeginChange to EndChange
};

}  // namespace vellum::platform::posix

#endif  // VELLUM_PLATFORM_POSIX_POSIX_REGISTRY_H_

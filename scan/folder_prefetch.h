// FolderPrefetcher: opens and lists the folders a directory walk enters next
// on threads of its own while the walk's worker checks the files of the
// folders before them, so that the worker does not wait for listings.
//
// Up to kPrefetchRequests requests wait or are held at a time; up to
// kPrefetchThreads threads list them, the oldest request first. A thread
// with nothing to list looks a while before it sleeps (wake_count.h), and a
// request wakes a sleeping one only when more wait than the threads awake
// take up, so that a walk of many small folders pays few wakes. Each request
// ends taken by Open or dropped by Forget. A listing that was not asked for,
// or whose threads could not be started, is made on the caller's thread, and
// so is one asked for that no thread has started yet. The lock is held
// briefly (no folder is closed under it, and Open frees what it took once
// the lock is let go) and tried a while before a thread sleeps on it.
#ifndef VELLUM_SCAN_FOLDER_PREFETCH_H_
#define VELLUM_SCAN_FOLDER_PREFETCH_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vellum {

// The requests a prefetcher holds at most, and the threads that list them.
inline constexpr size_t kPrefetchRequests = 32;
inline constexpr int kPrefetchThreads = 4;

// Opens the subfolder `name` of `parent` and lists it; on failure nothing
// is kept open.
platform::Error OpenAndListFolder(platform::FolderHandle& parent, const std::string& name,
                                  std::unique_ptr<platform::FolderHandle>* folder,
                                  std::vector<platform::FolderEntry>* entries);

class FolderPrefetcher {
 public:
  // Up to `threads` listing threads (at least one, at most kPrefetchThreads).
  FolderPrefetcher(platform::Platform& platform, int threads, int priority);
  // Lets running listings end and joins the threads; what was listed and
  // not taken is closed.
  ~FolderPrefetcher();
  FolderPrefetcher(const FolderPrefetcher&) = delete;
  FolderPrefetcher& operator=(const FolderPrefetcher&) = delete;

  // Asks for the subfolder `name` of `parent`, whose path is `path`, to be
  // opened and listed ahead; the request holds `parent` open until then.
  // False (nothing asked) when kPrefetchRequests are held or no thread runs;
  // a path already asked for is not asked again (true). With `subfolders`,
  // the listing asks in turn for up to that many of the folder's own
  // subfolders, as a walk enters them (links and "." and ".." left out),
  // each with the same `subfolders`, while fewer than half of
  // kPrefetchRequests are held (the rest is left to the caller's own
  // requests, whose first is the folder it enters next): the caller
  // must then enter every subfolder so listed, or Forget the folder (which
  // forgets what its listing asked for too).
  bool Request(std::shared_ptr<platform::FolderHandle> parent, const std::string& name,
               const std::string& path, size_t subfolders = 0);
  // OpenAndListFolder: the one made ahead when `path` was requested (waiting
  // for a listing under way), otherwise made here through `parent`.
  platform::Error Open(platform::FolderHandle& parent, const std::string& name,
                       const std::string& path,
                       std::shared_ptr<platform::FolderHandle>* folder,
                       std::vector<platform::FolderEntry>* entries);
  // Drops the request for `path` (the walk will not enter it) and those its
  // listing asked for below it, letting listings under way end first.
  void Forget(const std::string& path);
  // True when `path` was asked for and its listing is not done: Open would
  // wait for it, or list it itself when no thread has started it yet.
  bool Unfinished(const std::string& path) const;
  // The requests held.
  size_t Held() const;

 private:
  enum class Stage { kPending, kRunning, kDone };
  struct Ahead {
    std::string path;
    std::string name;
    std::shared_ptr<platform::FolderHandle> parent;
    Stage stage = Stage::kPending;
    size_t subfolders = 0;  // of its own to ask for once listed
    std::shared_ptr<platform::FolderHandle> folder;
    std::vector<platform::FolderEntry> entries;
    platform::Error error = platform::kOk;
  };
  void Loop();
  // Wakes a sleeping thread when more requests wait than twice the
  // threads awake.
  void WakeIfBehind();
  // Asks for the subfolders of the folder `listed` just listed; under the lock.
  void AskForSubfolders(std::list<Ahead>::iterator listed);
  // True when `path` lies below `folder`.
  static bool Below(const std::string& path, const std::string& folder);
  // The request for `path`, or end(); under the lock.
  std::list<Ahead>::iterator Find(const std::string& path);
  std::list<Ahead>::const_iterator Find(const std::string& path) const;

  mutable std::mutex mutex_;
  std::condition_variable work_;  // a request waits, or stopping
  std::condition_variable done_;  // a listing ended
  std::list<Ahead> requests_;     // oldest first
  bool stopping_ = false;
  // Read without the lock by threads that look for work before they sleep:
  // the requests not started, the stop, and the threads asleep (counted
  // under the lock).
  std::atomic<int> pending_{0};
  std::atomic<bool> stopping_flag_{false};
  std::atomic<int> sleeping_{0};
  std::atomic<int> started_{0};
  std::atomic<uint64_t> listed_{0};  // listings done, moved under the lock  // threads_.size(), for the threads to read
  std::vector<std::unique_ptr<platform::Thread>> threads_;
};

}  // namespace vellum

#endif  // VELLUM_SCAN_FOLDER_PREFETCH_H_

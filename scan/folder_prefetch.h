// FolderPrefetcher: opens and lists the next folder of a directory walk on
// a thread of its own while the walk's worker checks the files of the folder
// before it, so that the worker does not wait for the listing.
//
// One request at a time: a new request replaces one not yet taken. A
// listing that was not asked for, or whose thread could not be started, is
// made on the caller's thread.
#ifndef VELLUM_SCAN_FOLDER_PREFETCH_H_
#define VELLUM_SCAN_FOLDER_PREFETCH_H_

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vellum {

// Opens the subfolder `name` of `parent` and lists it; on failure nothing
// is kept open.
platform::Error OpenAndListFolder(platform::FolderHandle& parent, const std::string& name,
                                  std::unique_ptr<platform::FolderHandle>* folder,
                                  std::vector<platform::FolderEntry>* entries);

class FolderPrefetcher {
 public:
  FolderPrefetcher(platform::Platform& platform, int priority);
  // Lets a running listing end and joins the thread.
  ~FolderPrefetcher();
  FolderPrefetcher(const FolderPrefetcher&) = delete;
  FolderPrefetcher& operator=(const FolderPrefetcher&) = delete;

  // Asks for the subfolder `name` of `parent`, whose path is `path`, to be
  // opened and listed ahead; the request holds `parent` open until then.
  void Request(std::shared_ptr<platform::FolderHandle> parent, const std::string& name,
               const std::string& path);
  // OpenAndListFolder: the one made ahead when `path` is the folder last
  // requested, otherwise made here through `parent`.
  platform::Error Open(platform::FolderHandle& parent, const std::string& name,
                       const std::string& path,
                       std::unique_ptr<platform::FolderHandle>* folder,
                       std::vector<platform::FolderEntry>* entries);

 private:
  enum class Stage { kIdle, kPending, kRunning, kDone };
  void Loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  Stage stage_ = Stage::kIdle;  // of `path_`
  std::shared_ptr<platform::FolderHandle> parent_;
  std::string name_;
  std::string path_;
  std::unique_ptr<platform::FolderHandle> folder_;
  std::vector<platform::FolderEntry> entries_;
  platform::Error error_ = platform::kOk;
  bool stopping_ = false;
  std::unique_ptr<platform::Thread> thread_;
};

}  // namespace vellum

#endif  // VELLUM_SCAN_FOLDER_PREFETCH_H_

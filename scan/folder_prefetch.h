// FolderPrefetcher: lists the next folder of a directory walk on a thread of
// its own while the walk's worker checks the files of the folder before it,
// so that the worker does not wait for the listing (which reads every
// entry's attributes).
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

class FolderPrefetcher {
 public:
  FolderPrefetcher(platform::Platform& platform, int priority);
  // Lets a running listing end and joins the thread.
  ~FolderPrefetcher();
  FolderPrefetcher(const FolderPrefetcher&) = delete;
  FolderPrefetcher& operator=(const FolderPrefetcher&) = delete;

  // Asks for `folder` to be listed ahead.
  void Request(const std::string& folder);
  // The listing of `folder` (Platform::ListFolder): the one made ahead when
  // `folder` is the folder last requested, otherwise made here.
  platform::Error List(const std::string& folder,
                       std::vector<platform::FolderEntry>* entries);

 private:
  enum class Stage { kIdle, kPending, kRunning, kDone };
  void Loop();

  platform::Platform& platform_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Stage stage_ = Stage::kIdle;  // of `folder_`
  std::string folder_;
  std::vector<platform::FolderEntry> entries_;
  platform::Error error_ = platform::kOk;
  bool stopping_ = false;
  std::unique_ptr<platform::Thread> thread_;
};

}  // namespace vellum

#endif  // VELLUM_SCAN_FOLDER_PREFETCH_H_

#include "scan/folder_prefetch.h"

#include <utility>

namespace vellum {

platform::Error OpenAndListFolder(platform::FolderHandle& parent, const std::string& name,
                                  std::unique_ptr<platform::FolderHandle>* folder,
                                  std::vector<platform::FolderEntry>* entries) {
  entries->clear();
  std::unique_ptr<platform::FolderHandle> opened;
  if (platform::Error error = parent.OpenSubfolder(name, &opened)) return error;
  if (opened == nullptr) return platform::kInvalidHandle;
  if (platform::Error error = opened->List(entries)) return error;
  *folder = std::move(opened);
  return platform::kOk;
}

FolderPrefetcher::FolderPrefetcher(platform::Platform& platform, int priority) {
  if (platform.StartThread([this] { Loop(); }, priority, &thread_) != platform::kOk) {
    thread_.reset();
  }
}

FolderPrefetcher::~FolderPrefetcher() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_ != nullptr) thread_->Join();
}

void FolderPrefetcher::Request(std::shared_ptr<platform::FolderHandle> parent,
                               const std::string& name, const std::string& path) {
  if (thread_ == nullptr) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // A listing under way is let finish; its result is then dropped.
    changed_.wait(lock, [this] { return stage_ != Stage::kRunning; });
    parent_ = std::move(parent);
    name_ = name;
    path_ = path;
    folder_.reset();
    entries_.clear();
    stage_ = Stage::kPending;
  }
  changed_.notify_all();
}

platform::Error FolderPrefetcher::Open(platform::FolderHandle& parent,
                                       const std::string& name, const std::string& path,
                                       std::unique_ptr<platform::FolderHandle>* folder,
                                       std::vector<platform::FolderEntry>* entries) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stage_ != Stage::kIdle && path_ == path) {
      changed_.wait(lock, [this] { return stage_ == Stage::kDone; });
      *folder = std::move(folder_);
      *entries = std::move(entries_);
      entries_.clear();
      stage_ = Stage::kIdle;
      return error_;
    }
  }
  return OpenAndListFolder(parent, name, folder, entries);
}

void FolderPrefetcher::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || stage_ == Stage::kPending; });
    if (stopping_) return;
    stage_ = Stage::kRunning;
    const std::shared_ptr<platform::FolderHandle> parent = std::move(parent_);
    const std::string name = name_;
    lock.unlock();
    std::unique_ptr<platform::FolderHandle> folder;
    std::vector<platform::FolderEntry> entries;
    const platform::Error error = OpenAndListFolder(*parent, name, &folder, &entries);
    lock.lock();
    folder_ = std::move(folder);
    entries_ = std::move(entries);
    error_ = error;
    stage_ = Stage::kDone;
    changed_.notify_all();
  }
}

}  // namespace vellum

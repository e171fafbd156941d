#include "scan/folder_prefetch.h"

#include <utility>

namespace vellum {

FolderPrefetcher::FolderPrefetcher(platform::Platform& platform, int priority)
    : platform_(platform) {
  if (platform_.StartThread([this] { Loop(); }, priority, &thread_) != platform::kOk) {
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

void FolderPrefetcher::Request(const std::string& folder) {
  if (thread_ == nullptr) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // A listing under way is let finish; its result is then dropped.
    changed_.wait(lock, [this] { return stage_ != Stage::kRunning; });
    folder_ = folder;
    entries_.clear();
    stage_ = Stage::kPending;
  }
  changed_.notify_all();
}

platform::Error FolderPrefetcher::List(const std::string& folder,
                                       std::vector<platform::FolderEntry>* entries) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stage_ != Stage::kIdle && folder_ == folder) {
      changed_.wait(lock, [this] { return stage_ == Stage::kDone; });
      *entries = std::move(entries_);
      entries_.clear();
      stage_ = Stage::kIdle;
      return error_;
    }
  }
  return platform_.ListFolder(folder, entries);
}

void FolderPrefetcher::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || stage_ == Stage::kPending; });
    if (stopping_) return;
    stage_ = Stage::kRunning;
    const std::string folder = folder_;
    lock.unlock();
    std::vector<platform::FolderEntry> entries;
    const platform::Error error = platform_.ListFolder(folder, &entries);
    lock.lock();
    entries_ = std::move(entries);
    error_ = error;
    stage_ = Stage::kDone;
    changed_.notify_all();
  }
}

}  // namespace vellum

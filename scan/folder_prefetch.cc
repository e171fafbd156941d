#include "scan/folder_prefetch.h"

#include <algorithm>
#include <utility>

#include "scan/file_paths.h"
#include "scan/wake_count.h"

namespace vellum {

namespace {

// Tries the lock a while before sleeping on it: every hold is short (a
// search of the requests, a list node), and a thread put to sleep on a
// contended lock waits far longer for its wake than the hold lasts.
constexpr int kLockTries = 2000;
void LockSpinning(std::unique_lock<std::mutex>& lock) {
  for (int i = 0; i < kLockTries; ++i) {
    if (lock.try_lock()) return;
  }
  lock.lock();
}

}  // namespace

platform::Error OpenAndListFolder(platform::FolderHandle& parent, const std::string& name,
                                  std::unique_ptr<platform::FolderHandle>* folder,
                                  std::vector<platform::FolderEntry>* entries) {
  entries->clear();
  std::unique_ptr<platform::FolderHandle> opened;
  if (platform::Error error = parent.OpenSubfolder(name, &opened)) return error;
  // A success that brings no handle is turned into an error, because List is called through the
  // pointer next.
  if (opened == nullptr) return platform::kInvalidHandle;
  if (platform::Error error = opened->List(entries)) return error;
  *folder = std::move(opened);
  return platform::kOk;
}

FolderPrefetcher::FolderPrefetcher(platform::Platform& platform, int threads, int priority) {
  const int count = std::clamp(threads, 1, kPrefetchThreads);
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<platform::Thread> thread;
    if (platform.StartThread([this] { Loop(); }, priority, &thread) != platform::kOk ||
        thread == nullptr) {
      break;
    }
    threads_.push_back(std::move(thread));
    started_.fetch_add(1);
  }
}

FolderPrefetcher::~FolderPrefetcher() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
    stopping_flag_.store(true);
  }
  work_.notify_all();
  for (auto& thread : threads_) thread->Join();
}

std::list<FolderPrefetcher::Ahead>::iterator FolderPrefetcher::Find(const std::string& path) {
  // The const search; an empty erase turns its position into a mutable one.
  const auto found = std::as_const(*this).Find(path);
  return requests_.erase(found, found);
}

std::list<FolderPrefetcher::Ahead>::const_iterator FolderPrefetcher::Find(
    const std::string& path) const {
  return std::find_if(requests_.begin(), requests_.end(),
                      [&](const Ahead& ahead) { return ahead.path == path; });
}

bool FolderPrefetcher::Request(std::shared_ptr<platform::FolderHandle> parent,
                               const std::string& name, const std::string& path,
                               size_t subfolders) {
  if (threads_.empty()) return false;
  {
    std::unique_lock<std::mutex> guard(mutex_, std::defer_lock);
    LockSpinning(guard);
    if (Find(path) != requests_.end()) return true;
    if (requests_.size() >= kPrefetchRequests) return false;
    Ahead& ahead = requests_.emplace_back();
    ahead.path = path;
    ahead.name = name;
    ahead.parent = std::move(parent);
    ahead.subfolders = subfolders;
    pending_.fetch_add(1);
  }
  // A thread that counted itself sleeping did so under the lock, before
  // this request went in: it is seen here.
  WakeIfBehind();
  return true;
}

void FolderPrefetcher::AskForSubfolders(std::list<Ahead>::iterator listed) {
  // Right after the folder, in listing order: the order the walk enters
  // them, before the folders after this one.
  const auto after = std::next(listed);
  size_t asked = 0;
  for (const platform::FolderEntry& entry : listed->entries) {
    // Half the room is left to the walk's own requests, whose first is
    // the folder it enters next.
    if (asked >= listed->subfolders || requests_.size() >= kPrefetchRequests / 2) break;
    // The subfolders the walk enters: not links, not the folder or its parent.
    if (!entry.is_directory || entry.is_link || entry.name == "." || entry.name == "..") continue;
    ++asked;
    std::string path = JoinPath(listed->path, entry.name);
    if (Find(path) != requests_.end()) continue;
    Ahead& ahead = *requests_.emplace(after);
    ahead.path = std::move(path);
    ahead.name = entry.name;
    ahead.parent = listed->folder;
    ahead.subfolders = listed->subfolders;
    pending_.fetch_add(1);
  }
  if (asked > 0) WakeIfBehind();
}

void FolderPrefetcher::WakeIfBehind() {
  const int sleeping = sleeping_.load();
  if (sleeping == 0) return;
  const int awake = started_.load() - sleeping;
  if (pending_.load() > 2 * awake) work_.notify_one();
}

platform::Error FolderPrefetcher::Open(platform::FolderHandle& parent,
                                       const std::string& name, const std::string& path,
                                       std::shared_ptr<platform::FolderHandle>* folder,
                                       std::vector<platform::FolderEntry>* entries) {
  // The request taken, freed once the lock is let go.
  std::list<Ahead> taken;
  {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    LockSpinning(lock);
    auto found = Find(path);
    if (found != requests_.end()) {
      // Not started: listed here, now, as if never asked.
      if (found->stage == Stage::kPending) {
        pending_.fetch_sub(1);
        taken.splice(taken.end(), requests_, found);
      } else {
        // A listing takes some microseconds: looked for, awake, before
        // sleeping until it is done.
        while (found->stage != Stage::kDone) {
          const uint64_t seen = listed_.load();
          lock.unlock();
          const bool moved = SpinUntil([&] { return listed_.load() != seen; }, kLongSpinYields);
          LockSpinning(lock);
          if (!moved) done_.wait(lock, [&] { return found->stage == Stage::kDone; });
        }
        *folder = std::move(found->folder);
        *entries = std::move(found->entries);
        const platform::Error error = found->error;
        taken.splice(taken.end(), requests_, found);
        lock.unlock();
        return error;
      }
    }
  }
  std::unique_ptr<platform::FolderHandle> opened;
  const platform::Error error = OpenAndListFolder(parent, name, &opened, entries);
  *folder = std::move(opened);
  return error;
}

bool FolderPrefetcher::Below(const std::string& path, const std::string& folder) {
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return (!folder.empty() && folder.back() == platform::PathSeparator()) ||
         path[folder.size()] == platform::PathSeparator();
}

void FolderPrefetcher::Forget(const std::string& path) {
  std::vector<std::shared_ptr<platform::FolderHandle>> closed;  // closed outside the lock
  std::unique_lock<std::mutex> lock(mutex_);
  // The folder, and the folders below it asked for by its listing: the
  // walk enters none of them.
  for (;;) {
    const auto found = std::find_if(requests_.begin(), requests_.end(), [&](const Ahead& ahead) {
      return ahead.path == path || Below(ahead.path, path);
    });
    if (found == requests_.end()) return;
    if (found->stage == Stage::kRunning) {
      done_.wait(lock);
      continue;
    }
    if (found->stage == Stage::kPending) pending_.fetch_sub(1);
    closed.push_back(std::move(found->folder));
    closed.push_back(std::move(found->parent));
    requests_.erase(found);
  }
}

bool FolderPrefetcher::Unfinished(const std::string& path) const {
  std::unique_lock<std::mutex> guard(mutex_, std::defer_lock);
  LockSpinning(guard);
  const auto found = Find(path);
  return found != requests_.end() && found->stage != Stage::kDone;
}

size_t FolderPrefetcher::Held() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_.size();
}

void FolderPrefetcher::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    auto next = requests_.end();
    const auto found = [&] {
      if (stopping_) return true;
      next = std::find_if(requests_.begin(), requests_.end(),
                          [](const Ahead& ahead) { return ahead.stage == Stage::kPending; });
      return next != requests_.end();
    };
    if (!found()) {
      // Requests come at the pace of the walk: looked for a while, awake.
      lock.unlock();
      SpinUntil([this] { return pending_.load() > 0 || stopping_flag_.load(); }, kLongSpinYields);
      LockSpinning(lock);
      if (!found()) {
        sleeping_.fetch_add(1);
        work_.wait(lock, found);
        sleeping_.fetch_sub(1);
      }
    }
    if (stopping_) return;
    // The entry stays where it is while it runs: only Open and Forget
    // remove one, and both wait for a listing under way.
    Ahead& ahead = *next;
    ahead.stage = Stage::kRunning;
    pending_.fetch_sub(1);
    // More wait than the threads awake take up: another one helps.
    WakeIfBehind();
    std::shared_ptr<platform::FolderHandle> parent = std::move(ahead.parent);
    const std::string name = ahead.name;
    lock.unlock();
    std::unique_ptr<platform::FolderHandle> opened;
    std::vector<platform::FolderEntry> entries;
    const platform::Error error = OpenAndListFolder(*parent, name, &opened, &entries);
    std::shared_ptr<platform::FolderHandle> folder = std::move(opened);
    parent.reset();  // its last holder closes it, outside the lock
    LockSpinning(lock);
    ahead.folder = folder;
    ahead.entries = std::move(entries);
    ahead.error = error;
    ahead.stage = Stage::kDone;
    if (error == platform::kOk && folder != nullptr) AskForSubfolders(next);
    listed_.fetch_add(1);
    done_.notify_all();
  }
}

}  // namespace vellum

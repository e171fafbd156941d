/*
 * Sums file sizes on worker threads. Paths collect in filling_, which the adding thread uses
 * without a lock; a full run then moves under mutex_ into waiting_ for a Loop thread, or is looked
 * up by the adding thread itself. Both routes end in LookUp, which adds to the atomic bytes_, and
 * Total hands over the partial run before it waits.
 */
#include "tools/vellum/store/listed_bytes.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "tools/vellum/host/host_files.h"

namespace vellum::cli {

ListedBytes::ListedBytes(int threads) {
  filling_.reserve(kRun);
  for (int i = 0; i < std::max(threads, 1); ++i) {
    try {
      threads_.emplace_back([this] { Loop(); });
    } catch (const std::system_error&) {
      break;  // the threads started do the lookups; with none, Add does
    }
  }
}

ListedBytes::~ListedBytes() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void ListedBytes::LookUp(const Run& run) {
  host::SizeLookup lookup;
  uint64_t bytes = 0;
  for (const std::string& path : run) {
    uint64_t size = 0;
    if (lookup.Size(path, &size)) bytes += size;
  }
  bytes_.fetch_add(bytes);
}

void ListedBytes::Add(const std::string& path) {
  filling_.push_back(path);
  if (filling_.size() >= kRun) HandOver();
}

void ListedBytes::HandOver() {
  if (filling_.empty()) return;
  Run run;
  run.swap(filling_);
  filling_.reserve(kRun);
  bool queued = false;
  if (!threads_.empty()) {
    std::lock_guard<std::mutex> guard(mutex_);
    // With 64 runs of 256 paths waiting, 16,384 in all, the run stays here and is looked up below,
    // outside the lock.
    if (waiting_.size() < kRunsWaiting) {
      waiting_.push_back(std::move(run));
      queued = true;
    }
  }
  if (queued) {
    work_.notify_one();
  } else {
    LookUp(run);
  }
}

uint64_t ListedBytes::Total() {
  HandOver();
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return waiting_.empty() && busy_ == 0; });
  return bytes_.load();
}

void ListedBytes::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    Run run = std::move(waiting_.front());
    waiting_.pop_front();
    // Raised under the same lock that takes the run off the queue, so Total cannot find everything
    // idle while this run's bytes are still uncounted.
    ++busy_;
    lock.unlock();
    LookUp(run);
    lock.lock();
    --busy_;
    if (waiting_.empty() && busy_ == 0) idle_.notify_all();
  }
}

}  // namespace vellum::cli

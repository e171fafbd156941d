/*
 * Adds up the sizes of the files whose paths are handed in, mostly on one worker thread. Add
 * gathers paths in filling_; HandOver moves a run of them to waiting_ under mutex_, and Loop takes
 * it from there and sums it into bytes_. With the queue full or no thread started, the caller sums
 * the run itself. Total hands over the remainder and waits until the worker is idle.
 */
#include "tools/vellum/listed_bytes.h"

#include <system_error>
#include <utility>

#include "tools/vellum/host_files.h"

namespace vellum::cli {

ListedBytes::ListedBytes() {
  filling_.reserve(kRun);
  try {
    thread_ = std::thread([this] { Loop(); });
  } catch (const std::system_error&) {
    // No thread: Add looks every path up itself.
  }
}

ListedBytes::~ListedBytes() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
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
  if (thread_.joinable()) {
    std::lock_guard<std::mutex> guard(mutex_);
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
  idle_.wait(lock, [this] { return waiting_.empty() && !busy_; });
  return bytes_.load();
}

void ListedBytes::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    // Stopping wins over queued work: runs still waiting are dropped, so Total must come before
    // destruction.
    if (stopping_) return;
    Run run = std::move(waiting_.front());
    waiting_.pop_front();
    // Set before the lock is released, so Total cannot see an empty queue and return while this
    // run is still uncounted.
    busy_ = true;
    lock.unlock();
    LookUp(run);
    lock.lock();
    busy_ = false;
    if (waiting_.empty()) idle_.notify_all();
  }
}

}  // namespace vellum::cli

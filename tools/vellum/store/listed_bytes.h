// ListedBytes: the bytes the files a scan examined hold (the summary's
// "bytes listed"), looked up by the paths of the scanning events on
// threads of the command's own, so that the engine's worker, which raises
// the events, does not wait for a status call per file.
//
// Add takes a path (on any one thread at a time) and returns at once; the
// paths wait in runs of kRun, at most kRunsWaiting runs, so memory stays
// bounded however many files the scans give: when that many wait, Add looks
// the run up itself. When no thread can be started, Add looks up every
// path itself. Total waits for the paths added before it and sums the sizes
// of the regular files among them (a path that is gone, or not a regular
// file, counts nothing).
#ifndef VELLUM_TOOLS_VELLUM_LISTED_BYTES_H_
#define VELLUM_TOOLS_VELLUM_LISTED_BYTES_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vellum::cli {

class ListedBytes {
 public:
  static constexpr size_t kRun = 256;
  static constexpr size_t kRunsWaiting = 64;

  // Up to `threads` threads (at least one) look the paths up.
  explicit ListedBytes(int threads);
  // Lets the threads end; what they have not looked up is dropped.
  ~ListedBytes();
  ListedBytes(const ListedBytes&) = delete;
  ListedBytes& operator=(const ListedBytes&) = delete;

  void Add(const std::string& path);
  // The bytes of every path added so far; waits for their lookups.
  uint64_t Total();

 private:
  using Run = std::vector<std::string>;
  void Loop();
  // Looks the paths up, here, and adds their sizes.
  void LookUp(const Run& run);
  // Hands the run being filled over (or looks it up here when too many
  // wait); under no lock, on the adding thread.
  void HandOver();

  Run filling_;  // the adding thread's
  std::mutex mutex_;
  std::condition_variable work_;  // a run waits, or stopping
  std::condition_variable idle_;  // the runs waiting are all looked up
  std::deque<Run> waiting_;
  int busy_ = 0;  // threads looking a run up
  bool stopping_ = false;
  std::atomic<uint64_t> bytes_{0};
  std::vector<std::thread> threads_;
};

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_LISTED_BYTES_H_

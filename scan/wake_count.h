// WakeCount: lets threads sleep until another moves a count, without a lost
// wake and without the mover waiting on a lock in the common case. A sleeper
// reads the count (Seen), looks at what it waits for once more, and sleeps
// only while the count is still what it read (Wait); a mover changes what
// the sleepers wait for, then moves the count (WakeOne, WakeAll).
//
// Where the standard library sleeps on the count's own address (Linux: a
// futex), nothing else is used and a mover with no sleeper makes no system
// call. Elsewhere the standard library's fallback for atomic waits is not
// trusted (GCC 12's can miss a wake), so a mutex and a condition variable
// stand in, taken by a mover only when someone sleeps.
//
// SpinUntil: what a thread about to sleep does first: some thousands of
// plain loads, then up to `yields` yields, which give way to any thread
// that can run. Waking a sleeper costs the waker a system call and, on a
// virtual machine, some microseconds more than the small jobs of a scan of
// many small folders; a thread that keeps looking a while is found awake by
// work that comes at the pace of a walk. Many threads that look long keep
// others from the processors, so the long look is for the few.
#ifndef VELLUM_SCAN_WAKE_COUNT_H_
#define VELLUM_SCAN_WAKE_COUNT_H_

#include <atomic>
#include <cstdint>
#include <thread>

#if !defined(__linux__)
#include <condition_variable>
#include <mutex>
#endif

namespace vellum {

inline constexpr int kIdleSpinLoads = 4000;
inline constexpr int kShortSpinYields = 20;
inline constexpr int kLongSpinYields = 2000;

// True as soon as `ready()` is; false when it stayed false all along.
template <typename Ready>
bool SpinUntil(const Ready& ready, int yields) {
  for (int i = 0; i < kIdleSpinLoads; ++i) {
    if (ready()) return true;
  }
  for (int i = 0; i < yields; ++i) {
    std::this_thread::yield();
    if (ready()) return true;
  }
  return false;
}

class WakeCount {
 public:
  uint32_t Seen() const { return count_.load(); }

#if defined(__linux__)
  void Wait(uint32_t seen) { count_.wait(seen); }
  void WakeOne() {
    count_.fetch_add(1);
    count_.notify_one();
  }
  void WakeAll() {
    count_.fetch_add(1);
    count_.notify_all();
  }
#else
  void Wait(uint32_t seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    sleepers_.fetch_add(1);
    changed_.wait(lock, [&] { return count_.load() != seen; });
    sleepers_.fetch_sub(1);
  }
  void WakeOne() { Move(false); }
  void WakeAll() { Move(true); }
#endif

 private:
  std::atomic<uint32_t> count_{0};
#if !defined(__linux__)
  void Move(bool all) {
    count_.fetch_add(1);
    // A sleeper counts itself before it looks at the count: one that this
    // misses sees the count moved and does not sleep.
    if (sleepers_.load() == 0) return;
    std::lock_guard<std::mutex> guard(mutex_);
    if (all) {
      changed_.notify_all();
    } else {
      changed_.notify_one();
    }
  }
  std::atomic<int> sleepers_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
#endif
};

}  // namespace vellum

#endif  // VELLUM_SCAN_WAKE_COUNT_H_

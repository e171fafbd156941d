// HelperPool: helper threads that run a scan worker's jobs ahead of it. The
// worker submits jobs in walk order (the directory scan's jobs each judge a
// batch of files) and takes each back, done, when it reaches it; what the
// worker does with the results stays on the worker, so events, lookups and
// appends keep the order of a sequential walk.
//
// A worker that needs a job nobody has started runs it itself; one a helper
// runs, it waits for (a job the worker can share, such as a batch whose
// files any thread may claim, is best shared before it is taken).
//
// Jobs live in a ring of `capacity` slots that threads claim with atomic
// operations, without a lock; a thread that finds nothing to do looks again
// a while before it sleeps (SpinUntil, wake_count.h). The
// worker wakes a sleeping helper only when the jobs waiting are more than
// twice the helpers awake; a helper that claims a job wakes another while
// more wait than are awake.
#ifndef VELLUM_SCAN_HELPER_POOL_H_
#define VELLUM_SCAN_HELPER_POOL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "scan/wake_count.h"

namespace vellum {

class HelperPool {
 public:
  // A job; it must not throw (what it cannot do, it records in its results).
  using Job = std::function<void()>;
  // A submitted job: the number of jobs submitted before it.
  using Ticket = uint64_t;

  // Starts up to `helpers` threads at `priority` through the platform: the
  // first here, the others by the helpers already started, so that the
  // caller goes on at once. Once the platform refuses a thread no more are
  // asked for (with none started, the worker alone runs every job). At most `capacity` jobs may be submitted and not yet
  // taken. `first` are submitted before any helper starts (tickets 0, 1, …),
  // so that the first helper takes them up while the others start.
  HelperPool(platform::Platform& platform, int helpers, int priority, size_t capacity,
             std::vector<Job> first = {});
  // Lets running jobs end and joins the helpers; jobs nobody started are
  // dropped.
  ~HelperPool();
  HelperPool(const HelperPool&) = delete;
  HelperPool& operator=(const HelperPool&) = delete;

  // Queues `job` behind every job submitted before. Only the thread that
  // made the pool submits and takes.
  Ticket Submit(Job job);
  // Returns once the job has run (running it here when nobody started it);
  // jobs are taken in the order submitted, each once.
  void Take(Ticket ticket);
  // True once the job has run; the job must not have been taken.
  bool Finished(Ticket ticket) const;
  // The helper threads that started.
  int Helpers() const { return started_.load(); }

 private:
  struct Slot;

  // Starts helper `number` (1 to the helpers asked for) unless stopping.
  void StartHelper(int number);
  void HelperLoop(int number);
  // Claims the oldest job no thread has claimed and runs it when it is
  // still pending; false when there is none.
  bool RunNextClaim();
  // Wakes a sleeping helper when more than `per_awake` jobs wait for each
  // helper awake (or any job waits and none is awake).
  void WakeHelperIfBehind(uint64_t per_awake);
  // Runs the job of `slot`, which this thread has moved to running.
  void Run(Slot& slot);
  bool Backlog() const { return claimed_.load() < submitted_.load(); }

  std::vector<std::unique_ptr<Slot>> slots_;  // job t lives in slot t % size
  std::atomic<uint64_t> submitted_{0};
  std::atomic<uint64_t> claimed_{0};
  std::atomic<bool> stopping_{false};

  // Sleeping helpers wake when jobs were queued or the pool stops; a taker
  // wakes when a job ended. The worker never waits on a lock that helpers
  // going to sleep hold (wake_count.h).
  WakeCount work_ready_;
  WakeCount job_done_;
  std::atomic<int> sleeping_helpers_{0};
  std::atomic<int> waiting_takers_{0};
  platform::Platform& platform_;
  const int priority_;
  const int wanted_;  // helpers asked for
  std::mutex starting_;  // held while a helper is started; guards the next two
  bool refused_ = false;
  std::vector<std::unique_ptr<platform::Thread>> threads_;
  std::atomic<int> started_{0};
};

}  // namespace vellum

#endif  // VELLUM_SCAN_HELPER_POOL_H_

// DigestPool: helper threads that compute file digests ahead of a scan's
// worker. The worker submits the files that take the digest test, in walk
// order, each as a name in a folder held open, and takes each digest back
// when its check needs it; everything else of the check stays on the
// worker, so events, lookups and appends keep the order of a sequential
// walk. A job holds its folder open until its digest is taken.
//
// A worker that needs a digest nobody has started computes it itself, and
// while a helper computes the one it waits for, it computes other pending
// ones: with H helpers, H + 1 threads digest.
//
// Digests of small files take a few microseconds, less than waking a thread:
// jobs live in a ring of `capacity` slots that threads claim with atomic
// operations, without a lock; a thread that finds nothing to do looks again
// for a short while before it sleeps, and the worker wakes a sleeping helper
// only when the jobs waiting outnumber the helpers awake.
#ifndef VELLUM_SCAN_DIGEST_POOL_H_
#define VELLUM_SCAN_DIGEST_POOL_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vellum {

class DigestPool {
 public:
  // Computes the digest text (or failure text) of the file `name` of
  // `folder`.
  using DigestFunction =
      std::function<std::string(platform::FolderHandle& folder, const std::string& name)>;
  // A submitted job: the number of jobs submitted before it.
  using Ticket = uint64_t;

  // Starts up to `helpers` threads at `priority` through the platform; a
  // thread the platform refuses is left out (with none, the worker alone
  // computes every digest). At most `capacity` jobs may be submitted and
  // not yet taken.
  DigestPool(platform::Platform& platform, int helpers, int priority,
             size_t capacity, DigestFunction digest);
  // Lets running jobs end and joins the helpers; jobs nobody started are
  // dropped.
  ~DigestPool();
  DigestPool(const DigestPool&) = delete;
  DigestPool& operator=(const DigestPool&) = delete;

  // Queues the digest of the file `name` of `folder` behind every job
  // submitted before. Only the thread that made the pool submits and takes.
  Ticket Submit(std::shared_ptr<platform::FolderHandle> folder, std::string_view name);
  // The digest text of a job, once; jobs are taken in the order submitted.
  // The job lets its folder go.
  std::string Take(Ticket ticket);
  // The helper threads that started.
  int Helpers() const { return static_cast<int>(threads_.size()); }

 private:
  struct Slot;

  void HelperLoop();
  // Claims the oldest job no thread has claimed and runs it when it is
  // still pending; false when there is none.
  bool RunNextClaim();
  // Wakes a sleeping helper when more than two jobs wait for each helper
  // awake (or any job waits and none is awake).
  void WakeHelperIfBehind();
  // Runs the job of `slot`, which this thread has moved to running.
  void Run(Slot& slot);
  // Waits a little, without sleeping, for `ready` to turn true.
  static bool SpinFor(const std::function<bool()>& ready);
  bool Backlog() const { return claimed_.load() < submitted_.load(); }

  DigestFunction digest_;
  std::vector<std::unique_ptr<Slot>> slots_;  // job t lives in slot t % size
  std::atomic<uint64_t> submitted_{0};
  std::atomic<uint64_t> claimed_{0};
  std::atomic<bool> stopping_{false};

  std::mutex sleep_mutex_;                // only for sleeping and waking
  std::condition_variable work_ready_;    // jobs were queued, or stopping
  std::condition_variable job_done_;      // a job ended
  std::atomic<int> sleeping_helpers_{0};
  std::atomic<int> waiting_takers_{0};
  std::vector<std::unique_ptr<platform::Thread>> threads_;
};

}  // namespace vellum

#endif  // VELLUM_SCAN_DIGEST_POOL_H_

#include "scan/helper_pool.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace vellum {

namespace {

// A slot's stages. free → pending (the submitter) → running (the thread that
// wins the exchange) → done → free (the taker).
constexpr int kFree = 0;
constexpr int kPending = 1;
constexpr int kRunning = 2;
constexpr int kDone = 3;

}  // namespace

struct HelperPool::Slot {
  std::atomic<int> stage{kFree};
  // Written by the submitter before pending; let go by the runner.
  Job job;
};

HelperPool::HelperPool(platform::Platform& platform, int helpers, int priority,
                       size_t capacity, std::vector<Job> first)
    : platform_(platform), priority_(priority), wanted_(std::max(helpers, 0)) {
  slots_.resize(std::max<size_t>({capacity, first.size(), 1}));
  for (auto& slot : slots_) slot = std::make_unique<Slot>();
  for (Job& job : first) Submit(std::move(job));
  StartHelper(1);
}

HelperPool::~HelperPool() {
  {
    // Once stopping is set under the lock, no helper starts another.
    std::lock_guard<std::mutex> guard(starting_);
    stopping_.store(true);
  }
  work_ready_.WakeAll();
  for (auto& thread : threads_) thread->Join();
}

void HelperPool::StartHelper(int number) {
  std::lock_guard<std::mutex> guard(starting_);
  if (number > wanted_ || stopping_.load() || refused_) return;
  std::unique_ptr<platform::Thread> thread;
  if (platform_.StartThread([this, number] { HelperLoop(number); }, priority_, &thread) !=
          platform::kOk ||
      thread == nullptr) {
    refused_ = true;  // the platform runs short: no more are asked for
    return;
  }
  threads_.push_back(std::move(thread));
  started_.fetch_add(1);
}

HelperPool::Ticket HelperPool::Submit(Job job) {
  const Ticket ticket = submitted_.load();
  Slot& slot = *slots_[ticket % slots_.size()];
  // The job that used this slot before has been taken (the caller keeps at
  // most `capacity` jobs untaken), so no other thread reads its fields.
  slot.job = std::move(job);
  slot.stage.store(kPending);
  submitted_.store(ticket + 1);
  // The worker wakes a helper only when the helpers awake fall well behind;
  // a helper that claims a job wakes the next one while jobs still wait
  // (waking costs the waker more than a small job).
  WakeHelperIfBehind(2);
  return ticket;
}

void HelperPool::WakeHelperIfBehind(uint64_t per_awake) {
  const int sleeping = sleeping_helpers_.load();
  if (sleeping == 0) return;
  const uint64_t waiting = submitted_.load() - claimed_.load();
  const auto awake = static_cast<uint64_t>(Helpers() - sleeping);
  if (waiting > per_awake * awake) {
    // A helper that counted itself sleeping after this test looks at the
    // backlog again before it sleeps; one sleeping on the old count wakes.
    work_ready_.WakeOne();
  }
}

bool HelperPool::RunNextClaim() {
  uint64_t claim = claimed_.load();
  while (claim < submitted_.load()) {
    if (claimed_.compare_exchange_weak(claim, claim + 1)) {
      WakeHelperIfBehind(1);
      Slot& slot = *slots_[claim % slots_.size()];
      // The job may have been run already by its taker, and its slot even
      // hold a later job: whoever moves it from pending runs it.
      int expected = kPending;
      if (slot.stage.compare_exchange_strong(expected, kRunning)) Run(slot);
      return true;
    }
  }
  return false;
}

void HelperPool::Run(Slot& slot) {
  Job job = std::move(slot.job);
  slot.job = nullptr;
  if (job) job();
  job = nullptr;  // what the job holds goes before the taker sees it done
  slot.stage.store(kDone);
  // A taker that counted itself waiting before this store sleeps on the
  // count it read before it looked at the stage, and wakes; one that counts
  // itself later sees done.
  if (waiting_takers_.load() > 0) job_done_.WakeAll();
}

bool HelperPool::Finished(Ticket ticket) const {
  return ticket < submitted_.load() && slots_[ticket % slots_.size()]->stage.load() == kDone;
}

void HelperPool::Take(Ticket ticket) {
  Slot& slot = *slots_[ticket % slots_.size()];
  auto done = [&] { return slot.stage.load() == kDone; };
  for (;;) {
    if (done()) {
      slot.stage.store(kFree);
      return;
    }
    int expected = kPending;
    if (slot.stage.compare_exchange_strong(expected, kRunning)) {
      Run(slot);  // nobody had started it
      continue;
    }
    // A helper runs it: wait for it, without taking up another job, which
    // would keep the worker from the files after this one.
    if (SpinUntil(done, kShortSpinYields)) continue;
    ++waiting_takers_;
    const uint32_t seen = job_done_.Seen();
    if (!done()) job_done_.Wait(seen);
    --waiting_takers_;
  }
}

void HelperPool::HelperLoop(int number) {
  // Helper n starts helpers 2n and 2n + 1: the pool's threads start one
  // another, a few levels deep, rather than each in turn on the worker.
  StartHelper(2 * number);
  StartHelper(2 * number + 1);
  for (;;) {
    if (stopping_.load()) return;
    if (RunNextClaim()) continue;
    if (SpinUntil([this] { return Backlog() || stopping_.load(); }, kShortSpinYields)) continue;
    // The count is read before the sleeper counts itself and looks at the
    // backlog once more: a job submitted after that look moves the count
    // (the submitter sees the sleeper counted), so the wait returns.
    const uint32_t seen = work_ready_.Seen();
    ++sleeping_helpers_;
    if (!Backlog() && !stopping_.load()) work_ready_.Wait(seen);
    --sleeping_helpers_;
  }
}

}  // namespace vellum

/*
 * Passes events between three threads: the caller's, which queues work and waits for verdicts; the
 * judging thread (Work), which runs one job at a time; and the reload thread (Reloads), which gets
 * the hold and then queues the reload as a job. One mutex guards the queues, flags, counts, cache
 * and version. It is released around calls to the judge, the host and the report, so a slow one
 * does not block the other threads. A finished job is announced through `settled_`, which serves
 * permission events, Drain and the reload thread alike, each testing its own condition.
 */
#include "tools/vellum/commands/watch_loop.h"

#include <utility>

namespace vellum::cli {

// Shared by the queue or judging thread and by whoever waits for it, so a waiter that gives up at
// its deadline leaves the job valid for the judgement still to come. `done` and `verdict` are
// written and read under mutex_.
struct Watcher::Job {
  enum class Kind { kJudge, kWrite, kReload };
  Kind kind = Kind::kJudge;
  WatchEvent event;
  bool done = false;
  Verdict verdict;
  std::unique_ptr<DefinitionsHold> hold;  // of a reload
};

// Folds the stamp's fields into the version's hash one after another, so their order counts too.
// Two keys with the same hash are still told apart by comparing them whole.
size_t Watcher::CacheKeyHash::operator()(const CacheKey& key) const {
  const FileStamp& s = key.first;
  size_t h = std::hash<std::string>()(key.second);
  for (const uint64_t part : {s.device, s.inode, s.size, static_cast<uint64_t>(s.modified_ns),
                              static_cast<uint64_t>(s.changed_ns)}) {
    h ^= std::hash<uint64_t>()(part) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return h;
}

Watcher::Watcher(WatchSettings settings, WatchJudge& judge, WatchHost& host, WatchReport& report)
    : settings_(std::move(settings)), judge_(judge), host_(host), report_(report) {
  // Asked before the judging thread starts, so the judge is not yet in use by two threads.
  version_ = judge_.Version();
  worker_ = std::thread([this] { Work(); });
  reloader_ = std::thread([this] { Reloads(); });
}

Watcher::~Watcher() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Set under the mutex, so that no thread can test its wait condition just before the change
    // and then miss the wake-up below.
    stopping_ = true;
    judgements_.clear();
    jobs_.clear();
  }
  wake_.notify_all();
  reload_wanted_.notify_all();
  settled_.notify_all();
  worker_.join();
  reloader_.join();
}

void Watcher::OnEvent(const WatchEvent& event) {
  if (event.kind == WatchEvent::Kind::kExecPermission) {
    OnPermission(event);
    return;
  }
  std::lock_guard<std::mutex> guard(mutex_);
  // Files the watcher itself writes would otherwise come back as new scans.
  if (event.pid == settings_.own_pid) {
    ++counts_.own;
    return;
  }
  if (settings_.exclusions.Excluded(event.path, event.uid)) {
    ++counts_.excluded;
    return;
  }
  if (queued_writes_ >= settings_.queued_writes) {
    ++counts_.writes_dropped;
    return;
  }
  auto job = std::make_shared<Job>();
  job->kind = Job::Kind::kWrite;
  job->event = event;
  ++queued_writes_;
  jobs_.push_back(std::move(job));
}

void Watcher::ScanQueuedWrites() {
  std::lock_guard<std::mutex> guard(mutex_);
  WakeWorker();
}

void Watcher::OnPermission(const WatchEvent& event) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ++counts_.permission_events;
  }
  if (event.pid == settings_.own_pid) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++counts_.own;
    }
    Answer(event, true);
    return;
  }
  if (settings_.exclusions.Excluded(event.path, event.uid)) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++counts_.excluded;
    }
    Answer(event, true);
    return;
  }
  if (const std::optional<Verdict::Kind> cached = Cached(event.stamp)) {
    // Remember is given clean and detected verdicts alone, so a cached verdict other than clean is
    // a detection. The cache keeps no digest, and the report gets none.
    const bool allow = *cached == Verdict::Kind::kClean;
    if (!allow) {
      Verdict verdict;
      verdict.kind = *cached;
      report_.Denied(event, verdict, true);
    }
    Answer(event, allow);
    return;
  }

  auto job = std::make_shared<Job>();
  job->event = event;
  std::unique_lock<std::mutex> lock(mutex_);
  judgements_.push_back(job);
  WakeWorker();
  // Time spent before this point counts: with the default 200 ms, an event whose predecessor in
  // the same batch took 150 ms has about 50 ms left.
  const auto deadline = event.arrived + settings_.deadline;
  ++settled_waiters_;
  const bool settled = settled_.wait_until(lock, deadline, [&] { return job->done; });
  --settled_waiters_;
  if (!settled) {
    // The job is not withdrawn; its verdict can still answer the file's next start from the cache.
    ++counts_.deadline_passed;
    lock.unlock();
    const bool allow = !settings_.fail_closed;
    report_.Unjudged(event, "no verdict within the deadline of " +
                                std::to_string(settings_.deadline.count()) + " ms", allow);
    Answer(event, allow);
    return;
  }
  const Verdict verdict = job->verdict;
  if (verdict.kind == Verdict::Kind::kFailed) ++counts_.failed;
  // Answer takes mutex_ itself, so the lock must be released before the cases below.
  lock.unlock();
  switch (verdict.kind) {
    case Verdict::Kind::kClean:
      Answer(event, true);
      return;
    case Verdict::Kind::kDetected:
      report_.Denied(event, verdict, false);
      Answer(event, false);
      return;
    case Verdict::Kind::kFailed:
      if (settings_.fail_closed) {
        report_.Denied(event, verdict, false);
      } else {
        report_.Unjudged(event, verdict.why, true);
      }
      Answer(event, !settings_.fail_closed);
      return;
    // Allowed even with `fail_closed`: the judge declined the file, which is no failure.
    case Verdict::Kind::kNotJudged:
      report_.Unjudged(event, verdict.why, true);
      Answer(event, true);
      return;
  }
}

void Watcher::Answer(const WatchEvent& event, bool allow) {
  host_.Respond(event, allow);
  std::lock_guard<std::mutex> guard(mutex_);
  ++(allow ? counts_.allowed : counts_.denied);
}

void Watcher::Reload() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    reload_asked_ = true;
  }
  reload_wanted_.notify_one();
}

void Watcher::Reloads() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    reload_wanted_.wait(lock, [&] { return stopping_ || reload_asked_; });
    if (stopping_) return;
    // Both flags change under one lock, so Drain cannot find a moment when the reload seems
    // neither asked for nor at work. A request that comes from here on sets `reload_asked_` again
    // and makes another round.
    reload_asked_ = false;
    reloading_ = true;
    lock.unlock();
    std::string error;
    std::unique_ptr<DefinitionsHold> hold = judge_.HoldDefinitions(&error);
    lock.lock();
    if (stopping_) return;
    if (hold == nullptr) {
      const std::string version = version_;
      lock.unlock();
      report_.Reloaded(false, version, error);
      lock.lock();
    } else {
      auto job = std::make_shared<Job>();
      job->kind = Job::Kind::kReload;
      job->hold = std::move(hold);
      jobs_.push_back(job);
      WakeWorker();
      ++settled_waiters_;
      settled_.wait(lock, [&] { return stopping_ || job->done; });
      --settled_waiters_;
      if (stopping_) return;
    }
    reloading_ = false;
    if (settled_waiters_ > 0) settled_.notify_all();
  }
}

void Watcher::WakeWorker() {
  // The judging thread takes every queued job before it waits again: it is
  // woken only when it waits (a woken thread for each of a burst of writes
  // would cost the writers).
  if (worker_waiting_) wake_.notify_one();
}

void Watcher::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Queued writes do not wake the judging thread by themselves; without this, Drain could wait for
  // work nobody has started.
  WakeWorker();
  ++settled_waiters_;
  settled_.wait(lock, [&] {
    return judgements_.empty() && jobs_.empty() && !busy_ && !reload_asked_ && !reloading_;
  });
  --settled_waiters_;
}

WatchCounts Watcher::Counts() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return counts_;
}

size_t Watcher::Waiting() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return judgements_.size() + jobs_.size();
}

std::string Watcher::Version() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return version_;
}

void Watcher::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    worker_waiting_ = true;
    wake_.wait(lock, [&] { return stopping_ || !judgements_.empty() || !jobs_.empty(); });
    worker_waiting_ = false;
    if (stopping_) return;
    // The executions first: a program waits for its verdict, a written
    // file does not.
    std::deque<std::shared_ptr<Job>>& from = judgements_.empty() ? jobs_ : judgements_;
    std::shared_ptr<Job> job = std::move(from.front());
    from.pop_front();
    // Set before the mutex is released: the job has left its queue, and Drain would otherwise take
    // the watcher for idle.
    busy_ = true;
    lock.unlock();
    switch (job->kind) {
      case Job::Kind::kJudge:
        RunJudgement(*job);
        break;
      case Job::Kind::kWrite:
        judge_.ScanWritten(job->event);
        break;
      case Job::Kind::kReload: {
        std::string error;
        const bool done = judge_.Reload(&error);
        job->hold.reset();
        // Ignore marks are set on this same thread, in RunJudgement, so no mark from the old
        // definitions can be added after they are dropped.
        if (done) host_.ForgetIgnored();
        const std::string version = judge_.Version();
        {
          std::lock_guard<std::mutex> guard(mutex_);
          // The version and the cache change together, so a lookup sees either the old pair or the
          // new one.
          if (done) {
            version_ = version;
            cache_.clear();
            ++counts_.reloads;
          }
        }
        report_.Reloaded(done, version, error);
        std::lock_guard<std::mutex> guard(mutex_);
        job->done = true;
        break;
      }
    }
    // The event (and so its open file) goes with the job, outside the lock.
    const Job::Kind kind = job->kind;
    job.reset();
    lock.lock();
    if (kind == Job::Kind::kWrite) {
      // Lowered after the scan, so the write being scanned still counts towards the
      // `queued_writes` limit.
      --queued_writes_;
      ++counts_.writes_scanned;
    }
    busy_ = false;
    if (settled_waiters_ > 0) settled_.notify_all();
  }
}

void Watcher::RunJudgement(Job& job) {
  std::string version;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Taken before judging, so the verdict is filed under the definitions that gave it.
    version = version_;
  }
  const Verdict verdict = judge_.JudgeProgram(job.event);
  if (verdict.kind == Verdict::Kind::kClean || verdict.kind == Verdict::Kind::kDetected) {
    Remember(job.event.stamp, version, verdict.kind);
  }
  // A detected file gets no ignore mark: its next start must raise an event again to be denied.
  if (verdict.kind == Verdict::Kind::kClean) host_.IgnoreUntilModified(job.event);
  std::lock_guard<std::mutex> guard(mutex_);
  ++counts_.judged;
  job.verdict = verdict;
  // Work wakes the waiter once this returns and the job is released.
  job.done = true;
}

std::optional<Verdict::Kind> Watcher::Cached(const FileStamp& stamp) {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto found = cache_.find(CacheKey(stamp, version_));
  if (found == cache_.end()) return std::nullopt;
  ++counts_.cache_hits;
  return found->second;
}

void Watcher::Remember(const FileStamp& stamp, const std::string& version, Verdict::Kind kind) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (version != version_) return;  // judged by definitions replaced since
  // A full cache is emptied whole, not trimmed: with 65536 entries kept, the next verdict leaves
  // just itself. Files dropped this way are judged again at their next event.
  if (cache_.size() >= settings_.cache_entries) cache_.clear();
  cache_[CacheKey(stamp, version)] = kind;
}

}  // namespace vellum::cli

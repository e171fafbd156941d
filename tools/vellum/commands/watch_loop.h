// Watcher: the logic of `vellum watch` between the kernel's events and the
// engine, over narrow interfaces so that it runs without either: a
// WatchHost answers permission events and sets ignore marks (the fanotify
// backend, watch_fanotify_posix.cc, or a test double), a WatchJudge judges
// an open file by its descriptor and scans written files (the engine,
// watch_judge.h), a WatchReport tells what was denied or left unjudged.
//
// OnEvent is called on the event loop's thread, one event at a time:
//  - a permission event of the watcher's own process or of an exclusion
//    (watch_exclusions.h) is allowed at once, never judged;
//  - the verdict cache answers a file already judged whose identity
//    (device, inode, size, modification and status-change times) and
//    definitions version are unchanged;
//  - otherwise the judgement goes to the judging thread, and the event is
//    answered with its verdict or, when the deadline (counted from the
//    event's arrival) passes or the judgement fails, allowed (denied with
//    fail_closed). A judgement that outlives its deadline still fills the
//    cache when it ends;
//  - a clean verdict asks the host for an ignore mark, which the kernel
//    drops when the file is modified;
//  - a write-close event is queued for the judging thread (woken by
//    ScanQueuedWrites), which scans the file (WatchJudge::ScanWritten) in
//    the order written; the judgements of
//    executions go before every queued write and reload, so that a burst
//    of writes never holds a program past its deadline.
// Reload asks for a definitions reload; asks made while one waits make one.
// A thread of the watcher's own first waits until the definitions may be
// read (WatchJudge::HoldDefinitions: the data folder's lock, which an
// update holds while it installs new ones), so that this wait holds no
// program: the judging thread keeps judging with the old definitions
// meanwhile. Then the reload runs on the judging thread, and the hold is
// let go once it is done: while the engine reads the new definitions,
// events are answered from the cache, or wait for the new definitions
// (by the deadline rule when the read takes longer). Once the new
// definitions are in, the cache and the ignore marks of the old ones are
// dropped.
#ifndef VELLUM_TOOLS_VELLUM_WATCH_LOOP_H_
#define VELLUM_TOOLS_VELLUM_WATCH_LOOP_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "tools/vellum/commands/watch_exclusions.h"

namespace vellum::cli {

// What tells one state of a file from another.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The open file an event carries; it is closed when the last holder lets
// go (the event's response is written before that).
class OpenFile {
 public:
  virtual ~OpenFile() = default;
  virtual int Descriptor() const = 0;
};

struct WatchEvent {
  enum class Kind { kExecPermission, kCloseWrite };
  Kind kind = Kind::kExecPermission;
  std::shared_ptr<OpenFile> file;
  int64_t pid = 0;                 // the process that caused it
  std::optional<uint32_t> uid;     // that process's user, when known
  std::string path;                // the file's path, as the kernel names it
  FileStamp stamp;
  std::chrono::steady_clock::time_point arrived{};
};

// A judgement of a program.
struct Verdict {
  enum class Kind { kClean, kDetected, kFailed, kNotJudged };
  Kind kind = Kind::kFailed;
  std::string digest;  // the MD5 digest text, when read whole
  std::string why;     // for kFailed and kNotJudged: in words
};

// What a reload holds while the definitions are read (the data folder's
// lock); let go when destroyed.
class DefinitionsHold {
 public:
  virtual ~DefinitionsHold() = default;
};

class WatchJudge {
 public:
  virtual ~WatchJudge() = default;
  // Judges the file open as `file` by what it reads through the descriptor.
  virtual Verdict JudgeProgram(const WatchEvent& event) = 0;
  // Scans a file just written, acts on and reports what it finds.
  virtual void ScanWritten(const WatchEvent& event) = 0;
  // Waits until the definitions may be read, and holds them so until the
  // hold is destroyed; called on the watcher's reload thread, never the
  // judging one. nullptr with `*error`.
  virtual std::unique_ptr<DefinitionsHold> HoldDefinitions(std::string* error) = 0;
  // Loads the definitions again, under a hold; false with `*error`.
  virtual bool Reload(std::string* error) = 0;
  // The loaded definitions' version.
  virtual std::string Version() = 0;
};

class WatchHost {
 public:
  virtual ~WatchHost() = default;
  // Answers a permission event; called once per permission event.
  virtual void Respond(const WatchEvent& event, bool allow) = 0;
  // Lets the kernel skip the file's permission events until it is modified.
  // May be called on the judging thread.
  virtual void IgnoreUntilModified(const WatchEvent& event) = 0;
  // Drops every ignore mark.
  virtual void ForgetIgnored() = 0;
};

class WatchReport {
 public:
  virtual ~WatchReport() = default;
  // A program was denied (verdict kDetected, or kFailed with fail_closed).
  virtual void Denied(const WatchEvent& event, const Verdict& verdict, bool cached) = 0;
  // A permission event answered without a verdict: `why` in words.
  virtual void Unjudged(const WatchEvent& event, const std::string& why, bool allowed) = 0;
  // A reload's outcome.
  virtual void Reloaded(bool done, const std::string& version, const std::string& error) = 0;
};

struct WatchSettings {
  std::chrono::milliseconds deadline{200};
  bool fail_closed = false;
  int64_t own_pid = 0;
  WatchExclusions exclusions;
  size_t cache_entries = 65536;        // the verdicts kept, at most
  size_t queued_writes = 65536;        // write-close scans waiting, at most
};

// What the watcher did, counted.
struct WatchCounts {
  uint64_t permission_events = 0;
  uint64_t allowed = 0;
  uint64_t denied = 0;
  uint64_t cache_hits = 0;
  uint64_t judged = 0;          // judgements finished
  uint64_t deadline_passed = 0;
  uint64_t failed = 0;
  uint64_t own = 0;
  uint64_t excluded = 0;
  uint64_t writes_scanned = 0;
  uint64_t writes_dropped = 0;  // over queued_writes
  uint64_t reloads = 0;
};

class Watcher {
 public:
  Watcher(WatchSettings settings, WatchJudge& judge, WatchHost& host, WatchReport& report);
  // Waits for the judgement under way (and a wait for a hold under way),
  // drops the queued ones.
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  void OnEvent(const WatchEvent& event);
  // Wakes the judging thread for the write-close events queued since it
  // last waited: a backend calls it once per batch of events it read, so
  // that a burst of writes wakes the thread once, not once a file (a
  // permission event wakes it at once).
  void ScanQueuedWrites();
  // Asks for a reload of the definitions (see above); never waits.
  void Reload();
  // Waits until every job queued so far has run, the queued writes and
  // the reload asked for included (for the tests and an orderly stop).
  void Drain();

  WatchCounts Counts() const;
  std::string Version() const;
  // The jobs queued and not started yet (judgements, scans, reloads).
  size_t Waiting() const;

 private:
  struct Job;
  using CacheKey = std::pair<FileStamp, std::string>;
  struct CacheKeyHash {
    size_t operator()(const CacheKey& key) const;
  };

  void OnPermission(const WatchEvent& event);
  void Answer(const WatchEvent& event, bool allow);
  void WakeWorker();  // with mutex_ held
  void Work();
  void Reloads();  // the reload thread
  void RunJudgement(Job& job);
  std::optional<Verdict::Kind> Cached(const FileStamp& stamp);
  void Remember(const FileStamp& stamp, const std::string& version, Verdict::Kind kind);

  const WatchSettings settings_;
  WatchJudge& judge_;
  WatchHost& host_;
  WatchReport& report_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;     // the judging thread: a job, or stop
  std::condition_variable settled_;  // a job done (its waiter, Drain)
  std::condition_variable reload_wanted_;  // the reload thread: a reload, or stop
  std::deque<std::shared_ptr<Job>> judgements_;  // of executions, taken first
  std::deque<std::shared_ptr<Job>> jobs_;        // written files and reloads
  size_t queued_writes_ = 0;
  bool busy_ = false;
  bool worker_waiting_ = false;
  int settled_waiters_ = 0;
  bool stopping_ = false;
  bool reload_asked_ = false;  // and not taken up by the reload thread yet
  bool reloading_ = false;     // the reload thread is at work
  std::string version_;
  std::unordered_map<CacheKey, Verdict::Kind, CacheKeyHash> cache_;
  WatchCounts counts_;
  std::thread worker_;
  std::thread reloader_;
};

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_WATCH_LOOP_H_

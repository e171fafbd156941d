// The watcher's logic over doubles of the kernel side and of the engine:
// the verdict cache, the deadline, fail-open and fail-closed, its own
// process and the exclusions, the write-close scans and the reload.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tools/vellum/commands/watch_loop.h"

namespace vellum::cli {
namespace {

using namespace std::chrono_literals;

// A gate a double waits at until the test opens it.
class Gate {
 public:
  // Closing needs no notification, since it can only make threads wait, never release one. A gate
  // starts open, so a double runs straight through until a test closes it.
  void Close() {
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = false;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      open_ = true;
    }
    // Notified after the lock is released, so a woken thread can take the mutex at once. It wakes
    // all waiters because threads in Pass and in AwaitWaiter share this one condition variable.
    changed_.notify_all();
  }
  // At an open gate the wait returns without releasing the lock, so the brief rise of waiting_ is
  // never seen from outside. At a closed gate the wait releases the lock with waiting_ already
  // raised, and the notification before it wakes a test in AwaitWaiter.
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --waiting_;
  }
  // Waits until someone waits at the closed gate.
  void AwaitWaiter() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The time limit turns a double that never arrives into a failure instead of a hang. A fatal
    // assertion returns from this helper alone; the test that called it goes on.
    ASSERT_TRUE(changed_.wait_for(lock, 60s, [&] { return waiting_ > 0; }));
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int waiting_ = 0;
};

// Stands for an event's open file. The counter rises when the last shared owner lets go, which is
// how the tests see that the watcher keeps no file after handling it. The counter must outlive
// each such file.
class CountedFile : public OpenFile {
 public:
  explicit CountedFile(std::atomic<int>* closed) : closed_(closed) {}
  ~CountedFile() override { ++*closed_; }
  int Descriptor() const override { return 7; }

 private:
  std::atomic<int>* closed_;
};

// Judges by inode: the inodes in `detected` are threats, those in `failing`
// fail; each judgement passes the gate first.
class JudgeDouble : public WatchJudge {
 public:
  Verdict JudgeProgram(const WatchEvent& event) override {
    // The gate comes before the mutex. A judgement held at the gate therefore leaves the mutex
    // free, and the test can still read the version, the counts and the answers meanwhile.
    gate.Pass();
    std::lock_guard<std::mutex> guard(mutex);
    ++judged[event.stamp.inode];
    log.push_back("judge " + event.path);
    Verdict verdict;
    // An inode listed in both sets fails: `failing` is looked up first and `detected` is then not
    // consulted.
    if (failing.count(event.stamp.inode)) {
      verdict.kind = Verdict::Kind::kFailed;
      verdict.why = "could not read it";
    } else {
      verdict.kind = detected.count(event.stamp.inode) ? Verdict::Kind::kDetected
                                                       : Verdict::Kind::kClean;
    }
    return verdict;
  }
  void ScanWritten(const WatchEvent& event) override {
    write_gate.Pass();
    std::lock_guard<std::mutex> guard(mutex);
    written.push_back(event.path);
    log.push_back("write " + event.path);
  }
  // The data folder's lock: one holder at a time, counted.
  class Hold : public DefinitionsHold {
   public:
    // The count is raised in HoldDefinitions, which already holds the mutex. Locking it again here
    // would deadlock, since std::mutex is not recursive. The destructor does lock it, so a hold
    // must be let go by a thread that does not have the mutex.
    explicit Hold(JudgeDouble* judge) : judge_(judge) {}
    ~Hold() override {
      std::lock_guard<std::mutex> guard(judge_->mutex);
      --judge_->holds;
    }

   private:
    JudgeDouble* judge_;
  };
  std::unique_ptr<DefinitionsHold> HoldDefinitions(std::string* error) override {
    hold_gate.Pass();
    std::lock_guard<std::mutex> guard(mutex);
    if (hold_fails) {
      *error = "the lock cannot be had";
      return nullptr;
    }
    ++holds;
    return std::make_unique<Hold>(this);
  }
  bool Reload(std::string* error) override {
    reload_gate.Pass();
    std::lock_guard<std::mutex> guard(mutex);
    // Logs the number of holds at the moment of reading, so "reload, 1 hold(s)" shows that the
    // lock was held while the definitions were read. The entry is made for a failing reload too.
    log.push_back("reload, " + std::to_string(holds) + " hold(s)");
    if (reload_fails) {
      *error = "no definitions";
      return false;
    }
    // Past the failure return the version and the whole set of threats change together. A test
    // that leaves next_detected empty thus has no threats after a successful reload.
    version = next_version;
    detected = next_detected;
    return true;
  }
  std::string Version() override {
    std::lock_guard<std::mutex> guard(mutex);
    return version;
  }
  int Judged(uint64_t inode) {
    std::lock_guard<std::mutex> guard(mutex);
    // Indexing the map adds a zero entry for an unknown inode, so one that was never judged gives
    // 0.
    return judged[inode];
  }

  int Holds() {
    std::lock_guard<std::mutex> guard(mutex);
    return holds;
  }

  Gate gate, reload_gate, write_gate, hold_gate;
  std::vector<std::string> log;  // judgements and scans, in the order run
  std::mutex mutex;
  std::set<uint64_t> detected, failing, next_detected;
  std::map<uint64_t, int> judged;
  std::vector<std::string> written;
  std::string version = "2026.01.0001", next_version = "2026.01.0002";
  bool reload_fails = false, hold_fails = false;
  int holds = 0;
};

class HostDouble : public WatchHost {
 public:
  void Respond(const WatchEvent& event, bool allow) override {
    std::lock_guard<std::mutex> guard(mutex);
    answers.emplace_back(event.path, allow);
  }
  void IgnoreUntilModified(const WatchEvent& event) override {
    std::lock_guard<std::mutex> guard(mutex);
    ignored.insert(event.stamp.inode);
  }
  void ForgetIgnored() override {
    std::lock_guard<std::mutex> guard(mutex);
    ignored.clear();
    ++forgotten;
  }
  std::vector<std::pair<std::string, bool>> Answers() {
    std::lock_guard<std::mutex> guard(mutex);
    return answers;
  }
  bool LastAllowed() {
    std::lock_guard<std::mutex> guard(mutex);
    // With no answer yet this gives false, the same as a denial, so Send also checks that the
    // number of answers grew.
    return !answers.empty() && answers.back().second;
  }

  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> answers;
  std::set<uint64_t> ignored;
  int forgotten = 0;
};

class ReportDouble : public WatchReport {
 public:
  void Denied(const WatchEvent& event, const Verdict&, bool cached) override {
    std::lock_guard<std::mutex> guard(mutex);
    denied.push_back(event.path + (cached ? " (cached)" : ""));
  }
  void Unjudged(const WatchEvent& event, const std::string& why, bool allowed) override {
    std::lock_guard<std::mutex> guard(mutex);
    unjudged.push_back(event.path + ": " + why + (allowed ? " (allowed)" : " (denied)"));
  }
  void Reloaded(bool done, const std::string& version, const std::string& error) override {
    std::lock_guard<std::mutex> guard(mutex);
    reloads.push_back(done ? "done " + version : "failed: " + error);
  }
  std::mutex mutex;
  std::vector<std::string> denied, unjudged, reloads;
};

constexpr int64_t kOwnPid = 4242;

class WatcherTest : public ::testing::Test {
 protected:
  void Start(WatchSettings settings = {}) {
    settings.own_pid = kOwnPid;
    // Unless a test is about the deadline, no judgement is outrun by it,
    // however loaded the machine.
    if (settings.deadline == WatchSettings().deadline) settings.deadline = 60s;
    watcher = std::make_unique<Watcher>(std::move(settings), judge, host, report);
  }

  // Two events made for the same inode carry equal stamps, so the second can be answered from the
  // cache. Tests that need a new identity change the stamp afterwards. The user 1000 and process
  // 100 match neither the excluded user 33 nor kOwnPid.
  WatchEvent Exec(uint64_t inode, const std::string& path = "", int64_t pid = 100) {
    WatchEvent event;
    event.kind = WatchEvent::Kind::kExecPermission;
    event.file = std::make_shared<CountedFile>(&closed);
    event.pid = pid;
    event.uid = 1000;
    event.path = path.empty() ? "/srv/bin/program" + std::to_string(inode) : path;
    event.stamp = {1, inode, 4096, 1'000'000'000, 1'000'000'000};
    event.arrived = std::chrono::steady_clock::now();
    ++opened;
    return event;
  }
  // Hands over `event` and forgets it, so that only the watcher holds it.
  bool Send(WatchEvent event) {
    const size_t before = host.Answers().size();
    watcher->OnEvent(event);
    // Drops this function's own reference. A caller that passed a named event still holds one
    // until that variable goes out of scope, which matters where the closed files are counted.
    event.file.reset();
    if (event.kind != WatchEvent::Kind::kExecPermission) return false;
    // The count is read right after OnEvent returns, so an execution has to be answered within
    // that call, and exactly once. A write asks for no answer, and the false returned for it above
    // means nothing.
    EXPECT_EQ(host.Answers().size(), before + 1) << event.path << ": answered once";
    return host.LastAllowed();
  }

  JudgeDouble judge;
  HostDouble host;
  ReportDouble report;
  std::atomic<int> closed{0};
  int opened = 0;
  // Declared last and so destroyed first: the watcher is gone before the doubles it was given and
  // before the counter its files write to.
  std::unique_ptr<Watcher> watcher;
};

TEST_F(WatcherTest, CleanProgramIsAllowedOnceJudgedThenCachedAndIgnoreMarked) {
  Start();
  EXPECT_TRUE(Send(Exec(10)));
  EXPECT_TRUE(Send(Exec(10)));
  EXPECT_EQ(judge.Judged(10), 1) << "the second exec is answered from the cache";
  EXPECT_EQ(host.ignored, std::set<uint64_t>{10}) << "a clean file gets an ignore mark";
  EXPECT_EQ(watcher->Counts().cache_hits, 1u);
  EXPECT_TRUE(report.denied.empty());
}

TEST_F(WatcherTest, DetectedProgramIsDeniedAndReportedEachTime) {
  judge.detected = {20};
  Start();
  EXPECT_FALSE(Send(Exec(20)));
  EXPECT_FALSE(Send(Exec(20)));
  EXPECT_EQ(judge.Judged(20), 1);
  EXPECT_TRUE(host.ignored.empty()) << "a detected file is never ignored";
  EXPECT_EQ(report.denied,
            (std::vector<std::string>{"/srv/bin/program20", "/srv/bin/program20 (cached)"}));
  EXPECT_EQ(watcher->Counts().denied, 2u);
}

TEST_F(WatcherTest, AChangeOfIdentityIsJudgedAgain) {
  // Each round starts from the original stamp and changes one field, so the judgement it causes
  // can come from that field alone. The count goes from 1 after the first exec to 5 after the four
  // changes.
  const std::vector<std::pair<const char*, void (*)(FileStamp&)>> changes = {
      {"size", [](FileStamp& s) { s.size += 1; }},
      {"modification time", [](FileStamp& s) { s.modified_ns += 1; }},
      {"status-change time", [](FileStamp& s) { s.changed_ns += 1; }},
      {"device", [](FileStamp& s) { s.device += 1; }},
  };
  Start();
  int expected = 1;
  EXPECT_TRUE(Send(Exec(30)));
  for (const auto& [what, change] : changes) {
    WatchEvent event = Exec(30);
    change(event.stamp);
    EXPECT_TRUE(Send(event));
    EXPECT_EQ(judge.Judged(30), ++expected) << "changed " << what;
  }
  // A file that became a threat under the same inode is denied at once.
  judge.detected = {30};
  WatchEvent rewritten = Exec(30);
  // Adding 99 gives a time that neither the first stamp nor the one raised by 1 above had. Reusing
  // one of those could bring back a cached clean verdict instead of a new judgement.
  rewritten.stamp.modified_ns += 99;
  EXPECT_FALSE(Send(rewritten));
}

TEST_F(WatcherTest, TheDeadlineAnswersFailOpenOrFailClosedAndTheLateVerdictIsKept) {
  for (const bool fail_closed : {false, true}) {
    SCOPED_TRACE(fail_closed ? "fail-closed" : "fail-open");
    judge.gate.Close();
    WatchSettings settings;
    settings.deadline = 30ms;
    settings.fail_closed = fail_closed;
    Start(settings);
    EXPECT_EQ(Send(Exec(40)), !fail_closed) << "answered by the deadline rule";
    EXPECT_EQ(watcher->Counts().deadline_passed, 1u);
    ASSERT_FALSE(report.unjudged.empty());
    EXPECT_NE(report.unjudged.back().find("deadline of 30 ms"), std::string::npos)
        << report.unjudged.back();
    // The gate has to open before Drain, which waits for the held judgement. Once that has ended,
    // its verdict answers the next exec, and the count of judgements stays at 1.
    judge.gate.Open();
    watcher->Drain();
    EXPECT_TRUE(Send(Exec(40))) << "the late verdict answers the next exec";
    EXPECT_EQ(judge.Judged(40), 1);
    // The first watcher goes before the next Start, so two never share the doubles. The counts per
    // inode are cleared as well, since the judge outlives both rounds and the second expects 1
    // again.
    watcher.reset();
    judge.judged.clear();
  }
}

TEST_F(WatcherTest, QueuedEventsEachKeepTheirOwnDeadline) {
  judge.gate.Close();
  WatchSettings settings;
  settings.deadline = 30ms;
  Start(settings);
  // Five events arrived together: the stuck judgement of the first holds
  // none of them past the same deadline.
  std::vector<WatchEvent> events;
  for (uint64_t inode = 50; inode < 55; ++inode) events.push_back(Exec(inode));
  const auto arrived = events.front().arrived;
  for (WatchEvent& event : events) event.arrived = arrived;
  for (WatchEvent& event : events) EXPECT_TRUE(Send(event)) << event.path;
  EXPECT_EQ(watcher->Counts().deadline_passed, 5u);
  // Frees the judgement still held at the gate, so it can end when the fixture takes the watcher
  // down.
  judge.gate.Open();
}

TEST_F(WatcherTest, AFailedJudgementIsAllowedOrDeniedAsSet) {
  judge.failing = {60};
  for (const bool fail_closed : {false, true}) {
    WatchSettings settings;
    settings.fail_closed = fail_closed;
    Start(settings);
    EXPECT_EQ(Send(Exec(60)), !fail_closed) << (fail_closed ? "fail-closed" : "fail-open");
    EXPECT_EQ(Send(Exec(60)), !fail_closed) << "a failure is never cached";
    EXPECT_EQ(watcher->Counts().failed, 2u);
    EXPECT_TRUE(host.ignored.empty());
    watcher.reset();
  }
  // Two settings with two execs each make four judgements. The counts are not cleared between the
  // rounds here, and a cached failure would make the sum smaller.
  EXPECT_EQ(judge.Judged(60), 4);
}

TEST_F(WatcherTest, ItsOwnProcessIsNeverJudged) {
  // The inode is a threat, so being allowed shows that the judgement was skipped and not that it
  // came out clean.
  judge.detected = {70};
  Start();
  EXPECT_TRUE(Send(Exec(70, "", kOwnPid)));
  WatchEvent write = Exec(70, "", kOwnPid);
  write.kind = WatchEvent::Kind::kCloseWrite;
  Send(write);
  watcher->Drain();
  EXPECT_EQ(judge.Judged(70), 0);
  EXPECT_TRUE(judge.written.empty());
  EXPECT_EQ(watcher->Counts().own, 2u);
}

TEST_F(WatcherTest, ExclusionsByPathAndUserAreNeverJudged) {
  WatchSettings settings;
  std::string error;
  ASSERT_TRUE(settings.exclusions.Compile({"/srv"}, {"*.tmp", "/build/out/*"}, {"cache"}, {33},
                                          &error))
      << error;
  // With a threat behind each path, the answer tells the two cases apart: an excluded event is
  // allowed, any other is judged or found in the cache and denied. Four of the seven cases are
  // excluded.
  judge.detected = {80};
  Start(settings);
  struct Case {
    const char* path;
    uint32_t uid;
    bool excluded;
  };
  const Case cases[] = {
      {"/srv/a/b.tmp", 1000, true},          // name pattern
      {"/srv/build/out/tool", 1000, true},   // path pattern below the watched folder
      {"/srv/x/build/out/tool", 1000, false},  // the path pattern is tied to the folder
      {"/srv/x/cache/y/tool", 1000, true},   // folder name at any depth
      {"/srv/x/cachex/tool", 1000, false},
      {"/srv/bin/tool", 33, true},           // the user
      {"/srv/bin/tool", 1000, false},
  };
  for (const Case& c : cases) {
    WatchEvent event = Exec(80, c.path);
    event.uid = c.uid;
    EXPECT_EQ(Send(event), c.excluded) << c.path << " uid " << c.uid;
  }
  EXPECT_EQ(watcher->Counts().excluded, 4u);
}

TEST_F(WatcherTest, WrittenFilesAreScannedInOrderAndFilesClosed) {
  Start();
  for (const char* path : {"/srv/a", "/srv/b"}) {
    WatchEvent event = Exec(90, path);
    event.kind = WatchEvent::Kind::kCloseWrite;
    Send(event);
  }
  EXPECT_TRUE(Send(Exec(91)));
  watcher->Drain();
  EXPECT_EQ(judge.written, (std::vector<std::string>{"/srv/a", "/srv/b"}));
  // Three events were opened: two writes and one execution. Drain comes first because the writes
  // are scanned after Send has returned, and their files stay open until then.
  EXPECT_EQ(closed.load(), opened) << "every event's file is closed once handled";
}

TEST_F(WatcherTest, AnExecutionIsJudgedBeforeTheWritesQueuedBeforeIt) {
  WatchSettings settings;
  settings.deadline = 60s;
  Start(settings);
  judge.write_gate.Close();
  for (const char* path : {"/srv/a", "/srv/b", "/srv/c"}) {
    WatchEvent event = Exec(120, path);
    event.kind = WatchEvent::Kind::kCloseWrite;
    Send(event);
  }
  watcher->ScanQueuedWrites();
  judge.write_gate.AwaitWaiter();  // /srv/a is being scanned, b and c wait
  // Send returns only when the execution is answered, which cannot happen while the scan of /srv/a
  // is held at the gate. It therefore runs on a thread of its own.
  std::thread exec([&] { EXPECT_TRUE(Send(Exec(121, "/srv/tool"))); });
  // Open the gate once the execution waits beside b and c.
  for (int i = 0; i < 6000 && watcher->Waiting() < 3; ++i) std::this_thread::sleep_for(10ms);
  // The three are /srv/b, /srv/c and /srv/tool; /srv/a is already being scanned and no longer
  // counts. The loop above allows 6000 rounds of 10 ms, about 60 s, for the execution to join the
  // queue.
  EXPECT_EQ(watcher->Waiting(), 3u);
  judge.write_gate.Open();
  exec.join();
  watcher->Drain();
  EXPECT_EQ(judge.log, (std::vector<std::string>{"write /srv/a", "judge /srv/tool",
                                                 "write /srv/b", "write /srv/c"}));
}

TEST_F(WatcherTest, AReloadAnswersEventsMeanwhileThenDropsTheOldVerdicts) {
  judge.next_detected = {100};
  WatchSettings settings;
  settings.deadline = 30ms;
  Start(settings);
  EXPECT_TRUE(Send(Exec(100)));
  EXPECT_EQ(host.ignored.size(), 1u);

  judge.reload_gate.Close();
  watcher->Reload();
  judge.reload_gate.AwaitWaiter();
  // During the swap: the cached verdict answers; a new file is answered by
  // the deadline rule, not held.
  EXPECT_TRUE(Send(Exec(100)));
  EXPECT_TRUE(Send(Exec(101)));
  EXPECT_EQ(watcher->Version(), "2026.01.0001");
  judge.reload_gate.Open();
  // Waits for the reload and for the judgement of inode 101 queued behind it. That late verdict
  // comes from the new definitions, which is why its ignore mark survives the clearing.
  watcher->Drain();

  EXPECT_EQ(watcher->Version(), "2026.01.0002");
  EXPECT_EQ(host.forgotten, 1);
  // The mark of the old definitions is gone; the file judged after the
  // swap (queued behind it) has one of the new.
  EXPECT_EQ(host.ignored, std::set<uint64_t>{101});
  EXPECT_FALSE(Send(Exec(100))) << "judged again by the new definitions";
  // One judgement before the reload and one after it. The exec during the swap was answered from
  // the cache and adds none.
  EXPECT_EQ(judge.Judged(100), 2);
  EXPECT_EQ(report.reloads, std::vector<std::string>{"done 2026.01.0002"});
}

TEST_F(WatcherTest, AReloadWaitingForTheDefinitionsHoldsNoProgram) {
  judge.next_detected = {120};
  Start();
  judge.hold_gate.Close();
  watcher->Reload();
  judge.hold_gate.AwaitWaiter();
  // An update holds the data folder: programs are judged meanwhile, by the
  // definitions loaded.
  EXPECT_TRUE(Send(Exec(120)));
  EXPECT_EQ(judge.Judged(120), 1);
  // Asks made while the reload waits make one more reload.
  watcher->Reload();
  watcher->Reload();
  judge.hold_gate.Open();
  watcher->Drain();
  // The first ask is already waiting at the gate and the two later ones merge into a single
  // further reload, so three asks make two reloads. The log below shows both, each with one hold.
  EXPECT_EQ(watcher->Counts().reloads, 2u);
  EXPECT_EQ(judge.Holds(), 0) << "the hold is let go once the definitions are read";
  EXPECT_FALSE(Send(Exec(120))) << "judged again by the new definitions";
  EXPECT_TRUE(report.unjudged.empty());
  EXPECT_EQ(judge.log, (std::vector<std::string>{"judge /srv/bin/program120", "reload, 1 hold(s)",
                                                 "reload, 1 hold(s)",
                                                 "judge /srv/bin/program120"}));
}

TEST_F(WatcherTest, AReloadThatCannotHoldTheDefinitionsKeepsThem) {
  judge.hold_fails = true;
  judge.next_detected = {130};
  Start();
  watcher->Reload();
  watcher->Drain();
  // The judge would have taken inode 130 as a threat had its Reload been reached. The exec being
  // allowed and the old version show that the failed hold ended the attempt before that.
  EXPECT_TRUE(Send(Exec(130)));
  EXPECT_EQ(watcher->Version(), "2026.01.0001");
  EXPECT_EQ(report.reloads, std::vector<std::string>{"failed: the lock cannot be had"});
}

TEST_F(WatcherTest, AFailedReloadKeepsTheVerdicts) {
  judge.reload_fails = true;
  Start();
  EXPECT_TRUE(Send(Exec(110)));
  watcher->Reload();
  watcher->Drain();
  EXPECT_TRUE(Send(Exec(110)));
  // Still one judgement after the second exec: a failed reload clears neither the cached verdicts
  // nor the ignore marks.
  EXPECT_EQ(judge.Judged(110), 1);
  EXPECT_EQ(host.forgotten, 0);
  EXPECT_EQ(report.reloads, std::vector<std::string>{"failed: no definitions"});
}

}  // namespace
}  // namespace vellum::cli

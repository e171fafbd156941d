#include "scan/directory_scan.h"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/priority.h"
#include "engine/scan_engine.h"
#include "scan/batch_judge.h"
#include "scan/digest_index.h"
#include "scan/directory_filter.h"
#include "scan/directory_walk.h"
#include "scan/file_check.h"
#include "scan/folder_prefetch.h"
#include "scan/helper_pool.h"
#include "scan/quarantine_name.h"
#include "scan/scan_launcher.h"
#include "scan/scan_poll.h"

namespace vellum {

namespace {

// What the directory scan passes to the recording of each file.
FileCheckRequest WalkRequest() {
  FileCheckRequest request;
  request.clear_flag = 0;
  request.process_flag = false;
  return request;
}

// Counts an entry the scan could not read, under the engine lock.
UnreadSink UnreadSinkOf(ScanEngine& engine) {
  return [&engine](const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(engine.Lock());
    engine.Unread().Add(path);
  };
}

// Counts a link to a folder the walk did not enter, under the engine lock.
UnreadSink SkippedLinkSinkOf(ScanEngine& engine) {
  return [&engine](const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(engine.Lock());
    engine.SkippedLinks().Add(path);
  };
}

// The ordered part of each file's check, for the files of a batch in walk
// order: each file is polled for, its verdict awaited (judged here when no
// helper has claimed it), its scanning event raised and its verdict
// recorded. False when the scan was cancelled.
bool RecordBatch(ScanEngine& engine, JudgedBatch& batch, const UnreadSink& unread) {
  const FileCheckRequest request = WalkRequest();
  for (size_t i = 0; i < batch.Count(); ++i) {
    if (!PollPauseAndCancel(engine)) return false;
    const FileVerdict& verdict = batch.Await(i);
    if (verdict.vanished) continue;
    if (ChecksRefused(engine)) continue;
    if (engine.ScanningObserved()) engine.RaiseScanning(batch.Path(i));
    // Only a match or a file that could not be read leaves a record.
    if (verdict.result == kCheckNotFound) continue;
    const std::string& path = batch.Path(i);
    if (RecordVerdict(engine, request, path, verdict) == kCheckNoDigest) unread(path);
  }
  return true;
}

// Where the walk starts and what it uses.
struct WalkPlan {
  std::string root;
  bool recurse = false;
  FolderPrefetcher* prefetcher = nullptr;
  DirectoryFilter* filter = nullptr;  // what the host's settings leave out
};

bool EqualIgnoringAsciiCase(char a, char b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(a) == lower(b);
}

// True when `folder` is `root` or lies below it (letter case ignored, as on
// Windows; on POSIX that errs on the safe side).
bool InsideTree(const std::string& folder, const std::string& root) {
  if (folder.size() < root.size()) return false;
  for (size_t i = 0; i < root.size(); ++i) {
    if (!EqualIgnoringAsciiCase(folder[i], root[i])) return false;
  }
  return folder.size() == root.size() || folder[root.size()] == platform::PathSeparator() ||
         (!root.empty() && root.back() == platform::PathSeparator());
}

// True when the scan's own automatic quarantine moves files into the tree.
bool QuarantinesIntoTree(ScanEngine& engine, const std::string& root) {
  const AutoActionSettings settings = engine.SettingsSnapshot();
  return settings.automatic_action == kActionQuarantine && engine.quarantine_file_hook &&
         InsideTree(AutomaticQuarantineFolder(settings, engine.DataFolder()), root);
}

// One thread: each file is listed, judged and recorded in turn.
bool WalkSequentially(ScanEngine& engine, const JudgeContext& context, const WalkPlan& plan,
                      const UnreadSink& unread) {
  DirectoryWalk walk(engine.Platform(), plan.root, plan.recurse, unread, nullptr, plan.filter,
                     SkippedLinkSinkOf(engine));
  WalkBatch files;
  while (walk.NextFiles(kBatchFiles, &files)) {
    JudgedBatch batch(context, std::move(files));
    if (!RecordBatch(engine, batch, unread)) return false;
  }
  return true;
}

// An entry of the window: a batch of files for judgement, or a folder the
// walk could not read, counted when the recording reaches it so that the
// unread entries keep the order of the sequential walk. Consecutive batches
// go to the helpers as one job (a group) of at least kBatchFiles files, so
// that a tree of small folders costs one hand-over per group rather than
// one per folder; the group's last batch holds the job's ticket.
// Batches in one job at most: a group of folders of one file each still
// hands its judgements over soon.
inline constexpr size_t kGroupBatches = 16;

// The batches of one job, in walk order.
struct BatchGroup {
  std::array<JudgedBatch*, kGroupBatches> batches{};
  size_t count = 0;
};

struct WindowEntry {
  std::unique_ptr<JudgedBatch> batch;  // null: `unread`
  std::optional<HelperPool::Ticket> ticket;
  BatchGroup group;  // on the entry that holds the ticket: what its job judges
  std::string unread;
  const platform::FolderHandle* Folder() const {
    return batch != nullptr ? batch->Folder() : nullptr;
  }
};

// The window must outlive the pool, whose jobs judge its batches: cancelled,
// the pool lets a job under way end before the window goes.
using Window = std::deque<WindowEntry>;

// What the judgement reads beyond the tables, made ready apart (two jobs
// may make them at once; each writes its own field). Neither throws.
void LoadDigestCache(ScanEngine& engine, JudgeContext* context) {
  try {
    context->digest_cache = engine.DigestCacheInUse();
  } catch (...) {
    context->digest_cache = nullptr;  // out of memory: every file is read
  }
}
void IndexDigests(JudgeContext* context, std::optional<DigestIndex>* digests) {
  if (context->tables == nullptr) return;
  try {
    context->digest_index = &digests->emplace(*context->tables);
  } catch (...) {
    // Out of memory: the table's own lookup answers the same.
    context->digest_index = nullptr;
  }
}

// Several threads: the walk runs ahead by up to kCheckWindow files in
// batches (from at most kWindowFolders folders, each held open while its
// files wait) that the helpers judge; the worker records them in walk
// order. `preparing`: the pool's jobs that ready the judgement (the cache
// and the index), submitted before any other. Until they have run the walk
// lists files without handing them over (its first window at most); then
// they go to the helpers.
bool WalkWithHelpers(ScanEngine& engine, const JudgeContext& context, const WalkPlan& plan,
                     HelperPool& pool, const std::vector<HelperPool::Ticket>& preparing,
                     Window& window, bool window_within_folder, const UnreadSink& unread) {
  bool ready = false;
  // The batches not yet handed over, in walk order, and the entry of the
  // last of them (entries keep their place while others are pushed).
  BatchGroup group;
  size_t group_files = 0;
  WindowEntry* group_last = nullptr;
  auto hand_over = [&] {
    if (group.count == 0) return;
    WindowEntry* last = group_last;
    last->group = group;
    last->ticket = pool.Submit([last] {
      for (size_t i = 0; i < last->group.count; ++i) last->group.batches[i]->JudgeUnclaimed();
    });
    group.count = 0;
    group_files = 0;
    group_last = nullptr;
  };
  auto add_to_group = [&](WindowEntry& entry) {
    group.batches[group.count++] = entry.batch.get();
    group_files += entry.batch->Count();
    group_last = &entry;
    if (group_files >= kBatchFiles || group.count >= kGroupBatches) hand_over();
  };
  size_t files = 0;    // files of the batches in the window
  size_t folders = 0;  // runs of entries of one folder in the window
  auto push = [&](WindowEntry entry) -> WindowEntry& {
    if (window.empty() || window.back().Folder() != entry.Folder()) ++folders;
    window.push_back(std::move(entry));
    return window.back();
  };
  DirectoryWalk walk(
      engine.Platform(), plan.root, plan.recurse,
      [&](const std::string& path) {
        WindowEntry marker;
        marker.unread = path;
        push(std::move(marker));
      },
      plan.prefetcher, plan.filter, SkippedLinkSinkOf(engine));
  // Takes the preparing jobs back and hands the window's batches over.
  auto become_ready = [&] {
    for (const HelperPool::Ticket ticket : preparing) pool.Take(ticket);
    ready = true;
    for (WindowEntry& entry : window) {
      if (entry.batch != nullptr) add_to_group(entry);
    }
  };
  auto prepared = [&] {
    return std::all_of(preparing.begin(), preparing.end(),
                       [&](HelperPool::Ticket ticket) { return pool.Finished(ticket); });
  };
  // The entries at the front already recorded, kept while the job of their
  // group may still read them.
  size_t recorded = 0;
  bool holding = false;  // a recorded batch's group job is not yet taken
  WalkBatch next;
  for (;;) {
    // Once the helpers judge, a worker whose next folder is still being
    // listed ahead records what the window holds rather than wait for the
    // listing (or make it itself, when no listing thread has started it:
    // one is about to).
    while (files < kCheckWindow && window.size() < kWindowBatches &&
           !(window_within_folder && window.size() > recorded && walk.AtFolderEnd()) &&
           !(folders >= kWindowFolders && walk.AtFolderEnd()) &&
           !(ready && window.size() > recorded && walk.NextWaitsForListing())) {
      // The helpers get the files as soon as the judgement is ready.
      if (!ready && prepared()) become_ready();
      if (!walk.NextFiles(kBatchFiles, &next)) break;
      WindowEntry entry;
      entry.batch = std::make_unique<JudgedBatch>(context, std::move(next));
      files += entry.batch->Count();
      WindowEntry& pushed = push(std::move(entry));
      if (ready) add_to_group(pushed);
    }
    if (!ready) become_ready();
    // The walk waits for a listing (or has ended): what is not handed over
    // goes to the helpers now, which would otherwise wait with the worker.
    if (files < kCheckWindow && window.size() < kWindowBatches) hand_over();
    if (window.size() == recorded) {
      hand_over();
      if (recorded == 0) return true;
    }
    if (window.size() > recorded) {
      WindowEntry& current = window[recorded];
      if (current.batch == nullptr) {
        unread(current.unread);
      } else {
        // The worker reaches a group not handed over yet: the helpers
        // share it from here.
        if (group.count > 0 && group.batches[0] == current.batch.get()) hand_over();
        if (!RecordBatch(engine, *current.batch, unread)) return false;
        holding = true;
      }
      ++recorded;
      if (current.ticket) {
        pool.Take(*current.ticket);
        holding = false;
      }
    }
    if (holding) continue;
    // Every entry recorded is free of jobs: they leave the window.
    for (; recorded > 0; --recorded) {
      const WindowEntry& front = window.front();
      const platform::FolderHandle* folder = front.Folder();
      if (front.batch != nullptr) files -= front.batch->Count();
      window.pop_front();
      if (window.empty() || window.front().Folder() != folder) --folders;
    }
  }
}

}  // namespace

void RunDirectoryScan(ScanEngine& engine) {
  platform::Platform& platform = engine.Platform();
  const std::string root = engine.ScanFolder();
  const int32_t threads = engine.ScanThreads();
  const UnreadSink unread = UnreadSinkOf(engine);
  bool completed = true;
  DirectoryFilter filter(engine.ScanFilter());
  WalkPlan plan{root, engine.RecursionFlag(), nullptr, &filter};
  // What the judgement reads, the window and the pool go in this order: the
  // pool's jobs use the other two.
  JudgeContext context = JudgeContextOf(engine);
  std::optional<DigestIndex> digests;
  Window window;
  const int priority = ThreadPriorityOf(engine.PriorityChoice());
  // Folders listed ahead would miss what the scan's own quarantine puts
  // into them: then every folder is listed when the walk reaches it.
  const bool into_tree = threads > 1 && QuarantinesIntoTree(engine, root);
  std::unique_ptr<FolderPrefetcher> prefetcher;
  std::unique_ptr<HelperPool> pool;
  if (threads > 1) {
    // The first helpers load the digest cache and index the digests (the
    // pool's first two jobs) while the others start and the walk lists its
    // first folders. Two slots more than the window for those jobs.
    pool = std::make_unique<HelperPool>(
        platform, threads - 1, priority, kWindowBatches + 2,
        std::vector<HelperPool::Job>{[&] { LoadDigestCache(engine, &context); },
                                     [&] { IndexDigests(&context, &digests); }});
    if (!into_tree) prefetcher = std::make_unique<FolderPrefetcher>(platform, threads - 1, priority);
  }
  plan.prefetcher = prefetcher.get();
  if (pool == nullptr) {
    LoadDigestCache(engine, &context);
    IndexDigests(&context, &digests);
    completed = WalkSequentially(engine, context, plan, unread);
  } else {
    const std::vector<HelperPool::Ticket> preparing = {0, 1};
    completed =
        WalkWithHelpers(engine, context, plan, *pool, preparing, window, into_tree, unread);
  }
  if (completed) {
    // Every job was taken and every listing handed over: the helpers and
    // listing threads are idle, and are joined once the end is announced
    // (a host's next scan starts once this worker has returned).
    EndScan(engine, false);
    pool.reset();
    prefetcher.reset();
  } else {
    // Cancelled: jobs under way end before the cache is saved.
    pool.reset();
    prefetcher.reset();
    EndScan(engine, true);
  }
}

}  // namespace vellum

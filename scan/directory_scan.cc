#include "scan/directory_scan.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "engine/priority.h"
#include "engine/scan_engine.h"
#include "scan/digest_pool.h"
#include "scan/directory_filter.h"
#include "scan/directory_walk.h"
#include "scan/folder_prefetch.h"
#include "scan/file_check.h"
#include "scan/quarantine_name.h"
#include "scan/scan_launcher.h"
#include "scan/scan_poll.h"

namespace vellum {

namespace {

// A file of the walk waiting for its check, with its digest job when it
// takes the digest test; or, with `unread`, a folder the walk could not
// read, counted when the checks reach it, so that the unread entries keep
// the order of the sequential walk.
struct WaitingFile {
  WalkFile file;
  std::optional<DigestPool::Ticket> job;
  bool unread = false;
};

// Where the walk starts and what it uses.
struct WalkPlan {
  std::string root;
  bool recurse = false;
  FolderPrefetcher* prefetcher = nullptr;
  DirectoryFilter* filter = nullptr;  // what the host's settings leave out
  DigestCache* digests = nullptr;  // the digest cache, when the host turned it on
};

FileCheckRequest RequestFor(const WalkFile& file) {
  FileCheckRequest request;
  request.clear_flag = 0;
  request.path = file.path.c_str();
  // The listing's whole size; 0 (an empty file) makes the check measure it
  // again.
  request.size = file.size;
  request.process_flag = false;
  return request;
}

// The digest of a walked file, read through its folder.
std::string DigestOf(platform::Platform& platform, const WalkFile& file, DigestCache* cache) {
  if (file.folder == nullptr) return ComputeFileDigest(platform, file.path, cache);
  return ComputeFolderFileDigest(*file.folder, file.name, cache);
}

// Counts an entry the scan could not read, under the engine lock.
UnreadSink UnreadSinkOf(ScanEngine& engine) {
  return [&engine](const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(engine.Lock());
    engine.Unread().Add(path);
  };
}

// A check that could not read the file it had to digest.
void CountIfUnread(int32_t result, const WalkFile& file, const UnreadSink& unread) {
  if (result == kCheckNoDigest) unread(file.path);
}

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

// One thread: each file is listed, polled for and checked in turn.
bool WalkSequentially(ScanEngine& engine, const WalkPlan& plan, const UnreadSink& unread) {
  platform::Platform& platform = engine.Platform();
  DirectoryWalk walk(platform, plan.root, plan.recurse, unread, nullptr, plan.filter);
  WalkFile file;
  while (walk.Next(&file)) {
    if (!PollPauseAndCancel(engine)) return false;
    const DigestSource digests = [&](const std::string&) { return DigestOf(platform, file, plan.digests); };
    CountIfUnread(CheckFile(engine, RequestFor(file), &digests), file, unread);
  }
  return true;
}

// Several threads: the walk runs ahead by up to kDigestWindow files (from
// at most kWindowFolders folders, each held open while its files wait) whose
// digests the pool computes; the checks are made here in walk order.
bool WalkWithHelpers(ScanEngine& engine, const WalkPlan& plan, int helpers,
                     bool window_within_folder, const UnreadSink& unread) {
  platform::Platform& platform = engine.Platform();
  DigestPool pool(platform, helpers, ThreadPriorityOf(engine.PriorityChoice()), kDigestWindow,
                  [cache = plan.digests](platform::FolderHandle& folder, const std::string& name) {
                    return ComputeFolderFileDigest(folder, name, cache);
                  });
  std::deque<WaitingFile> window;
  size_t folders = 0;  // runs of entries of one folder in the window
  DirectoryWalk walk(
      platform, plan.root, plan.recurse,
      [&](const std::string& path) {
        WaitingFile marker;
        marker.file.path = path;
        marker.unread = true;
        if (window.empty() || window.back().file.folder != nullptr) ++folders;
        window.push_back(std::move(marker));
      },
      plan.prefetcher, plan.filter);
  for (;;) {
    while (window.size() < kDigestWindow &&
           !(window_within_folder && !window.empty() && walk.AtFolderEnd()) &&
           !(folders >= kWindowFolders && walk.AtFolderEnd())) {
      WaitingFile waiting;
      if (!walk.Next(&waiting.file)) break;
      if (window.empty() || window.back().file.folder != waiting.file.folder) ++folders;
      const FileCheckRequest request = RequestFor(waiting.file);
      if (QualifiesForDigest(engine, waiting.file.path, request.size) &&
          waiting.file.folder != nullptr) {
        waiting.job = pool.Submit(waiting.file.folder, waiting.file.name);
      }
      window.push_back(std::move(waiting));
    }
    if (window.empty()) return true;
    WaitingFile current = std::move(window.front());
    window.pop_front();
    if (window.empty() || window.front().file.folder != current.file.folder) --folders;
    if (current.unread) {
      unread(current.file.path);
      continue;
    }
    if (!PollPauseAndCancel(engine)) return false;  // the pool drops the rest
    // A file listed as empty has no job: the check measures it, and should
    // it then take the digest test after all, it is digested here.
    const DigestSource digests = [&](const std::string&) {
      if (!current.job) return DigestOf(platform, current.file, plan.digests);
      const DigestPool::Ticket ticket = *current.job;
      current.job.reset();
      return pool.Take(ticket);
    };
    CountIfUnread(CheckFile(engine, RequestFor(current.file), &digests), current.file, unread);
    // A check that ended before its digest test still frees its slot.
    if (current.job) pool.Take(*current.job);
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
  WalkPlan plan{root, engine.RecursionFlag(), nullptr, &filter, engine.DigestCacheInUse()};
  if (threads <= 1) {
    completed = WalkSequentially(engine, plan, unread);
  } else {
    // Folders listed ahead would miss what the scan's own quarantine puts
    // into them: then every folder is listed when the walk reaches it.
    const bool into_tree = QuarantinesIntoTree(engine, root);
    std::unique_ptr<FolderPrefetcher> prefetcher;
    if (!into_tree) {
      prefetcher = std::make_unique<FolderPrefetcher>(
          platform, ThreadPriorityOf(engine.PriorityChoice()));
    }
    plan.prefetcher = prefetcher.get();
    completed = WalkWithHelpers(engine, plan, threads - 1, into_tree, unread);
  }
  EndScan(engine, !completed);
}

}  // namespace vellum

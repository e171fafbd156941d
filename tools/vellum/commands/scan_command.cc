// vellum scan: scans folders and files (and, when asked, the memory and the
// cookies), saves what was found as the last scan's detections, applies the
// chosen action to the detections (scan_actions.h) and prints the
// detections and a summary.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cipher/md5.h"
#include "tools/vellum/actions/scan_actions.h"
#include "tools/vellum/commands/commands.h"
#include "tools/vellum/fields/action.h"
#include "tools/vellum/fields/exit_codes.h"
#include "tools/vellum/fields/number_text.h"
#include "tools/vellum/fields/prefix_roots.h"
#include "tools/vellum/host/host_files.h"
#include "tools/vellum/output/detection_output.h"
#include "tools/vellum/output/journal_entries.h"
#include "tools/vellum/output/journal_sink.h"
#include "tools/vellum/output/json_lines.h"
#include "tools/vellum/output/progress.h"
#include "tools/vellum/output/scan_log.h"
#include "tools/vellum/output/scan_notices.h"
#include "tools/vellum/store/detection_store.h"
#include "tools/vellum/store/listed_bytes.h"
#include "tools/vellum/store/registry_in_use.h"
#include "tools/vellum/store/scan_inputs.h"
#include "vellum/vellum.h"

namespace vellum::cli {

namespace {

// Set by the interrupt handler, read by the wait loop's tick.
std::atomic<int> interrupt_requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

// The first interrupt asks the scan to stop and keeps what was found; the
// default action is back for a second one, which ends the command at once
// (a scan stuck on a file that never answers cannot stop by itself).
extern "C" void OnInterrupt(int /*signal*/) {
  interrupt_requested.store(1);
  std::signal(SIGINT, SIG_DFL);
}

// Catches SIGINT while a scan runs; the earlier handler comes back after.
class InterruptGuard {
 public:
  InterruptGuard() {
    interrupt_requested.store(0);
    previous_ = std::signal(SIGINT, OnInterrupt);
  }
  ~InterruptGuard() {
    if (previous_ != SIG_ERR) std::signal(SIGINT, previous_);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
  static bool Interrupted() { return interrupt_requested.load() != 0; }

 private:
  using Handler = void (*)(int);
  Handler previous_ = SIG_ERR;
};

// Counts the items the engine examines and the bytes they hold (the sizes
// listed; what the engine read for digests is its own count); the events
// come on the engine's worker thread, the progress reads on the caller's.
// The engine cuts an event's text at 1,023 bytes, at a character boundary,
// so a cut text keeps at least 1,020: only a shorter item is surely the
// whole path, and only a whole path is looked up for its size (a cut one
// could name another file). Bytes counts the files so found (ListedBytes).
constexpr size_t kEventTextLimit = 1023;
constexpr size_t kSurelyWholeBelow = kEventTextLimit - 3;

// The sizes are looked up on one thread beside a scan of one thread, on
// kSizeThreads beside more.
constexpr int kSizeThreads = 3;

class ScanCounter : public EventSink {
 public:
  explicit ScanCounter(int scan_threads) : listed_(scan_threads == 1 ? 1 : kSizeThreads) {}
  void OnScanning(const std::string& item) override {
    if (registry_.load()) {
      ++registry_entries_;
      const std::lock_guard<std::mutex> lock(mutex_);
      current_ = item;
      return;
    }
    if (item.size() < kSurelyWholeBelow) listed_.Add(item);
    ++files_;
    const std::lock_guard<std::mutex> lock(mutex_);
    current_ = item;
  }
  void OnDiscovery(int32_t /*code*/, const std::string& /*item*/) override {}

  // While the registry scan runs, the items examined are registry entries,
  // not files.
  void SetRegistry(bool registry) { registry_ = registry; }
  uint64_t RegistryEntries() const { return registry_entries_.load(); }
  uint64_t Files() const { return files_.load(); }
  // Once the scans are over (it waits for the sizes looked up).
  uint64_t Bytes() { return listed_.Total(); }
  std::string Current() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return current_;
  }

 private:
  std::atomic<uint64_t> files_{0};
  ListedBytes listed_;  // the sizes, looked up off the engine's thread
  std::atomic<uint64_t> registry_entries_{0};
  std::atomic<bool> registry_{false};
  mutable std::mutex mutex_;
  std::string current_;
};

// The session's events go to `counter` while this lives.
class SinkGuard {
 public:
  SinkGuard(EngineSession& session, EventSink* sink) : session_(session) {
    session_.SetEventSink(sink);
  }
  ~SinkGuard() { session_.SetEventSink(nullptr); }
  SinkGuard(const SinkGuard&) = delete;
  SinkGuard& operator=(const SinkGuard&) = delete;

 private:
  EngineSession& session_;
};

bool IsSeparator(char c) { return c == '/' || c == host::Separator(); }

// The absolute form of a path the user gave, without "." components,
// doubled separators or a trailing separator (the root keeps its own).
std::string ScanPath(const std::string& given) {
  const std::string absolute = host::AbsolutePath(given);
  std::string root;
  size_t start = 0;
#if defined(_WIN32)
  if (absolute.size() >= 2 && IsSeparator(absolute[0]) && IsSeparator(absolute[1])) {
    root = absolute.substr(0, 2);  // \\server\share
    start = 2;
  } else if (absolute.size() >= 2 && absolute[1] == ':') {
    root = absolute.substr(0, 2);
    start = 2;
    if (absolute.size() > 2 && IsSeparator(absolute[2])) {
      root += host::Separator();
      start = 3;
    }
  } else if (!absolute.empty() && IsSeparator(absolute[0])) {
    root = std::string(1, host::Separator());
    start = 1;
  }
#else
  if (!absolute.empty() && absolute[0] == '/') {
    root = "/";
    start = 1;
  }
#endif
  std::string path = root;
  bool first = true;
  while (start <= absolute.size()) {
    size_t end = start;
    while (end < absolute.size() && !IsSeparator(absolute[end])) ++end;
    const std::string component = absolute.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (!first) path += host::Separator();
    path += component;
    first = false;
  }
  return path.empty() ? given : path;
}

// What scan was given on the command line.
struct ScanArguments {
  std::vector<std::string> paths;
  bool no_recursive = false;
  bool memory = false;
  std::optional<std::string> modules;
  bool cookies = false;
  bool registry = false;
  std::optional<std::string> action;
  std::optional<std::string> quarantine_folder;
  std::optional<std::string> threads;
  std::vector<std::string> excluded_files;
  std::vector<std::string> excluded_folders;
  bool one_file_system = false;
  std::optional<std::string> max_filesize;
  std::optional<std::string> file_list;
  bool null_separated = false;
  std::optional<std::string> log;
  std::optional<std::string> log_format;
  bool journal = false;
  bool no_journal = false;
  bool infected = false;
  bool no_cache = false;
  bool whole_prefix = false;
};

// The operand that names standard input's data.
constexpr const char* kStandardInput = "-";
// The most bytes the engine digests (its digest window's upper end).
constexpr uint64_t kLargestDigested = 2000000000;

struct ScanOptions {
  std::vector<std::string> paths;
  bool recurse = true;
  bool memory = false;
  // The memory scan's modules: 0 each program's executable, 1 also every
  // module of a host process (rundll32.exe, svchost.exe, iexplore.exe),
  // 2 every module.
  int memory_mode = 1;
  bool cookies = false;
  bool registry = false;
  Action action = Action::kReport;
  std::string quarantine_folder;
  int threads = 0;  // 0: the engine's default
  ScanFilter filter;
  std::string file_list;  // "" none, "-" standard input
  bool null_separated = false;
  bool standard_input = false;  // scan -: standard input's data by digest
  std::string log;              // "" none, "-" standard output
  bool log_found = false;       // --log-format found
  bool journal = false;         // the journal entries are written
  // The digest cache of the data folder: files whose identity and state
  // have not moved since a scan read them are not read again.
  bool cache = true;
};

// Checks what was given; false after printing the usage error.
bool CheckScanArguments(const CommandContext& context, const ScanArguments& given,
                        ScanOptions* options, int* exit_code) {
  options->paths = given.paths;
  options->recurse = !given.no_recursive;
  options->memory = given.memory;
  options->cookies = given.cookies;
  if (const auto& modules = given.modules) {
    if (!given.memory) {
      *exit_code = context.Usage("--modules goes with --memory");
      return false;
    }
    if (*modules == "main") {
      options->memory_mode = 0;
    } else if (*modules == "hosts") {
      options->memory_mode = 1;
    } else if (*modules == "all") {
      options->memory_mode = 2;
    } else {
      *exit_code = context.Usage("--modules takes main, hosts or all, not \"" + *modules + "\"");
      return false;
    }
  }
  options->registry = given.registry;
  options->cache = !given.no_cache;
  if (const auto& action = given.action) {
    const std::optional<Action> parsed = ParseScanAction(*action);
    if (!parsed) {
      *exit_code =
          context.Usage("--action takes report, quarantine or remove, not \"" + *action + "\"");
      return false;
    }
    options->action = *parsed;
  }
  if (const auto& folder = given.quarantine_folder) {
    if (folder->empty()) {
      *exit_code = context.Usage("--quarantine-dir needs a folder");
      return false;
    }
    if (options->action != Action::kQuarantine) {
      *exit_code = context.Usage("--quarantine-dir goes with --action quarantine");
      return false;
    }
    options->quarantine_folder = ScanPath(*folder);
  }
  if (const auto& threads = given.threads) {
    long long count = 0;
    if (!ParseNumber(*threads, 1, 64, &count)) {
      *exit_code = context.Usage("--threads takes a number from 1 to 64, not \"" + *threads + "\"");
      return false;
    }
    options->threads = static_cast<int>(count);
  }
  options->filter.excluded_files = given.excluded_files;
  options->filter.excluded_folders = given.excluded_folders;
  options->filter.one_file_system = given.one_file_system;
  if (const auto& size = given.max_filesize) {
    uint64_t bytes = 0;
    if (!ParseSize(*size, &bytes)) {
      *exit_code = context.Usage("--max-filesize takes a size such as 4096, 512K, 20M or 1G, not \"" +
                                 *size + "\"");
      return false;
    }
    options->filter.largest_file = bytes;
  }
  if (const auto& list = given.file_list) {
    if (list->empty()) {
      *exit_code = context.Usage("--file-list needs a file (- for standard input)");
      return false;
    }
    options->file_list = *list;
  }
  if (given.null_separated && options->file_list.empty()) {
    *exit_code = context.Usage("-0 goes with --file-list");
    return false;
  }
  options->null_separated = given.null_separated;
  if (const auto& log = given.log) {
    if (log->empty()) {
      *exit_code = context.Usage("--log needs a file");
      return false;
    }
    options->log = *log;
  }
  if (const auto& format = given.log_format) {
    if (*format != "text" && *format != "found") {
      *exit_code = context.Usage("--log-format takes text or found, not \"" + *format + "\"");
      return false;
    }
    if (options->log.empty()) {
      *exit_code = context.Usage("--log-format goes with --log");
      return false;
    }
    options->log_found = *format == "found";
  }
  if (given.journal && given.no_journal) {
    *exit_code = context.Usage("--journal and --no-journal do not go together");
    return false;
  }
  options->journal = JournalWanted(given.journal, given.no_journal);
  std::vector<std::string> paths;
  for (const std::string& path : options->paths) {
    if (path.empty()) {
      *exit_code = context.Usage("an empty path was given to scan");
      return false;
    }
    if (path == kStandardInput) {
      options->standard_input = true;
    } else {
      paths.push_back(path);
    }
  }
  options->paths = std::move(paths);
  if (options->standard_input && options->file_list == kStandardInput) {
    *exit_code = context.Usage(
        "standard input gives either the file list or the data to scan, not both");
    return false;
  }
  return true;
}

// The detection of standard input's data, which the engine's list does not
// hold: no id, no threat names (the digest check tells only that the
// digest is listed), nothing to act on.
StoredDetection StandardInputDetection() {
  StoredDetection stored;
  stored.detection.id = 0;
  stored.detection.kind = VELLUM_FOUND_FILE_BY_DIGEST;
  stored.detection.name = kStandardInput;
  stored.detection.discovery_time = static_cast<int64_t>(std::time(nullptr));
  return stored;
}

JsonObject StandardInputObject(const StoredDetection& stored) {
  JsonObject object = DetectionObject(stored);
  object["id"] = JsonObject();
  return object;
}

std::string StandardInputLine() {
  return std::string("#- ") + KindName(VELLUM_FOUND_FILE_BY_DIGEST) +
         " (standard input) [listed digest]";
}

// Reports what the directory scan of `folder` could not read: a line per
// path on standard error, or an "error" object per path with --json, and a
// last one for the entries counted beyond the paths kept.
// One entry that could not be read: an error line, or an "error" object.
void ReportUnreadEntry(const CommandContext& context, const std::string& path,
                       const char* reason) {
  if (context.json) {
    JsonObject object = JsonLine("error");
    object["path"] = path;
    object["reason"] = reason;
    WriteJsonLine(context.out, object);
  } else {
    context.Fail(PrintableText(path) + ": " + reason);
  }
}

// The last line or object of a report: `unlisted` entries counted beyond
// the ones kept, said by `more`; `folder` names where (none: empty).
void ReportUnlisted(const CommandContext& context, const std::string& folder,
                    int64_t unlisted, const std::string& more) {
  if (context.json) {
    JsonObject object = JsonLine("error");
    if (!folder.empty()) object["path"] = folder;
    object["reason"] = more;
    object["unlisted"] = unlisted;
    WriteJsonLine(context.out, object);
  } else {
    context.Fail(folder.empty() ? more : PrintableText(folder) + ": " + more);
  }
}

void ReportUnread(const CommandContext& context, const std::string& folder,
                  const UnreadEntries& unread,
                  const char* reason = "cannot be read (check its permissions)") {
  for (const std::string& path : unread.paths) ReportUnreadEntry(context, path, reason);
  const int64_t unlisted = unread.count - static_cast<int64_t>(unread.paths.size());
  if (unlisted <= 0) return;
  ReportUnlisted(context, folder, unlisted,
                 std::to_string(unlisted) + " more " + (unlisted == 1 ? "entry" : "entries") +
                     " under it could not be read (not listed)");
}

// Reports the cookie stores the cookie scan could not read, each of which
// the engine names "PATH: REASON" (the reason holds no ": "): a line
// "PATH: REASON", or an "error" object with `path` and `reason`.
void ReportUnreadStores(const CommandContext& context, const UnreadEntries& unread) {
  for (const std::string& entry : unread.paths) {
    const size_t colon = entry.rfind(": ");
    if (colon == std::string::npos) {
      ReportUnreadEntry(context, entry, "cannot be read");
    } else {
      ReportUnreadEntry(context, entry.substr(0, colon), entry.substr(colon + 2).c_str());
    }
  }
  const int64_t unlisted = unread.count - static_cast<int64_t>(unread.paths.size());
  if (unlisted > 0) {
    ReportUnlisted(context, "", unlisted,
                   std::to_string(unlisted) + " more cookie stores could not be read (not listed)");
  }
}

// Reports the running programs the memory scan could not read, as
// ReportUnread does a folder's entries. The engine names each "process ID
// (NAME)" (or "process ID"): a line "PROCESS: reason", or an "error" object
// with `process` (the number) and `program` (the name, when told).
void ReportUnreadProcesses(const CommandContext& context, const UnreadEntries& unread) {
  constexpr char kReason[] = "cannot be read (run the scan as its user or as root)";
  for (const std::string& entry : unread.paths) {
    if (!context.json) {
      context.Fail(PrintableText(entry) + ": " + kReason);
      continue;
    }
    JsonObject object = JsonLine("error");
    const size_t digits = entry.find_first_of("0123456789");
    const size_t open = entry.find(" (");
    if (digits != std::string::npos) {
      object["process"] = std::strtoll(entry.c_str() + digits, nullptr, 10);
    }
    if (open != std::string::npos && entry.size() > open + 3 && entry.back() == ')') {
      object["program"] = entry.substr(open + 2, entry.size() - open - 3);
    }
    object["reason"] = kReason;
    WriteJsonLine(context.out, object);
  }
  const int64_t unlisted = unread.count - static_cast<int64_t>(unread.paths.size());
  if (unlisted <= 0) return;
  ReportUnlisted(context, "", unlisted,
                 std::to_string(unlisted) + " more running " +
                     (unlisted == 1 ? "program" : "programs") + " could not be read (not listed)");
}

// Names each link to a folder a folder scan did not enter in a
// "skipped_link" object (with --json), but for the prefix's linked user
// folders, whose targets the scan walks anyway; returns how many it left
// out (beyond the paths the engine keeps, all it counted).
int64_t ReportSkippedLinks(const CommandContext& context, const UnreadEntries& links,
                           const PrefixRoots& prefix) {
  int64_t left_out = links.count;
  for (const std::string& path : links.paths) {
    if (IsLinkedUserFolder(prefix, path)) {
      --left_out;
      continue;
    }
    if (context.json) {
      JsonObject object = JsonLine("skipped_link");
      object["path"] = path;
      WriteJsonLine(context.out, object);
    }
  }
  return left_out;
}

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// A Wine prefix as a whole: its drive's files with the folders its users'
// folders link to, its registry, the programs running in it and its users'
// cookie folders. Without --wine-prefix, Wine's rule names it, and it is
// this scan's machine as the option would make it. Without a prefix, a
// notice says so. False after printing the error of a folder that is not
// a prefix.
bool PlanWholePrefix(const CommandContext& context, ScanOptions* options, PrefixRoots* roots,
                     std::vector<std::string>* notices) {
  UseWinesRegistryRule(context.wine_prefix);
  const std::string prefix = RegistryInUse();
  if (prefix.empty()) {
    notices->push_back("no Wine prefix to scan whole (--wine-prefix DIR, $WINEPREFIX or ~/.wine)");
    return true;
  }
  if (const std::string wrong = NotAWinePrefix(prefix); !wrong.empty()) {
    context.Fail(wrong);
    return false;
  }
  *roots = WholePrefixRoots(prefix, options->paths, options->recurse);
  options->paths.insert(options->paths.end(), roots->folders.begin(), roots->folders.end());
  options->registry = true;
  options->memory = true;
#ifndef _WIN32
  unsetenv("VELLUM_WINE_PREFIX_SCOPE");
  // The engine on a prefix reads the cookie folders of the prefix's users.
  unsetenv("VELLUM_COOKIES");
  options->cookies = PrefixHasCookieFolder(prefix) || PrefixHasBrowserProfiles(prefix);
#endif
  return true;
}

// One run of scan, in four steps: Gather (the options, the file list's first
// entry, the prefix and the engine with its filter), Scan (the paths, the
// file list, standard input, memory, cookies and the registry), Act (the
// detections saved, then --action on them) and Report (the exit code, the
// lines or JSON Lines of standard output, the log and the journal).
class ScanRun {
 public:
  explicit ScanRun(const CommandContext& context) : context_(context) {}

  // false after printing the error, with `*exit_code`.
  bool Gather(const ScanArguments& given, int* exit_code);
  void Scan();
  void Act();
  int Report();

 private:
  // Opens the file list and reads its first entry: a list that cannot be
  // read at all scans nothing. false after printing the error.
  bool OpenFileList();
  // Opens the engine and sets the scan's filter; the notices of the
  // engine's definitions. false with `*exit_code` after printing the error.
  bool OpenEngine(int* exit_code);

  // The progress line now; a failure line that must not land in the
  // middle of it.
  void Show();
  void Fail(const std::string& message);
  // The bytes read for digests: the engine's count across the scans, and
  // standard input's data.
  uint64_t BytesRead() const;
  // A path of the command line or of the file list; a listed one that is
  // not there counts as an entry that could not be read.
  void ScanNamed(const std::string& given, bool from_list);
  void ScanPaths();
  void ScanStandardInput();
  // Memory, cookies and the registry.
  void ScanMachine();

  int ExitCode() const;
  // The detections' lines (and JSON Lines), with their log and journal
  // forms, then the summary line.
  void ShowDetections();
  void ShowSummary(int exit_code);
  void WriteLog() const;
  void SendJournal(int exit_code);

  const CommandContext& context_;
  ScanOptions options_;

  // Gathered.
  std::string list_shown_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> list_file_{nullptr, std::fclose};
  std::optional<PathListReader> list_;
  std::string listed_;
  PathListReader::Entry next_listed_ = PathListReader::Entry::kEnd;
  // Lines the summary carries beside its counts (scan_notices.h).
  std::vector<std::string> notices_;
  PrefixRoots prefix_roots_;  // what a scan of a prefix as a whole walks
  std::unique_ptr<EngineSession> session_;
  std::unique_ptr<ScanCounter> counter_;
  std::optional<Progress> progress_;
  uint64_t read_before_ = 0;

  // Scanned.
  EngineSession::Tick tick_;
  int errors_ = 0;
  int64_t unread_ = 0;  // entries of the folder scans, and programs, that could not be read
  int64_t skipped_links_ = 0;  // links to folders the folder scans did not enter
  bool standard_input_found_ = false;
  std::string standard_input_digest_;  // its MD5 digest text, when found
  uint64_t standard_input_bytes_ = 0;
  bool interrupted_ = false;
  double seconds_ = 0;
  uint64_t bytes_read_total_ = 0;  // before the actions check files

  // Acted on.
  std::optional<DetectionStore> store_;
  std::vector<StoredDetection> detections_;
  ScanActions actions_;

  // Reported: the text lines of the detections and the summary, for
  // standard output (without --json) and for the log; the log's "found"
  // form of the detections, and their journal entries.
  std::vector<std::string> lines_;
  std::vector<std::string> found_lines_;
  std::vector<JournalEntry> journal_;
  std::string definitions_version_;
  size_t found_count_ = 0;
  uint64_t files_ = 0;
  uint64_t bytes_ = 0;
};

bool ScanRun::OpenFileList() {
  // The file list is read as a stream while the paths are scanned.
  list_shown_ = options_.file_list == kStandardInput ? "(standard input)" : options_.file_list;
  if (options_.file_list.empty()) return true;
  std::string error;
  if (options_.file_list != kStandardInput) {
    list_file_.reset(std::fopen(options_.file_list.c_str(), "rb"));
    if (list_file_ == nullptr) error = std::strerror(errno);
  }
  if (error.empty()) {
    list_.emplace(list_file_ != nullptr ? list_file_.get() : stdin, options_.null_separated);
    next_listed_ = list_->Next(&listed_, &error);
  }
  if (!error.empty()) {
    context_.Fail(PrintableText(list_shown_) + ": the file list cannot be read: " + error);
    return false;
  }
  return true;
}

bool ScanRun::Gather(const ScanArguments& given, int* exit_code) {
  if (!CheckScanArguments(context_, given, &options_, exit_code)) return false;
  *exit_code = kExitError;
  if (!OpenFileList()) return false;
  const bool nothing_named = options_.paths.empty() && options_.file_list.empty() &&
                             !options_.standard_input && !options_.memory && !options_.cookies &&
                             !options_.registry && !given.whole_prefix;
  if (given.whole_prefix || (nothing_named && !context_.wine_prefix.empty())) {
    if (!PlanWholePrefix(context_, &options_, &prefix_roots_, &notices_)) return false;
  } else if (nothing_named) {
    options_.paths.push_back(".");
  }
  if (options_.registry || options_.cookies) {
    // The registry and the cookie folders are those of one prefix, chosen
    // by one rule.
    UseWinesRegistryRule(context_.wine_prefix);
    const std::string registry = RegistryInUse();
    if (context_.wine_prefix.empty() && !registry.empty()) {
      if (const std::string wrong = NotAWinePrefix(registry); !wrong.empty()) {
        context_.Fail(wrong);
        return false;
      }
    }
  }
  // A cookie scan without a cookie folder to read says so; with nothing
  // else to scan, it is an error.
  std::string no_cookie_folder;
  // Outside a Wine prefix machine, a browser's profiles are cookies to read.
  if (options_.cookies && !(context_.wine_prefix.empty() && HasBrowserProfiles())) {
    no_cookie_folder = NoCookieFolder(RegistryInUse());
  }
  const bool only_cookies = options_.paths.empty() && listed_.empty() &&
                            !options_.standard_input && !options_.memory && !options_.registry;
  if (!no_cookie_folder.empty() && only_cookies) {
    context_.Fail(no_cookie_folder);
    return false;
  }
  if (!OpenEngine(exit_code)) return false;
  if (!no_cookie_folder.empty()) notices_.push_back(no_cookie_folder);
  for (const LinkedFolder& link : prefix_roots_.followed) {
    notices_.push_back("followed the linked folder " + PrintableText(link.link) + " to " +
                       PrintableText(link.target));
  }
  if (const std::vector<std::string> threats = session_->Variants();
      AreSampleDefinitions(threats)) {
    notices_.push_back(SampleDefinitionsNotice(threats.size()));
  }
  counter_ = std::make_unique<ScanCounter>(options_.threads);
  progress_.emplace(context_.err, !context_.quiet);
  read_before_ = session_->BytesRead();
  return true;
}

bool ScanRun::OpenEngine(int* exit_code) {
  session_ = context_.OpenEngine(true);
  if (session_ == nullptr) return false;
  // A registry file that cannot be read at all is not refused here: the
  // registry scan reports it among what it could not read, and scans the rest.
  session_->ClearDetections();
  std::string error;
  if (!session_->SetScanFilter(options_.filter, &error)) {
    *exit_code = context_.Usage(error);
    return false;
  }
  if (options_.cache) session_->UseDigestCache();
  return true;
}

void ScanRun::Show() {
  progress_->Update(counter_->Files(), BytesRead(), counter_->Current());
}

void ScanRun::Fail(const std::string& message) {
  progress_->Clear();
  context_.Fail(message);
  ++errors_;
}

uint64_t ScanRun::BytesRead() const {
  return session_->BytesRead() - read_before_ + standard_input_bytes_;
}

void ScanRun::Scan() {
  const auto started = std::chrono::steady_clock::now();
  {
    const InterruptGuard interrupts;
    const SinkGuard sink(*session_, counter_.get());
    tick_ = [this] {
      if (InterruptGuard::Interrupted()) EngineSession::CancelScan();
      Show();
    };
    ScanPaths();
    ScanStandardInput();
    ScanMachine();
    Show();
  }
  interrupted_ = InterruptGuard::Interrupted();
  seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  bytes_read_total_ = BytesRead();
  progress_->Clear();
}

void ScanRun::ScanNamed(const std::string& given, bool from_list) {
  const std::string path = ScanPath(given);
  std::string error;
  Show();
  if (from_list && !host::Exists(path)) {
    progress_->Clear();
    ReportUnreadEntry(context_, given, "no such file or folder (from the file list)");
    ++unread_;
  } else if (host::IsDirectory(path)) {
    if (!session_->ScanDirectory(path, options_.recurse, options_.threads, tick_, &error)) {
      Fail(error);
    } else {
      const UnreadEntries entries = session_->Unread();
      if (entries.count > 0) {
        progress_->Clear();
        ReportUnread(context_, path, entries);
        unread_ += entries.count;
      }
      skipped_links_ += ReportSkippedLinks(context_, session_->SkippedLinks(), prefix_roots_);
    }
  } else if (host::IsRegularFile(path)) {
    const int32_t result = session_->CheckFile(path);
    if (result == VELLUM_CHECK_NO_DIGEST) {
      Fail(given + ": cannot be read (check its permissions)");
    } else if (result != VELLUM_CHECK_FOUND && result != VELLUM_CHECK_NOT_FOUND) {
      Fail(given + ": the engine could not check it (code " + std::to_string(result) + ")");
    }
  } else if (host::Exists(path)) {
    Fail(given + ": not a file or folder (give a file or folder to scan)");
  } else {
    Fail(given + ": no such file or folder");
  }
  Show();
}

void ScanRun::ScanPaths() {
  // Each path is judged once, however often it is named.
  SeenPaths seen;
  for (const std::string& given : options_.paths) {
    if (InterruptGuard::Interrupted()) break;
    if (seen.FirstSight(ScanPath(given))) ScanNamed(given, false);
  }
  for (std::string error; list_ && !InterruptGuard::Interrupted();
       next_listed_ = list_->Next(&listed_, &error)) {
    if (next_listed_ == PathListReader::Entry::kEnd) break;
    if (next_listed_ == PathListReader::Entry::kFailed) {
      Fail(PrintableText(list_shown_) + ": the file list cannot be read: " + error);
      break;
    }
    if (next_listed_ == PathListReader::Entry::kTooLong) {
      progress_->Clear();
      ReportUnreadEntry(context_, list_shown_ + ", entry " + std::to_string(list_->Count()),
                        kListedPathTooLong);
      ++unread_;
    } else if (seen.FirstSight(ScanPath(listed_))) {
      ScanNamed(listed_, true);
    }
  }
}

void ScanRun::ScanStandardInput() {
  if (!options_.standard_input || InterruptGuard::Interrupted()) return;
  std::string data;
  std::string error;
  if (!ReadStandardInput(kLargestDigested, &data, &error)) {
    Fail("(standard input): " + error);
    return;
  }
  standard_input_bytes_ = data.size();
  const int32_t result = session_->CheckBytes(data);
  if (result == VELLUM_CHECK_FOUND) {
    standard_input_found_ = true;
    Md5Context md5;
    md5.Update(data.data(), data.size());
    standard_input_digest_ = md5.FinishHex();
  } else if (result != VELLUM_CHECK_NOT_FOUND) {
    Fail("(standard input): the engine could not check it (code " + std::to_string(result) + ")");
  }
}

void ScanRun::ScanMachine() {
  std::string error;
  if (options_.memory && !InterruptGuard::Interrupted()) {
    if (!session_->ScanMemory(options_.memory_mode, tick_, &error)) {
      Fail(error);
    } else if (const UnreadEntries entries = session_->Unread(); entries.count > 0) {
      progress_->Clear();
      ReportUnreadProcesses(context_, entries);
      unread_ += entries.count;
    }
  }
  if (options_.cookies && !InterruptGuard::Interrupted()) {
    if (!session_->ScanCookies(tick_, &error)) {
      Fail(error);
    } else if (const UnreadEntries entries = session_->Unread(); entries.count > 0) {
      progress_->Clear();
      ReportUnreadStores(context_, entries);
      unread_ += entries.count;
    }
  }
  if (options_.registry && !InterruptGuard::Interrupted()) {
    counter_->SetRegistry(true);
    const bool scanned = session_->ScanRegistry(tick_, &error);
    counter_->SetRegistry(false);
    if (!scanned) {
      Fail(error);
    } else if (const UnreadEntries entries = session_->Unread(); entries.count > 0) {
      // A registry file left out, or a line of one ("FILE:LINE") skipped.
      progress_->Clear();
      ReportUnread(context_, "(registry)", entries,
                   "could not be read, so the registry scan left it out");
      unread_ += entries.count;
    }
  }
}

void ScanRun::Act() {
  // What was found is kept even when the scan was interrupted.
  store_.emplace(context_.data_folder);
  std::string error;
  if (!store_->SaveScan(*session_, &detections_, &error)) {
    context_.Fail(error);
    ++errors_;
    detections_.clear();
    for (Detection& detection : session_->Detections()) {
      StoredDetection stored;
      stored.detection = std::move(detection);
      detections_.push_back(std::move(stored));
    }
  }
  actions_.taken.resize(detections_.size());
  actions_.acted.assign(detections_.size(), false);
  actions_.left.assign(detections_.size(), false);
  if (options_.action != Action::kReport && !interrupted_) {
    actions_ = ApplyScanAction(context_.data_folder, *session_, *store_, detections_,
                               options_.action, options_.quarantine_folder);
    for (const std::string& failure : actions_.failures) context_.Fail(failure);
    errors_ += actions_.errors;
  }
  found_count_ = detections_.size() + (standard_input_found_ ? 1 : 0);
}

int ScanRun::ExitCode() const {
  int exit_code = kExitClean;
  if (interrupted_) {
    exit_code = kExitError;
  } else if (errors_ > 0) {
    exit_code = kExitError;
  } else if (found_count_ > 0) {
    exit_code = kExitFound;  // even when part of a tree could not be read
  } else {
    exit_code = unread_ > 0 ? kExitError : kExitClean;
  }
  // A damaged local layer was reported when the definitions loaded: a scan
  // without the imported feeds finds nothing only with 2.
  if (exit_code == kExitClean && session_->LocalLayerRefused()) exit_code = kExitError;
  return exit_code;
}

int ScanRun::Report() {
  const int exit_code = ExitCode();
  definitions_version_ = options_.journal ? session_->DefinitionsVersion() : "";
  ShowDetections();
  ShowSummary(exit_code);
  std::fflush(context_.out);
  WriteLog();
  std::fflush(context_.out);
  SendJournal(exit_code);
  if (interrupted_) context_.Fail("interrupted");
  return exit_code;
}

void ScanRun::ShowDetections() {
  const auto found = [&](const Detection& detection, const std::string& line,
                         const std::string& digest) {
    const std::string path = ShownPath(detection);
    found_lines_.push_back(
        FoundLine(path, detection.threats.empty() ? "listed-digest" : detection.threats[0]));
    if (options_.journal) {
      journal_.push_back(DetectionEntry(detection, path, line, digest, definitions_version_));
    }
  };
  for (size_t i = 0; i < detections_.size(); ++i) {
    // What was left is one line in text, each detection's outcome in JSON.
    const ShownAction* shown = actions_.acted[i] ? &actions_.taken[i] : nullptr;
    if (context_.json) {
      WriteJsonLine(context_.out, DetectionObject(detections_[i], actions_.left[i]
                                                                      ? &actions_.taken[i]
                                                                      : shown));
    }
    lines_.push_back(DetectionLine(detections_[i], false, shown));
    found(detections_[i].detection, lines_.back(), "");
  }
  lines_.insert(lines_.end(), actions_.notes.begin(), actions_.notes.end());
  if (standard_input_found_) {
    if (context_.json) WriteJsonLine(context_.out, StandardInputObject(StandardInputDetection()));
    lines_.push_back(StandardInputLine());
    found(StandardInputDetection().detection, lines_.back(), standard_input_digest_);
  }
}

void ScanRun::ShowSummary(int exit_code) {
  // Standard input's data counts as one file examined.
  files_ = counter_->Files() + (options_.standard_input ? 1 : 0);
  bytes_ = counter_->Bytes() + standard_input_bytes_;
  {
    const std::string found = found_count_ == 0   ? std::string("no detections")
                              : found_count_ == 1 ? std::string("1 detection")
                                                  : std::to_string(found_count_) + " detections";
    const std::string not_read =
        unread_ == 0   ? std::string()
        : unread_ == 1 ? std::string(", 1 entry could not be read")
                       : ", " + std::to_string(unread_) + " entries could not be read";
    const uint64_t entries = counter_->RegistryEntries();
    const std::string registry_entries =
        !options_.registry ? std::string()
                           : " and " + std::to_string(entries) +
                                 (entries == 1 ? " registry entry" : " registry entries");
    lines_.push_back("scanned " + std::to_string(files_) + (files_ == 1 ? " file" : " files") +
                     registry_entries + " (" + HumanBytes(bytes_) + " listed, " +
                     HumanBytes(bytes_read_total_) + " read) in " + SecondsText(seconds_) +
                     ": " + found + not_read + (interrupted_ ? " (interrupted)" : ""));
  }
  if (context_.json) {
    JsonObject summary = JsonLine("summary");
    summary["files"] = files_;
    summary["bytes"] = bytes_;
    summary["bytes_read"] = bytes_read_total_;
    if (options_.registry) summary["registry_entries"] = counter_->RegistryEntries();
    summary["detections"] = found_count_;
    summary["seconds"] = std::round(seconds_ * 1000.0) / 1000.0;  // to the millisecond
    summary["action"] = ActionName(options_.action);
    summary["errors"] = errors_;
    summary["unread"] = unread_;
    summary["skipped_links"] = skipped_links_;
    summary["interrupted"] = interrupted_;
    summary["exit_code"] = exit_code;
    summary["notices"] = notices_;
    JsonObject followed = JsonObject::array();
    for (const LinkedFolder& link : prefix_roots_.followed) {
      JsonObject entry = JsonObject::object();
      entry["link"] = link.link;
      entry["target"] = link.target;
      followed.push_back(entry);
    }
    summary["followed_links"] = followed;
    WriteJsonLine(context_.out, summary);
  } else {
    // The notices stand just above the summary line, which stays the last.
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (i + 1 == lines_.size()) {
        for (const std::string& notice : notices_) {
          std::fprintf(context_.out, "%s\n", notice.c_str());
        }
      }
      std::fprintf(context_.out, "%s\n", lines_[i].c_str());
    }
  }
}

void ScanRun::WriteLog() const {
  // A log that cannot be written is an error line; the scan's result stands.
  if (options_.log.empty()) return;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::string record;
  if (options_.log_found) {
    // The detections in the found form; the notes and the summary as ever.
    for (const std::string& line : found_lines_) record += line + "\n";
    std::vector<std::string> others = actions_.notes;
    others.push_back(lines_.back());
    record += LogRecord(now, others);
  } else {
    record = LogRecord(now, lines_);
  }
  std::string failure;
  if (options_.log == "-") {
    std::fwrite(record.data(), 1, record.size(), context_.out);
  } else if (!AppendToLog(options_.log, record, &failure)) {
    context_.Fail(PrintableText(options_.log) + ": the log " + failure);
  }
}

void ScanRun::SendJournal(int exit_code) {
  // A journal that cannot be reached is one line; the scan's result stands.
  if (!options_.journal) return;
  ScanTotals totals;
  totals.files = files_;
  totals.bytes = bytes_;
  totals.detections = found_count_;
  totals.unread = unread_;
  totals.errors = errors_;
  totals.interrupted = interrupted_;
  totals.exit_code = exit_code;
  totals.action = ActionName(options_.action);
  journal_.push_back(SummaryEntry(totals, lines_.back(), definitions_version_));
  const std::unique_ptr<JournalSink> sink = OpenJournal();
  for (const JournalEntry& entry : journal_) {
    std::string failure;
    if (!sink->Send(entry, &failure)) {
      context_.Fail("the journal cannot be reached (" + failure + "); the scan's result stands");
      break;
    }
  }
}

int RunScan(const CommandContext& context, const ScanArguments& given) {
  ScanRun run(context);
  int exit_code = kExitError;
  if (!run.Gather(given, &exit_code)) return exit_code;
  run.Scan();
  run.Act();
  return run.Report();
}

}  // namespace

void DeclareScan(CommandLine& line) {
  auto given = std::make_shared<ScanArguments>();
  CLI::App& scan = line.Add("scan", &given->paths, [given](const CommandContext& context) {
    return RunScan(context, *given);
  });
  AddFlag(scan, "--no-recursive", &given->no_recursive);
  AddFlag(scan, "--memory", &given->memory);
  AddValue(scan, "--modules", &given->modules);
  AddFlag(scan, "--cookies", &given->cookies);
  AddFlag(scan, "--registry", &given->registry);
  AddValue(scan, "--action", &given->action);
  AddValue(scan, "--quarantine-dir", &given->quarantine_folder);
  AddValue(scan, "--threads", &given->threads);
  AddValues(scan, "--exclude", &given->excluded_files);
  AddValues(scan, "--exclude-dir", &given->excluded_folders);
  AddFlag(scan, "--one-file-system", &given->one_file_system);
  AddValue(scan, "--max-filesize", &given->max_filesize);
  AddValue(scan, "--file-list", &given->file_list);
  AddFlag(scan, "-0,--null", &given->null_separated);
  AddValue(scan, "--log", &given->log);
  AddValue(scan, "--log-format", &given->log_format);
  AddFlag(scan, "--journal", &given->journal);
  AddFlag(scan, "--no-journal", &given->no_journal);
  // Only detections are printed anyway (no line per clean file).
  AddFlag(scan, "-i,--infected", &given->infected);
  AddFlag(scan, "--no-cache", &given->no_cache);
  AddFlag(scan, "--whole-prefix", &given->whole_prefix);
}

}  // namespace vellum::cli

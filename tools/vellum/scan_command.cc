// vellum scan: scans folders and files (and, when asked, the memory and the
// cookies), saves what was found as the last scan's detections, applies the
// chosen action to each file detection and prints the detections and a
// summary.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/vellum/commands.h"
#include "tools/vellum/detection_output.h"
#include "tools/vellum/detection_store.h"
#include "tools/vellum/exit_codes.h"
#include "tools/vellum/host_files.h"
#include "tools/vellum/json_lines.h"
#include "tools/vellum/number_text.h"
#include "tools/vellum/progress.h"
#include "tools/vellum/remedy_actions.h"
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

// Counts the items the engine examines and the bytes they hold; the events
// come on the engine's worker thread, the progress reads on the caller's.
// The engine cuts an event's text at 1,023 bytes, at a character boundary,
// so a cut text keeps at least 1,020: only a shorter item is surely the
// whole path, and only a whole path is looked up for its size (a cut one
// could name another file). Bytes counts the files so found.
constexpr size_t kEventTextLimit = 1023;
constexpr size_t kSurelyWholeBelow = kEventTextLimit - 3;

class ScanCounter : public EventSink {
 public:
  void OnScanning(const std::string& item) override {
    if (registry_.load()) {
      ++registry_entries_;
      const std::lock_guard<std::mutex> lock(mutex_);
      current_ = item;
      return;
    }
    host::FileFacts facts;
    std::string error;
    if (item.size() < kSurelyWholeBelow && host::ReadFacts(item, &facts, &error)) {
      bytes_ += facts.size;
    }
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
  uint64_t Bytes() const { return bytes_.load(); }
  std::string Current() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return current_;
  }

 private:
  std::atomic<uint64_t> files_{0};
  std::atomic<uint64_t> bytes_{0};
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
  bool no_cache = false;
};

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
  std::string action = "report";
  std::string quarantine_folder;
  int threads = 0;  // 0: the engine's default
  // The digest cache of the data folder: files whose identity and state
  // have not moved since a scan read them are not read again.
  bool cache = true;
};

// Without --wine-prefix the registry scan follows Wine's own rule on Linux:
// the prefix $WINEPREFIX names, else ~/.wine when it exists (else the
// engine's emulated registry). On Windows the registry is the system's.
void UseWinesRegistryRule(const CommandContext& context) {
#ifndef _WIN32
  if (!context.wine_prefix.empty()) return;
  if (const char* set = std::getenv("VELLUM_WINE_PREFIX"); set != nullptr && *set) return;
  std::string prefix;
  if (const char* wine = std::getenv("WINEPREFIX"); wine != nullptr && *wine) {
    prefix = wine;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home &&
             host::IsDirectory(std::string(home) + "/.wine")) {
    prefix = std::string(home) + "/.wine";
  }
  if (!prefix.empty()) setenv("VELLUM_WINE_PREFIX", prefix.c_str(), 1);
#else
  (void)context;
#endif
}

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
    if (*action != "report" && *action != "quarantine" && *action != "remove") {
      *exit_code =
          context.Usage("--action takes report, quarantine or remove, not \"" + *action + "\"");
      return false;
    }
    options->action = *action;
  }
  if (const auto& folder = given.quarantine_folder) {
    if (folder->empty()) {
      *exit_code = context.Usage("--quarantine-dir needs a folder");
      return false;
    }
    if (options->action != "quarantine") {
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
  for (const std::string& path : options->paths) {
    if (path.empty()) {
      *exit_code = context.Usage("an empty path was given to scan");
      return false;
    }
  }
  return true;
}

// Reports what the directory scan of `folder` could not read: a line per
// path on standard error, or an "error" object per path with --json, and a
// last one for the entries counted beyond the paths kept.
void ReportUnread(const CommandContext& context, const std::string& folder,
                  const UnreadEntries& unread) {
  constexpr const char* kReason = "cannot be read (check its permissions)";
  for (const std::string& path : unread.paths) {
    if (context.json) {
      JsonObject object = JsonLine("error");
      object["path"] = path;
      object["reason"] = kReason;
      WriteJsonLine(context.out, object);
    } else {
      context.Fail(PrintableText(path) + ": " + kReason);
    }
  }
  const int64_t unlisted = unread.count - static_cast<int64_t>(unread.paths.size());
  if (unlisted <= 0) return;
  const std::string more = std::to_string(unlisted) + " more " +
                           (unlisted == 1 ? "entry" : "entries") +
                           " under it could not be read (not listed)";
  if (context.json) {
    JsonObject object = JsonLine("error");
    object["path"] = folder;
    object["reason"] = more;
    object["unlisted"] = unlisted;
    WriteJsonLine(context.out, object);
  } else {
    context.Fail(PrintableText(folder) + ": " + more);
  }
}

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// The cookie folder of a Wine prefix's user: the first user (in name order)
// under drive_c/users with AppData/Local/Microsoft/Windows/INetCookies, the
// folder `wineboot -i` makes; "" when no user has one.
std::string PrefixCookieFolder(const std::string& prefix) {
  std::error_code failed;
  std::vector<std::filesystem::path> users;
  for (std::filesystem::directory_iterator it(std::filesystem::path(prefix) / "drive_c" / "users",
                                              failed),
       end;
       !failed && it != end; it.increment(failed)) {
    users.push_back(it->path());
  }
  std::sort(users.begin(), users.end());
  for (const std::filesystem::path& user : users) {
    const std::filesystem::path cookies =
        user / "AppData" / "Local" / "Microsoft" / "Windows" / "INetCookies";
    if (std::filesystem::is_directory(cookies, failed)) return cookies.string();
  }
  return "";
}

int RunScan(const CommandContext& context, const ScanArguments& given) {
  ScanOptions options;
  int exit_code = kExitError;
  if (!CheckScanArguments(context, given, &options, &exit_code)) return exit_code;
  const bool nothing_named =
      options.paths.empty() && !options.memory && !options.cookies && !options.registry;
  if (nothing_named && !context.wine_prefix.empty()) {
    // A Wine prefix as a whole: its drive's files, its registry and its
    // user's cookie folder (the engine's cookie folder on Linux is the one
    // VELLUM_COOKIES names).
    options.paths.push_back(context.wine_prefix + "/drive_c");
    options.registry = true;
#ifndef _WIN32
    const std::string cookies = PrefixCookieFolder(context.wine_prefix);
    if (!cookies.empty()) {
      setenv("VELLUM_COOKIES", cookies.c_str(), 1);
      options.cookies = true;
    }
#endif
  } else if (nothing_named) {
    options.paths.push_back(".");
  }
  if (options.registry) UseWinesRegistryRule(context);

  std::unique_ptr<EngineSession> session = context.OpenEngine(true);
  if (session == nullptr) return kExitError;
  session->ClearDetections();
  if (options.cache) session->UseDigestCache();

  int errors = 0;
  int64_t unread = 0;  // entries of the folder scans that could not be read
  ScanCounter counter;
  Progress progress(context.err, !context.quiet);
  const auto started = std::chrono::steady_clock::now();
  {
    const InterruptGuard interrupts;
    const SinkGuard sink(*session, &counter);
    const auto show = [&] { progress.Update(counter.Files(), counter.Bytes(), counter.Current()); };
    const EngineSession::Tick tick = [&] {
      if (InterruptGuard::Interrupted()) EngineSession::CancelScan();
      show();
    };
    // A failure line must not land in the middle of the progress line.
    const auto fail = [&](const std::string& message) {
      progress.Clear();
      context.Fail(message);
      ++errors;
    };
    for (const std::string& given : options.paths) {
      if (InterruptGuard::Interrupted()) break;
      const std::string path = ScanPath(given);
      std::string error;
      show();
      if (host::IsDirectory(path)) {
        if (!session->ScanDirectory(path, options.recurse, options.threads, tick, &error)) {
          fail(error);
        } else {
          const UnreadEntries entries = session->Unread();
          if (entries.count > 0) {
            progress.Clear();
            ReportUnread(context, path, entries);
            unread += entries.count;
          }
        }
      } else if (host::IsRegularFile(path)) {
        const int32_t result = session->CheckFile(path);
        if (result == VELLUM_CHECK_NO_DIGEST) {
          fail(given + ": cannot be read (check its permissions)");
        } else if (result != VELLUM_CHECK_FOUND && result != VELLUM_CHECK_NOT_FOUND) {
          fail(given + ": the engine could not check it (code " + std::to_string(result) + ")");
        }
      } else if (host::Exists(path)) {
        fail(given + ": not a file or folder (give a file or folder to scan)");
      } else {
        fail(given + ": no such file or folder");
      }
      show();
    }
    std::string error;
    if (options.memory && !InterruptGuard::Interrupted() && !session->ScanMemory(options.memory_mode, tick, &error)) {
      fail(error);
    }
    if (options.cookies && !InterruptGuard::Interrupted() && !session->ScanCookies(tick, &error)) {
      fail(error);
    }
    if (options.registry && !InterruptGuard::Interrupted()) {
      counter.SetRegistry(true);
      const bool scanned = session->ScanRegistry(tick, &error);
      counter.SetRegistry(false);
      if (!scanned) fail(error);
    }
    show();
  }
  const bool interrupted = InterruptGuard::Interrupted();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  progress.Clear();

  // What was found is kept even when the scan was interrupted.
  DetectionStore store(context.data_folder);
  std::vector<StoredDetection> detections;
  std::string error;
  if (!store.SaveScan(*session, &detections, &error)) {
    context.Fail(error);
    ++errors;
    detections.clear();
    for (Detection& detection : session->Detections()) {
      StoredDetection stored;
      stored.detection = std::move(detection);
      detections.push_back(std::move(stored));
    }
  }

  std::vector<ShownAction> taken(detections.size());
  std::vector<bool> acted(detections.size(), false);
  if (options.action != "report" && !interrupted) {
    for (size_t i = 0; i < detections.size(); ++i) {
      StoredDetection& stored = detections[i];
      if (!stored.detection.IsFile()) continue;
      taken[i].action = options.action;
      taken[i].outcome =
          options.action == "quarantine"
              ? QuarantineDetection(*session, context.data_folder, store, stored, "",
                                    options.quarantine_folder)
              : RemoveDetection(*session, store, stored);
      acted[i] = true;
      if (taken[i].outcome.done) {
        stored.action = options.action == "quarantine" ? "quarantined" : "removed";
        stored.quarantine_file = taken[i].outcome.quarantine_file;
      } else {
        ++errors;
        const std::string why =
            taken[i].outcome.message.empty() ? "the action failed" : taken[i].outcome.message;
        context.Fail("#" + std::to_string(stored.detection.id) + " " + ShownPath(stored.detection) +
                     ": not " + (options.action == "quarantine" ? "quarantined" : "removed") +
                     ": " + why);
      }
    }
  }

  if (interrupted) {
    exit_code = kExitError;
  } else if (errors > 0) {
    exit_code = kExitError;
  } else if (!detections.empty()) {
    exit_code = kExitFound;  // even when part of a tree could not be read
  } else {
    exit_code = unread > 0 ? kExitError : kExitClean;
  }

  for (size_t i = 0; i < detections.size(); ++i) {
    const ShownAction* shown = acted[i] ? &taken[i] : nullptr;
    if (context.json) {
      WriteJsonLine(context.out, DetectionObject(detections[i], shown));
    } else {
      std::fprintf(context.out, "%s\n", DetectionLine(detections[i], false, shown).c_str());
    }
  }
  if (context.json) {
    JsonObject summary = JsonLine("summary");
    summary["files"] = counter.Files();
    summary["bytes"] = counter.Bytes();
    if (options.registry) summary["registry_entries"] = counter.RegistryEntries();
    summary["detections"] = detections.size();
    summary["seconds"] = std::round(seconds * 1000.0) / 1000.0;  // to the millisecond
    summary["action"] = options.action;
    summary["errors"] = errors;
    summary["unread"] = unread;
    summary["interrupted"] = interrupted;
    summary["exit_code"] = exit_code;
    WriteJsonLine(context.out, summary);
  } else {
    const uint64_t files = counter.Files();
    const std::string found = detections.empty()   ? std::string("no detections")
                              : detections.size() == 1 ? std::string("1 detection")
                                                       : std::to_string(detections.size()) +
                                                             " detections";
    const std::string not_read =
        unread == 0   ? std::string()
        : unread == 1 ? std::string(", 1 entry could not be read")
                      : ", " + std::to_string(unread) + " entries could not be read";
    const uint64_t entries = counter.RegistryEntries();
    const std::string registry_entries =
        !options.registry ? std::string()
                          : " and " + std::to_string(entries) +
                                (entries == 1 ? " registry entry" : " registry entries");
    std::fprintf(context.out, "scanned %llu %s%s (%s) in %s: %s%s%s\n",
                 static_cast<unsigned long long>(files), files == 1 ? "file" : "files",
                 registry_entries.c_str(), HumanBytes(counter.Bytes()).c_str(), SecondsText(seconds).c_str(), found.c_str(),
                 not_read.c_str(), interrupted ? " (interrupted)" : "");
  }
  std::fflush(context.out);
  if (interrupted) context.Fail("interrupted");
  return exit_code;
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
  AddFlag(scan, "--no-cache", &given->no_cache);
}

}  // namespace vellum::cli

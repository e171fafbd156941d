// vellum watch [PATH...]: real-time protection on Linux (see
// watch_loop.h for the logic, watch_fanotify.h for the kernel side,
// watch_judge.h for the engine side). The definitions are loaded before
// the fanotify group is made, so no program waits on a watcher that cannot
// judge yet; under systemd (Type=notify) READY=1 follows, with STATUS=
// naming the definitions version, and WATCHDOG=1 about twice per watchdog
// period. The data folder's lock is held only while the folder is read or
// written (watch_judge.h), so that `vellum update` and `vellum feeds` run
// beside the watcher; the new definitions they install are reloaded
// (watch_definitions.h), as SIGHUP reloads them; SIGTERM or SIGINT stops.
#include <malloc.h>
#include <pwd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <memory>

#include "tools/vellum/commands/commands.h"
#include "tools/vellum/commands/watch_definitions.h"
#include "tools/vellum/commands/watch_fanotify.h"
#include "tools/vellum/commands/watch_judge.h"
#include "tools/vellum/commands/watch_loop.h"
#include "tools/vellum/commands/watch_output.h"
#include "tools/vellum/commands/watch_user.h"
#include "tools/vellum/fields/exit_codes.h"
#include "tools/vellum/fields/number_text.h"
#include "tools/vellum/host/host_files.h"
#include "tools/vellum/output/journal_entries.h"

namespace vellum::cli {

namespace {

// Programs larger than this are not read for a judgement (allowed).
constexpr uint64_t kLargestProgram = 128ull << 20;

struct WatchOptions {
  std::vector<std::string> paths;
  bool mount = false;
  bool user = false;
  bool fail_closed = false;
  std::optional<std::string> deadline;
  std::vector<std::string> excluded_files, excluded_folders, excluded_users;
  std::optional<std::string> action, quarantine_folder;
  bool journal = false, no_journal = false;
};

bool UserNumber(const std::string& text, uint32_t* uid) {
  long long number = 0;
  if (ParseNumber(text, 0, 0xfffffffe, &number)) {
    *uid = static_cast<uint32_t>(number);
    return true;
  }
  const struct passwd* entry = ::getpwnam(text.c_str());
  if (entry == nullptr) return false;
  *uid = entry->pw_uid;
  return true;
}

void Notify(const std::string& state) { sd_notify(0, state.c_str()); }

int RunWatch(const CommandContext& context, const WatchOptions& given) {
  WatchSettings settings;
  if (given.deadline) {
    long long ms = 0;
    if (!ParseNumber(*given.deadline, 1, 60'000, &ms)) {
      return context.Usage("--deadline takes milliseconds, 1 to 60000, not \"" +
                           *given.deadline + "\"");
    }
    settings.deadline = std::chrono::milliseconds(ms);
  }
  settings.fail_closed = given.fail_closed;
  WrittenFileAction action;
  if (given.action) {
    const std::optional<Action> parsed = ParseScanAction(*given.action);
    if (!parsed) {
      return context.Usage("--action takes report, quarantine or remove, not \"" +
                           *given.action + "\"");
    }
    action.action = *parsed;
  }
  if (given.quarantine_folder) {
    if (action.action != Action::kQuarantine) {
      return context.Usage("--quarantine-dir goes with --action quarantine");
    }
    action.quarantine_folder = host::AbsolutePath(*given.quarantine_folder);
  }
  std::vector<std::string> roots;
  for (const std::string& path : given.paths) {
    if (!host::Exists(path)) return context.Fail(path + ": no such file or folder");
    std::string root = host::ResolvedPath(path);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    roots.push_back(root);
  }
  if (roots.empty()) {
    return context.Usage(given.user
                             ? "watch --user needs the folders to watch (say ~/Downloads)"
                             : "watch needs a PATH: the filesystems that hold it are "
                               "watched (/ for the root filesystem)");
  }
  std::vector<uint32_t> users;
  for (const std::string& text : given.excluded_users) {
    uint32_t uid = 0;
    if (!UserNumber(text, &uid))
      return context.Usage("--exclude-user: no user \"" + text + "\"");
    users.push_back(uid);
  }
  std::string error;
  if (!settings.exclusions.Compile(roots, given.excluded_files, given.excluded_folders,
                                   users, &error)) {
    return context.Usage(error);
  }
  settings.own_pid = ::getpid();

  // One malloc arena for every thread: the engine reads the definitions on
  // a thread of its own, and a reload's read on another thread's arena
  // would keep the freed memory of the old definitions beside the new
  // (about twice the steady memory after each reload, measured in
  // bench/watch_bench.sh; once the arena is shared, the new definitions
  // reuse the old ones' memory).
  mallopt(M_ARENA_MAX, 1);
  BlockWatchSignals();  // before any thread starts, the engine's too
  std::unique_ptr<EngineSession> session = context.OpenEngine(true);
  if (session == nullptr) return kExitError;
  session->ReleaseFolderLock();
  WatchOutput output(
      context, JournalWanted(given.journal, given.no_journal) ? OpenJournal() : nullptr);
  const std::string version = session->DefinitionsVersion();
  output.SetDefinitionsVersion(version);
  EngineJudge judge(context, *session, output, action, kLargestProgram);

  if (given.user) return RunUserWatch(context, roots, settings, judge, output);

  FanotifySetup setup;
  setup.paths = roots;
  setup.mount = given.mount;
  setup.users = !users.empty();
  std::unique_ptr<FanotifyWatch> host = FanotifyWatch::Open(setup, &error);
  if (host == nullptr) return context.Fail(error);
  int code = kExitClean;
  {
    Watcher watcher(settings, judge, *host, output);
    const std::unique_ptr<DefinitionsWatch> definitions = DefinitionsWatch::Start(
        context.data_folder,
        [&] {
          Notify("STATUS=reloading the new definitions");
          watcher.Reload();
        },
        &error);
    if (definitions == nullptr) output.Notice(error + "; SIGHUP reloads them");
    output.Notice("watching " + std::to_string(roots.size()) +
                  (given.mount ? " mount(s)" : " filesystem(s)") + " with definitions " +
                  version + "; deadline " + std::to_string(settings.deadline.count()) +
                  " ms, " + (settings.fail_closed ? "fail-closed" : "fail-open"));
    Notify("READY=1\nSTATUS=watching with definitions " + version);
    uint64_t watchdog_us = 0;
    const bool watchdog = sd_watchdog_enabled(0, &watchdog_us) > 0 && watchdog_us > 0;
    FanotifyWatch::Loop loop;
    loop.event = [&](const WatchEvent& event) { watcher.OnEvent(event); };
    loop.batch_read = [&] { watcher.ScanQueuedWrites(); };
    loop.reload = [&] {
      Notify("STATUS=reloading the definitions");
      watcher.Reload();
    };
    std::string shown_version = version;
    uint64_t shown_dropped = 0;
    loop.tick = [&] {
      if (watchdog) Notify("WATCHDOG=1");
      if (const uint64_t dropped = watcher.Counts().writes_dropped;
          dropped > shown_dropped) {
        output.Notice(std::to_string(dropped - shown_dropped) +
                      " written files went unscanned: too many waited for their scan");
        shown_dropped = dropped;
      }
      const std::string now = watcher.Version();
      if (now != shown_version) {
        shown_version = now;
        Notify("STATUS=watching with definitions " + now);
      }
    };
    loop.notice = [&](const std::string& line) { output.Notice(line); };
    loop.tick_period = watchdog ? std::chrono::milliseconds(watchdog_us / 2000 + 1)
                                : std::chrono::milliseconds(1000);
    if (!host->Run(loop, &error)) {
      context.Fail(error);
      code = kExitError;
    }
    Notify("STOPPING=1");
    const WatchCounts counts = watcher.Counts();
    output.Notice("stopped: " + std::to_string(counts.permission_events) +
                  " exec events, " + std::to_string(counts.denied) + " denied, " +
                  std::to_string(counts.cache_hits) + " from the cache, " +
                  std::to_string(counts.deadline_passed) + " past the deadline, " +
                  std::to_string(counts.writes_scanned) + " written files scanned");
  }
  return code;
}

}  // namespace

void DeclareWatchCommands(CommandLine& line) {
  auto given = std::make_shared<WatchOptions>();
  CLI::App& watch = line.Add(
      "watch", &given->paths,
      [given](const CommandContext& context) { return RunWatch(context, *given); });
  AddFlag(watch, "--mount", &given->mount);
  AddFlag(watch, "--user", &given->user);
  AddFlag(watch, "--fail-closed", &given->fail_closed);
  AddValue(watch, "--deadline", &given->deadline);
  AddValues(watch, "--exclude", &given->excluded_files);
  AddValues(watch, "--exclude-dir", &given->excluded_folders);
  AddValues(watch, "--exclude-user", &given->excluded_users);
  AddValue(watch, "--action", &given->action);
  AddValue(watch, "--quarantine-dir", &given->quarantine_folder);
  AddFlag(watch, "--journal", &given->journal);
  AddFlag(watch, "--no-journal", &given->no_journal);
}

}  // namespace vellum::cli

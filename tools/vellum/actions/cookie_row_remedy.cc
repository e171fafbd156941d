#include "tools/vellum/actions/cookie_row_remedy.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#ifndef _WIN32
#include "platform/browser_profiles.h"  // in the core the command links on Linux
#endif
#include "tools/vellum/actions/registry_recheck.h"
#include "tools/vellum/host/host_files.h"
#include "tools/vellum/output/detection_output.h"
#include "tools/vellum/store/data_folder.h"
#include "tools/vellum/store/registry_in_use.h"
#include "vellum/vellum.h"

namespace vellum::cli {

namespace {

// The name people know a browser by, from the detection's browser.
std::string BrowserTitle(const std::string& browser) {
  static constexpr std::pair<const char*, const char*> kTitles[] = {
      {"firefox", "Firefox"},
      {"chromium", "Chromium"},
      {"google-chrome", "Google Chrome"},
      {"brave", "Brave"},
      {"vivaldi", "Vivaldi"},
      {"microsoft-edge", "Microsoft Edge"}};
  for (const auto& [name, title] : kTitles) {
    if (browser == name) return title;
  }
  return browser;
}

// The one line of an action refused while the browser of the store at
// `path` runs; for a store of a Wine prefix, whose Windows browser is told
// by the prefix's Wine server alone, it says so and how to stop that.
// The Wine prefix that holds the store at `path` (a folder with a
// system.reg above its drive_c/users), or "" (always on Windows).
std::string PrefixOfStore(const std::string& path) {
#ifdef _WIN32
  (void)path;
  return "";
#else
  const std::string prefix = platform::WinePrefixOfPath(path);
  return !prefix.empty() && NotAWinePrefix(prefix).empty() ? prefix : "";
#endif
}

// The link a running browser of the store at `path` keeps beside its
// profile, naming its process (Firefox: the profile's `lock`; the Chromium
// family: the first SingletonLock of the profile folder and the two
// folders above it), or "" when there is none.
std::string RunningMarkLink(const std::string& browser, const std::string& path) {
  std::string folder = host::FolderOf(path);
  const int levels = browser == "firefox" ? 1 : 3;
  for (int level = 0; level < levels; ++level, folder = host::FolderOf(folder)) {
    const std::filesystem::path link =
        std::filesystem::path(folder) / (browser == "firefox" ? "lock" : "SingletonLock");
    std::error_code failed;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(link, failed))) {
      return link.string();
    }
  }
  return "";
}

std::string CloseFirst(const std::string& browser, const std::string& profile,
                       const std::string& path) {
  std::string line =
      "close " + BrowserTitle(browser) + " first: profile " + PrintableText(profile);
  // A browser that ended without closing leaves its link, whose process
  // number another process may have now.
  if (const std::string link = RunningMarkLink(browser, path); !link.empty()) {
    line +=
        " (if " + BrowserTitle(browser) + " is not running, " + PrintableText(link) +
        " was left by one that ended without closing and names a process that runs now: "
        "delete that link)";
  }
  if (const std::string prefix = PrefixOfStore(path); !prefix.empty()) {
    line +=
        " (a Wine server runs for the prefix " + PrintableText(prefix) +
        ", or a Wine program runs in it: close the browser, or stop the prefix with " +
        PrintableText(StopWineServerLine(prefix)) + ")";
  }
  return line;
}

// What a refusal of the engine on a row means for its store.
std::string StoreCodeText(int32_t code) {
  const std::string text = "code " + std::to_string(code);
  switch (code) {
    case 2:
      return text + ": the store is gone";
    case 5:
      return text + ": the store is a symbolic link, a FIFO or not writable";
    case 13:
      return text +
             ": not a cookie store this version knows (not SQLite, damaged, or a table " +
             "layout it does not know); never written to";
    case 32:
      return text + ": another program holds the store locked";
    default:
      return ActionCodeText(code);
  }
}

// "the cookie NAME of HOST".
std::string CookieText(const std::string& host, const std::string& name) {
  return "the cookie " + PrintableText(name) + " of " + PrintableText(host);
}

// The store of a row as the command acts on it: there, a regular file, no
// link at or above it. "" when it may be acted on, else the reason, ending
// in `what_stays`.
std::string StoreRefusal(const std::string& path, const std::string& what_stays) {
  const std::string link = host::FirstLinkOnPath(path);
  if (!link.empty()) {
    return path + ": " + link +
           " is a symbolic link; the command does not act through links: " + what_stays;
  }
  if (!host::Exists(path))
    return path + ": the cookie store is not there any more: " + what_stays;
  if (!host::IsRegularFile(path)) {
    return path +
           ": the cookie store is not a regular file (a FIFO or a folder): " + what_stays;
  }
  return "";
}

// The checks before the engine acts on the row of `stored`: its store, and
// a cookie scan that finds the row a detection now (`*not_found` when it
// does not). "" when it may go on.
std::string RowRefusal(EngineSession& session, const DetectionStore& store,
                       const StoredDetection& stored, const std::string& what_stays,
                       bool* not_found) {
  *not_found = false;
  const Detection& detection = stored.detection;
  const Detection::CookieRow& row = *detection.cookie_row;
  const std::string path = host::AbsolutePath(detection.Path());
  if (std::string refused = StoreRefusal(path, what_stays); !refused.empty())
    return refused;
  const TraceCheck check =
      CheckCookieRow(session, store.ListPath(), {path, row.host, row.name});
  const std::string what = CookieText(row.host, row.name) + " in " + path;
  if (!check.ran) {
    return "the cookies cannot be checked before acting on " + what + " (" + check.error +
           "): " + what_stays;
  }
  if (!check.there) {
    *not_found = true;
    // The cookie scan reads a prefix's stores only with that prefix.
    const std::string prefix = PrefixOfStore(path);
    if (!prefix.empty() &&
        host::ResolvedPath(prefix) != host::ResolvedPath(RegistryInUse())) {
      return what + ": the store is in the Wine prefix " + PrintableText(prefix) +
             ": act with --wine-prefix " + PrintableText(prefix) + "; " + what_stays;
    }
    return what + ": a scan of the cookies does not find it now" + EarlierAction(stored) +
           " (it is gone, or the current definitions no longer name it, or its threat is "
           "trusted now): scan again (vellum scan --cookies); " +
           what_stays;
  }
  return "";
}

// A row the cookie scan no longer finds that went with another detection
// of the last scan (a store may hold several rows of one host and name, one
// detection each, and an action takes them all): done as that one was,
// recorded so, when one was quarantined or removed.
std::optional<ActionOutcome> WentWithAnother(EngineSession& session,
                                             DetectionStore& store,
                                             const StoredDetection& stored, Action done) {
  std::vector<StoredDetection> saved;
  std::string error;
  if (!store.Load(session, &saved, &error)) return std::nullopt;
  const Detection& detection = stored.detection;
  for (const StoredDetection& other : saved) {
    const Detection& row = other.detection;
    if (row.id == detection.id || other.action != done || !row.cookie_row ||
        row.Path() != detection.Path() ||
        row.cookie_row->host != detection.cookie_row->host ||
        row.cookie_row->name != detection.cookie_row->name) {
      continue;
    }
    ActionOutcome outcome;
    outcome.done = true;
    outcome.quarantine_file = other.quarantine_file;
    outcome.message =
        CookieText(row.cookie_row->host, row.cookie_row->name) + " in " +
        detection.Path() + ": " + DoneText(done) + " with detection " +
        std::to_string(row.id) +
        (other.quarantine_file.empty() ? "" : " into " + other.quarantine_file);
    if (!store.RecordAction(detection.id, done, other.quarantine_file, &error)) {
      outcome.message += "; the detection state could not be saved (" + error + ")";
    }
    return outcome;
  }
  return std::nullopt;
}

// The checks of RowRefusal, and a row gone with another detection: the
// outcome when the engine is not to act, none when it may.
std::optional<ActionOutcome> BeforeRowAction(EngineSession& session,
                                             DetectionStore& store,
                                             const StoredDetection& stored, Action done,
                                             const std::string& what_stays) {
  ActionOutcome outcome;
  bool not_found = false;
  outcome.message = RowRefusal(session, store, stored, what_stays, &not_found);
  if (outcome.message.empty()) return std::nullopt;
  if (not_found) {
    if (std::optional<ActionOutcome> gone =
            WentWithAnother(session, store, stored, done)) {
      return gone;
    }
  }
  return outcome;
}

}  // namespace

ActionOutcome RemoveCookieRowDetection(EngineSession& session, DetectionStore& store,
                                       const StoredDetection& stored) {
  ActionOutcome outcome;
  const Detection& detection = stored.detection;
  const Detection::CookieRow& row = *detection.cookie_row;
  const std::string what = CookieText(row.host, row.name) + " from " + detection.Path();
  if (std::optional<ActionOutcome> not_now =
          BeforeRowAction(session, store, stored, Action::kRemove, "nothing removed")) {
    return *not_now;
  }
  if (!session.SelectDetection(detection.id)) {
    outcome.message = "the engine has no detection " + std::to_string(detection.id) +
                      ": " + what + " left in place";
    return outcome;
  }
  const int32_t code = EngineSession::RemoveCookie();
  if (code == VELLUM_ACTION_BROWSER_RUNNING) {
    outcome.message = CloseFirst(row.browser, row.profile, detection.Path());
    return outcome;
  }
  if (code != VELLUM_ACTION_OK) {
    outcome.message = "the engine could not remove " + what + " (" + StoreCodeText(code) +
                      "): left in place";
    return outcome;
  }
  outcome.done = true;
  outcome.message = "removed " + what;
  std::string error;
  if (!store.RecordAction(detection.id, Action::kRemove, "", &error)) {
    outcome.message += "; the detection state could not be saved (" + error + ")";
  }
  return outcome;
}

ActionOutcome QuarantineCookieRowDetection(EngineSession& session,
                                           const std::string& data_folder,
                                           DetectionStore& store,
                                           const StoredDetection& stored,
                                           const std::string& destination,
                                           const std::string& quarantine_folder) {
  ActionOutcome outcome;
  const Detection& detection = stored.detection;
  const Detection::CookieRow& row = *detection.cookie_row;
  const std::string path = host::AbsolutePath(detection.Path());
  const std::string what = CookieText(row.host, row.name) + " from " + path;
  if (std::optional<ActionOutcome> not_now = BeforeRowAction(
          session, store, stored, Action::kQuarantine, "nothing quarantined")) {
    // Rows quarantined with another detection are in that one's entry.
    if (not_now->done && !not_now->quarantine_file.empty()) {
      QuarantineCatalogue catalogue(data_folder);
      std::string error;
      const CatalogueEntry* shared = nullptr;
      if (catalogue.Load(&error) && (shared = catalogue.FindByQuarantineFile(
                                         not_now->quarantine_file)) != nullptr) {
        not_now->entry_id = shared->id;
      }
    }
    return *not_now;
  }

  QuarantineCatalogue catalogue(data_folder);
  CatalogueEntry entry;
  if (!PrepareQuarantine(session, &catalogue, detection, destination, quarantine_folder,
                         what, &entry, &outcome.message)) {
    return outcome;
  }
  const std::string target = entry.quarantine_file;
  entry.original_path = path;
  entry.cookie = CookieOrigin{row.browser, row.profile, row.host, row.name};
  // The entry is written first: a quarantine file of rows never exists
  // without the store it goes back into.
  int64_t entry_id = 0;
  std::string error;
  if (!catalogue.Add(entry, &entry_id, &error)) {
    outcome.message = error + ": " + what + " left in place";
    return outcome;
  }
  const int32_t code = EngineSession::QuarantineCookie(target);
  const bool sealed_there = host::IsRegularFile(target);
  if (code == VELLUM_ACTION_OK && sealed_there) {
    outcome.done = true;
    outcome.quarantine_file = target;
    outcome.entry_id = entry_id;
    outcome.message = "quarantined " + what + " into " + target + " (catalogue entry " +
                      std::to_string(entry_id) + ")";
    if (!store.RecordAction(detection.id, Action::kQuarantine, target, &error)) {
      outcome.message += "; the detection state could not be saved (" + error + ")";
    }
    return outcome;
  }
  // The engine leaves no quarantine file and the rows in their store on any
  // failure, and no file when no row was left to quarantine.
  std::string drop_error;
  catalogue.Drop(entry_id, &drop_error);
  if (code == VELLUM_ACTION_BROWSER_RUNNING) {
    outcome.message = CloseFirst(row.browser, row.profile, detection.Path());
  } else if (code == VELLUM_ACTION_OK) {
    outcome.message = path + " holds " + CookieText(row.host, row.name) +
                      " no more: nothing quarantined";
  } else {
    std::string cause = WhyFolderCannotBeWritten(host::FolderOf(target));
    if (!cause.empty()) cause = "; " + cause;
    outcome.message = "the engine could not quarantine " + what + " (" +
                      StoreCodeText(code) + cause + "): left in place";
  }
  return outcome;
}

namespace {

// What a refusal of RestoreCookie means for a cookie entry.
std::string RestoreCodeText(int32_t code, const CatalogueEntry& entry) {
  const std::string text = "code " + std::to_string(code);
  switch (code) {
    case 80:
      return text + ": the store holds " +
             CookieText(entry.cookie->host, entry.cookie->name) +
             " with the same path, or a row with the same id (--force removes the "
             "store's rows "
             "of that host and name first)";
    case VELLUM_ACTION_NOT_THE_ROWS_STORE:
      return text +
             ": the quarantine file holds the rows of another store than the catalogue "
             "records";
    case VELLUM_ACTION_NO_QUARANTINE_FILE:
      return ActionCodeText(code);
    case 13:
      return text +
             ": the store is not a cookie store this version knows (not SQLite, "
             "damaged, " +
             "failing its integrity check, or a table layout it does not know; never "
             "written " +
             "to), or the quarantine file is damaged";
    default:
      return StoreCodeText(code);
  }
}

}  // namespace

CookieRestoreOutcome RestoreCookieEntry(EngineSession& session,
                                        const std::string& saved_list,
                                        const CatalogueEntry& entry, bool force) {
  CookieRestoreOutcome outcome;
  const CookieOrigin& origin = *entry.cookie;
  const std::string& path = entry.original_path;
  const std::string what = CookieText(origin.host, origin.name) + " into " + path;
  const std::string stays = "nothing restored (the quarantine entry is kept)";
  outcome.message = StoreRefusal(path, stays);
  if (!outcome.message.empty()) return outcome;
  const std::string& sealed = entry.quarantine_file;
  if (!host::FirstLinkOnPath(sealed).empty() || !host::IsRegularFile(sealed)) {
    outcome.message =
        sealed + ": the quarantine file is missing or not a regular file: " + stays;
    return outcome;
  }
  int32_t code = EngineSession::RestoreCookie(sealed, path);
  const CookieRowKey key{path, origin.host, origin.name};
  if (code == 80 && force) {
    // The store's rows of that host and name go first, as remove deletes
    // them: they must be a detection now.
    int32_t removed = -1;
    const TraceCheck check =
        CheckCookieRow(session, saved_list, key, [&](const Detection& found) {
          if (session.SelectDetection(found.id)) removed = EngineSession::RemoveCookie();
        });
    if (!check.ran) {
      outcome.message = "--force cannot remove the store's " +
                        CookieText(origin.host, origin.name) + " (" + check.error +
                        "): " + stays;
      return outcome;
    }
    if (!check.there) {
      outcome.message =
          path + " holds " + CookieText(origin.host, origin.name) +
          " with the same key, which is not a detection now (its threat is "
          "trusted, or the definitions no longer name it), so --force does not "
          "remove it: " +
          stays;
      return outcome;
    }
    if (removed != VELLUM_ACTION_OK) {
      outcome.message = removed == VELLUM_ACTION_BROWSER_RUNNING
                            ? CloseFirst(origin.browser, origin.profile, path)
                            : "--force could not remove the store's " +
                                  CookieText(origin.host, origin.name) + " (" +
                                  StoreCodeText(removed) + "): " + stays;
      return outcome;
    }
    code = EngineSession::RestoreCookie(sealed, path);
    if (code != VELLUM_ACTION_OK) {
      outcome.message = "the store's " + CookieText(origin.host, origin.name) +
                        " was removed, but the engine could not restore " + what + " (" +
                        RestoreCodeText(code, entry) + "): the quarantine entry is kept";
      return outcome;
    }
  }
  if (code == VELLUM_ACTION_BROWSER_RUNNING) {
    outcome.message = CloseFirst(origin.browser, origin.profile, path);
    return outcome;
  }
  if (code != VELLUM_ACTION_OK) {
    outcome.message = "the engine could not restore " + what + " (" +
                      RestoreCodeText(code, entry) + "): " + stays;
    return outcome;
  }
  outcome.done = true;
  outcome.message = "restored " + what;
  const TraceCheck check = CheckCookieRow(session, saved_list, key);
  if (!check.ran) {
    outcome.warnings.push_back(path + " could not be checked again (" + check.error +
                               "); scan it with `vellum scan --cookies`");
  } else {
    outcome.checked = true;
    outcome.threat = check.there;
    outcome.threats = check.threats;
  }
  return outcome;
}

}  // namespace vellum::cli

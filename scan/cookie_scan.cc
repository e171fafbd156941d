/*
 * Matches cookies against the definitions' cookie table in two passes on one worker: first the
 * files of the listed folders, by name, then the rows of the browser stores, by host. Both passes
 * build an ItemRecord per match, and only one that EngineTrusts does not accept goes on to the
 * automatic action and then the discovery event. Only the worker calls EndScan; the store pass
 * reports a cancel through its result, so the scan is ended once on every path.
 */
#include "scan/cookie_scan.h"

#include <string>
#include <vector>

#include "engine/engine_trust.h"
#include "records/cookie_row_text.h"
#include "engine/scan_engine.h"
#include "scan/automatic_action.h"
#include "scan/file_paths.h"
#include "scan/scan_launcher.h"
#include "scan/scan_poll.h"

namespace vellum {

// The comparison is exact: "a.b.txt" and a bare "txt" pass, "a.Txt" does not.
bool IsCookieFileName(std::string_view file_name) {
  const size_t dot = file_name.find_last_of('.');
  const std::string_view extension =
      dot == std::string_view::npos ? file_name : file_name.substr(dot + 1);
  return extension == "txt" || extension == "TXT";
}

bool CookieRuleMatches(std::string_view match_text, std::string_view rule_name) {
  return match_text.size() > 1 && match_text.find(rule_name, 1) != std::string_view::npos;
}

namespace {

// CookieHostMatches over a host already upper-cased, without its leading ".".
bool UpperHostMatches(std::string_view text, std::string_view rule_name) {
  // An empty name would otherwise equal an empty label, as between the dots of "A..B".
  if (rule_name.empty() || text.size() < rule_name.size()) return false;
  if (rule_name.find('.') != std::string_view::npos) {
    if (text == rule_name) return true;
    // For "TRACKER.EXAMPLE" (15 characters), "ADS.TRACKER.EXAMPLE" (19) has "." at index 3 and
    // matches; "MYTRACKER.EXAMPLE" (17) has "Y" at index 1 and does not. The strict size test
    // keeps the index from wrapping below zero.
    return text.size() > rule_name.size() && text.ends_with(rule_name) &&
           text[text.size() - rule_name.size() - 1] == '.';
  }
  const size_t last_dot = text.find_last_of('.');
  if (last_dot == std::string_view::npos) return false;
  const std::string_view labels = text.substr(0, last_dot);  // all but the last
  // "ADS.TRACKER" is compared at 0 and 4, then start becomes 12, past its size of 11, and the loop
  // ends. A start equal to the size is still a valid substr position and gives an empty label.
  for (size_t start = 0; start <= labels.size();) {
    size_t end = labels.find('.', start);
    if (end == std::string_view::npos) end = labels.size();
    if (labels.substr(start, end - start) == rule_name) return true;
    start = end + 1;
  }
  return false;
}

std::string UpperHost(std::string_view host) {
  while (!host.empty() && host.front() == '.') host.remove_prefix(1);
  return UpperAscii(host);
}

}  // namespace

// The temporary upper-cased string lives until the full expression ends, so the view passed on
// stays valid during the call.
bool CookieHostMatches(std::string_view host, std::string_view rule_name) {
  return UpperHostMatches(UpperHost(host), rule_name);
}

namespace {

void CountUnreadStore(ScanEngine& engine, const std::string& path, const std::string& reason) {
  std::lock_guard<std::recursive_mutex> guard(engine.Lock());
  engine.Unread().Add(path + ": " + reason);
}

// Adds the bytes of a store read, with the write-ahead log and the
// rollback journal read with it, to the engine's count of bytes read.
void CountStoreBytes(ScanEngine& engine, const std::string& path) {
  uint64_t total = 0;
  // The empty suffix stands for the store itself; a companion file whose size cannot be told adds
  // nothing.
  for (const char* suffix : {"", "-wal", "-journal"}) {
    uint64_t size = 0;
    if (engine.Platform().FileSize(path + suffix, &size) == platform::kOk) total += size;
  }
  engine.DigestBytesRead()->fetch_add(total);
}

// Reads every store the platform lists and records its matching rows;
// false when the scan was cancelled.
bool ScanCookieStores(ScanEngine& engine, const ItemList& cookies) {
  platform::Platform& platform = engine.Platform();
  std::vector<platform::CookieStore> stores;
  // Without a list there is nothing to read, which counts as completed, not as cancelled.
  if (platform.CookieStores(&stores) != platform::kOk) return true;
  for (const platform::CookieStore& store : stores) {
    if (!PollPauseAndCancel(engine)) return false;
    if (!store.refused.empty()) {
      CountUnreadStore(engine, store.path + " (profile " + store.profile + ")", store.refused);
      continue;
    }
    engine.RaiseScanning(store.path);
    std::vector<platform::CookieRow> rows;
    std::string reason;
    if (platform.ReadCookieStore(store, &rows, &reason) != platform::kOk) {
      CountUnreadStore(engine, store.path, reason);
      continue;
    }
    CountStoreBytes(engine, store.path);
    // hosts[i] belongs to rows[i], so the two must keep the same order and length.
    std::vector<std::string> hosts;  // each row's, upper-cased once
    hosts.reserve(rows.size());
    for (const platform::CookieRow& row : rows) hosts.push_back(UpperHost(row.host));
    const std::string location(LocationWithSeparator(store.path));
    // Relies on the location being a leading part of the path: what follows it is the file name.
    const std::string file_name = store.path.substr(location.size());
    // A row that several entries match gets a detection for each. Entries form the outer loop, so
    // the delay and the cancel check come once per entry, not once per row.
    for (const ItemRecord& rule : cookies) {
      const std::string_view rule_name = rule.Name().value_or("");
      for (size_t i = 0; i < rows.size(); ++i) {
        if (!UpperHostMatches(hosts[i], rule_name)) continue;
        const platform::CookieRow& row = rows[i];
        ItemRecord detection;
        detection.SetType(0);
        detection.SetName(file_name);
        detection.SetLocation(location);
        detection.SetDataText(CookieRowText({store.browser, store.profile, row.host, row.name}));
        detection.SetObjectKind(kCookieObjectKind);
        detection.AddThreatId(rule.Id());
        detection.AddSize(0);
        detection.SetDiscoveryTime(static_cast<int32_t>(platform.Now()));
        if (!EngineTrusts(engine, detection)) {
          ApplyAutomaticAction(engine, detection);
          engine.RaiseDiscovery(kCookieObjectKind, store.path + "|" + row.host + "|" + row.name);
        }
      }
      SleepItemDelay(engine);  // after every entry compared with a store
      if (!PollPauseAndCancel(engine)) return false;
    }
  }
  return true;
}

}  // namespace

void CookieScanWorker(ScanEngine& engine) {
  platform::Platform& platform = engine.Platform();
  const DefinitionTables* tables = engine.Tables().Main();
  // With no tables loaded the scan ends as completed, and neither pass runs.
  if (tables == nullptr) return EndScan(engine, false);
  const ItemList& cookies = tables->CookieTable();
  static const std::vector<std::string> kNoFolders;
  const ItemList* folders = engine.CookieFolders();

  // A null folder list only skips this pass; the stores are still read below.
  for (const std::string& folder : folders != nullptr ? folders->Texts() : kNoFolders) {
    std::vector<platform::FolderEntry> entries;
    if (platform.ListFolder(folder, &entries) != platform::kOk) continue;
    for (const platform::FolderEntry& entry : entries) {
      // Polled before the filter, so a folder full of other files still responds to pause and
      // cancel.
      if (!PollPauseAndCancel(engine)) return EndScan(engine, true);
      if (entry.is_directory || !IsCookieFileName(entry.name) || entry.size == 0) {
        continue;
      }
      // Only the comparison uses the upper-cased name; the path, events and detection keep the
      // listed case.
      const std::string match_text = UpperAscii(entry.name);
      const std::string item = JoinPath(folder, entry.name);
      engine.RaiseScanning(item);
      for (const ItemRecord& rule : cookies) {
        if (CookieRuleMatches(match_text, rule.Name().value_or(""))) {
          ItemRecord detection;
          detection.SetType(0);
          // The name as the folder lists it, so that location + name is
          // the cookie file on a case-sensitive file system too.
          detection.SetName(entry.name);
          detection.SetLocation(std::string(LocationWithSeparator(item)));
          detection.SetObjectKind(kCookieObjectKind);
          detection.AddThreatId(rule.Id());
          detection.AddSize(static_cast<uint32_t>(entry.size));
          detection.SetDiscoveryTime(static_cast<int32_t>(platform.Now()));
          if (!EngineTrusts(engine, detection)) {
            ApplyAutomaticAction(engine, detection);
            engine.RaiseDiscovery(kCookieObjectKind, item);
          }
        }
        SleepItemDelay(engine);  // after every entry, matched or not
      }
    }
  }
  // The store pass returns false on cancel, while EndScan takes true for it, hence the negation.
  EndScan(engine, !ScanCookieStores(engine, cookies));
}

}  // namespace vellum

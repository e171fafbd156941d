#include "scan/cookie_scan.h"

#include <string>
#include <vector>

#include "engine/engine_trust.h"
#include "engine/scan_engine.h"
#include "scan/automatic_action.h"
#include "scan/file_paths.h"
#include "scan/scan_launcher.h"
#include "scan/scan_poll.h"

namespace vellum {

bool IsCookieFileName(std::string_view file_name) {
  const size_t dot = file_name.find_last_of('.');
  const std::string_view extension =
      dot == std::string_view::npos ? file_name : file_name.substr(dot + 1);
  return extension == "txt" || extension == "TXT";
}

bool CookieRuleMatches(std::string_view match_text, std::string_view rule_name) {
  return match_text.size() > 1 && match_text.find(rule_name, 1) != std::string_view::npos;
}

void CookieScanWorker(ScanEngine& engine) {
  platform::Platform& platform = engine.Platform();
  const DefinitionTables* tables = engine.Tables().Main();
  const ItemList* folders = engine.CookieFolders();
  if (tables == nullptr || folders == nullptr) return EndScan(engine, false);
  const ItemList& cookies = tables->CookieTable();

  for (const std::string& folder : folders->Texts()) {
    std::vector<platform::FolderEntry> entries;
    if (platform.ListFolder(folder, &entries) != platform::kOk) continue;
    for (const platform::FolderEntry& entry : entries) {
      if (!PollPauseAndCancel(engine)) return EndScan(engine, true);
      if (entry.is_directory || !IsCookieFileName(entry.name) || entry.size == 0) {
        continue;
      }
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
  EndScan(engine, false);
}

}  // namespace vellum

#include "scan/automatic_action.h"

#include <mutex>
#include <string>

#include "engine/scan_engine.h"
#include "records/cookie_row_text.h"
#include "records/object_kinds.h"
#include "scan/quarantine_name.h"

namespace vellum {

namespace {

// A module of a running program: its file is in use by the process, and an
// automatic action never stops a process.
constexpr int32_t kProcessModuleKind = kObjectProcessModule;

}  // namespace

void ApplyAutomaticAction(ScanEngine& engine, const ItemRecord& detection) {
  // Held through the hook too: a host's FileCheck with the clear flag could
  // otherwise empty the list under the detection the hook acts on; and the
  // settings are read under it, as a host's SetAutoAction writes them.
  std::lock_guard<std::recursive_mutex> guard(engine.Lock());
  const AutoActionSettings& settings = engine.Settings();
  const int32_t action = settings.automatic_action;
  if (action != kActionReport && action != kActionQuarantine &&
      action != kActionRemove) {
    return;
  }
  ItemList& detections = engine.Detections();
  detections.Add(detection);
  ItemRecord* appended = detections.Current();
  if (appended == nullptr) return;
  if (appended->ObjectKind() == kProcessModuleKind) return;  // reported only
  // A row of a browser's cookie store: its store is never moved whole.
  if (IsCookieRowDetection(*appended)) return;
  if (action == kActionQuarantine) {
    // Named under the lock that also covers the hook's move: two automatic
    // quarantines cannot pick the same free name.
    // With no folder set, the data folder's own quarantine folder, made
    // when missing (a failure shows as the hook's failed move).
    PrepareAutomaticQuarantineFolder(engine.Platform(), settings, engine.DataFolder());
    const std::string path =
        MakeQuarantineName(engine.Platform(), settings, engine.DataFolder());
    appended->SetAutoStatus(kActionQuarantine);
    appended->SetQuarantinePath(path);
    if (engine.quarantine_file_hook) engine.quarantine_file_hook(engine, *appended, path);
  } else if (action == kActionRemove) {
    appended->SetAutoStatus(kActionRemove);
    if (engine.remove_file_hook) engine.remove_file_hook(engine, *appended);
  }
}

}  // namespace vellum

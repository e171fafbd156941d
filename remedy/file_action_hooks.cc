#include "remedy/file_action_hooks.h"

#include <string>

#include "engine/scan_engine.h"
#include "records/item_record.h"
#include "records/object_kinds.h"
#include "remedy/file_actions.h"
#include "remedy/quarantine_context.h"
#include "remedy/registry_actions.h"

namespace vellum {

namespace {

constexpr int32_t kCookieKind = kObjectCookie;

}  // namespace

void InstallFileActionHooks(ScanEngine& engine) {
  engine.quarantine_file_hook = [](ScanEngine& scanning, const ItemRecord& detection,
                                   const std::string& quarantine_path) {
    // Registry kinds must leave here: the forms below join location and name into a path and act
    // on the file system. Any other kind except 7 ends in the plain file form.
    if (IsRegistryKind(detection.ObjectKind())) {
      return QuarantineRegistryItem(QuarantineContextOf(scanning, true), detection,
                                    quarantine_path.c_str());
    }
    // The two forms differ in their result: the cookie one hides a failed move behind 0.
    return detection.ObjectKind() == kCookieKind
               ? QuarantineDetectedCookie(scanning, detection, quarantine_path, true)
               : QuarantineDetectedFile(scanning, detection, quarantine_path, true);
  };
  engine.remove_file_hook = [](ScanEngine& scanning, const ItemRecord& detection) {
    if (IsRegistryKind(detection.ObjectKind())) {
      return RemoveRegistryItem(QuarantineContextOf(scanning, true), detection);
    }
    return detection.ObjectKind() == kCookieKind
               ? RemoveDetectedCookie(scanning, detection, true)
               : RemoveDetectedFile(scanning, detection, true);
  };
}

}  // namespace vellum

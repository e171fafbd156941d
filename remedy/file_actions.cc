#include "remedy/file_actions.h"

#include <mutex>

#include "engine/scan_engine.h"
#include "records/cookie_row_text.h"
#include "remedy/cookie_row_actions.h"
#include "records/item_record.h"
#include "remedy/quarantine_context.h"
#include "remedy/quarantine_store.h"
#include "remedy/remedy_codes.h"

namespace vellum {

namespace {

bool Ready(const ScanEngine& engine, bool from_scanner) {
  return from_scanner || engine.State() == kStateReady;
}

// The detection's file: its location followed directly by its name; false
// when either text is missing.
bool FilePathOf(const ItemRecord& detection, std::string* path) {
  const auto location = detection.Location();
  const auto name = detection.Name();
  if (!location || !name) return false;
  path->assign(*location);
  path->append(*name);
  return true;
}

// A copy of the current detection, taken under the engine lock; false when
// there is none.
bool CopyCurrent(ScanEngine& engine, ItemRecord* copy) {
  std::lock_guard<std::recursive_mutex> guard(engine.Lock());
  const ItemRecord* current = engine.Detections().Current();
  if (current == nullptr) return false;
  *copy = *current;
  return true;
}

// The tests every action on a detection makes: 4 not ready, 2 a text
// missing; else 0 and the detection's file path.
int32_t Prepare(const ScanEngine& engine, const ItemRecord& detection,
                bool from_scanner, std::string* path) {
  if (!Ready(engine, from_scanner)) return kActionNotReady;
  if (IsCookieRowDetection(detection)) return kActionCookieRow;
  return FilePathOf(detection, path) ? kActionOk : kActionNoItem;
}

// Deletes the detection's file; `normal_first` sets its attributes to normal
// before (RemoveFile), so that a read-only file goes too.
int32_t Remove(ScanEngine& engine, const ItemRecord& detection, bool from_scanner,
               bool normal_first) {
  std::string path;
  if (int32_t refused = Prepare(engine, detection, from_scanner, &path)) return refused;
  platform::Platform& platform = engine.Platform();
  // The attributes as they were, put back should the deletion fail: a file
  // that stays is left as it was found.
  uint32_t before = 0;
  const bool normalised = normal_first &&
                          platform.GetAttributesNoLinks(path, &before) == platform::kOk &&
                          platform.SetNormalAttributesNoLinks(path) == platform::kOk;
  // A file in use, a read-only cookie, a file in a folder that refuses the
  // deletion or a path through a link stays; the host learns of it from the
  // file system.
  if (platform.DeleteFileNoLinks(path) != platform::kOk && normalised) {
    platform.SetAttributesNoLinks(path, before);
  }
  return kActionOk;
}

// MoveIntoQuarantine of the detection's file. `report` false: a cookie's
// quarantine reports 0 once the detection passed the tests, whatever the
// move gave.
int32_t Quarantine(ScanEngine& engine, const ItemRecord& detection,
                   const char* destination, bool from_scanner, bool report) {
  std::string path;
  if (int32_t refused = Prepare(engine, detection, from_scanner, &path)) return refused;
  const int32_t result = MoveIntoQuarantine(QuarantineContextOf(engine, from_scanner),
                                            path.c_str(), destination);
  return report ? result : kActionOk;
}

// The opening of the exports' forms: 4, then 2, or the current detection.
int32_t TakeCurrent(ScanEngine& engine, ItemRecord* current) {
  if (engine.State() != kStateReady) return kActionNotReady;
  return CopyCurrent(engine, current) ? kActionOk : kActionNoItem;
}

}  // namespace

int32_t RemoveDetectedFile(ScanEngine& engine, const ItemRecord& detection,
                           bool from_scanner) {
  return Remove(engine, detection, from_scanner, /*normal_first=*/true);
}

int32_t RemoveDetectedCookie(ScanEngine& engine, const ItemRecord& detection,
                             bool from_scanner) {
  return Remove(engine, detection, from_scanner, /*normal_first=*/false);
}

int32_t QuarantineDetectedFile(ScanEngine& engine, const ItemRecord& detection,
                               const std::string& destination, bool from_scanner) {
  return Quarantine(engine, detection, destination.c_str(), from_scanner, true);
}

int32_t QuarantineDetectedCookie(ScanEngine& engine, const ItemRecord& detection,
                                 const std::string& destination, bool from_scanner) {
  return Quarantine(engine, detection, destination.c_str(), from_scanner, false);
}

int32_t RemoveCurrentFile(ScanEngine& engine) {
  ItemRecord current;
  if (int32_t refused = TakeCurrent(engine, &current)) return refused;
  return RemoveDetectedFile(engine, current, false);
}

int32_t RemoveCurrentCookie(ScanEngine& engine) {
  ItemRecord current;
  if (int32_t refused = TakeCurrent(engine, &current)) return refused;
  if (IsCookieRowDetection(current)) return RemoveCookieRow(engine.Platform(), current);
  return RemoveDetectedCookie(engine, current, false);
}

int32_t QuarantineCurrentFile(ScanEngine& engine, const char* destination) {
  if (engine.State() != kStateReady) return kActionNotReady;
  if (destination == nullptr) return kActionNoPath;
  ItemRecord current;
  if (int32_t refused = TakeCurrent(engine, &current)) return refused;
  return Quarantine(engine, current, destination, false, true);
}

int32_t QuarantineCurrentCookie(ScanEngine& engine, const char* destination) {
  ItemRecord current;
  if (int32_t refused = TakeCurrent(engine, &current)) return refused;
  if (IsCookieRowDetection(current)) {
    return QuarantineCookieRow(QuarantineContextOf(engine, false), current, destination);
  }
  return Quarantine(engine, current, destination, false, false);
}

int32_t RestoreQuarantinedFile(ScanEngine& engine, const char* quarantine_path,
                               const char* restore_path) {
  return RestoreFromQuarantine(QuarantineContextOf(engine, false), quarantine_path,
                               restore_path);
}

}  // namespace vellum

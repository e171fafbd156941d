#include "remedy/process_actions.h"

#include <mutex>
#include <optional>
#include <string>

#include "engine/scan_engine.h"
#include "records/item_record.h"
#include "remedy/process_stop.h"
#include "remedy/quarantine_context.h"
#include "remedy/quarantine_store.h"
#include "remedy/remedy_codes.h"

namespace vellum {

namespace {

// The program file and the process number of the current detection, read
// under the engine lock. 2 when there is no detection or a text is missing.
int32_t TakeCurrent(ScanEngine& engine, std::string* path, std::string* id_text) {
  std::lock_guard<std::recursive_mutex> guard(engine.Lock());
  const ItemRecord* current = engine.Detections().Current();
  if (current == nullptr) return kActionNoItem;
  const auto name = current->Name();
  const auto location = current->Location();
  const auto data = current->DataText();
  if (!name || !location || !data) return kActionNoItem;
  path->assign(*location);
  path->append(*name);
  id_text->assign(*data);
  return kActionOk;
}

// The stop shared by both actions: 0 once the process has ended.
int32_t StopCurrent(ScanEngine& engine, std::string* path) {
  std::string id_text;
  if (int32_t refused = TakeCurrent(engine, path, &id_text)) return refused;
  const std::optional<uint32_t> id = ProcessIdOfText(id_text);
  if (!id) return kStopNotOpened;
  return StopProcessOf(engine.Platform(), *id, *path);
}

}  // namespace

int32_t RemoveCurrentProcess(ScanEngine& engine) {
  if (engine.State() != kStateReady) return kActionNotReady;
  std::string path;
  if (int32_t stopped = StopCurrent(engine, &path)) return stopped;
  return engine.Platform().DeleteFileNoLinks(path) == platform::kOk ? 1 : 0;
}

int32_t QuarantineCurrentProcess(ScanEngine& engine, const char* destination) {
  if (engine.State() != kStateReady) return kActionNotReady;
  if (destination == nullptr) return kActionNoPath;
  std::string path;
  if (int32_t stopped = StopCurrent(engine, &path)) return stopped;
  return MoveIntoQuarantine(QuarantineContextOf(engine, false), path.c_str(), destination);
}

}  // namespace vellum

/*
 * Turns a found registry trace into a detection record, then puts that record through the trust
 * check, the automatic action and the event, in that order.
 */
#include "scan/registry_trace.h"

#include "engine/engine_trust.h"
#include "engine/scan_engine.h"
#include "scan/automatic_action.h"

namespace vellum {

ItemRecord MakeTraceRecord(ScanEngine& engine, int32_t kind, std::string_view root_text,
                           std::string_view key_path, std::string_view value_name,
                           const ThreatIdSet& threats) {
  ItemRecord record;
  record.SetType(0);
  record.SetObjectKind(kind);
  record.SetLocation(root_text);
  const bool value = kind == kStartupValueTrace || kind == kRegistryValueTrace;
  std::string name(key_path);
  std::string data;
  if (value) {
    name.append("|").append(value_name);
    data.append(value_name).append("|").append(root_text).append("|").append(key_path);
  } else {
    data.append(root_text).append("|").append(key_path);
  }
  record.SetName(std::string_view(name));
  record.SetDataText(std::string_view(data));
  record.SetThreatIds(threats);
  record.SetDiscoveryTime(static_cast<int32_t>(engine.Platform().Now()));
  return record;
}

bool RecordTrace(ScanEngine& engine, const ItemRecord& trace, bool raise_discovery) {
  // Has to come first: a trusted trace gets neither the action nor the event.
  if (EngineTrusts(engine, trace)) return false;
  ApplyAutomaticAction(engine, trace);
  if (raise_discovery) {
    engine.RaiseDiscovery(trace.ObjectKind(), std::string(trace.DataText().value_or("")));
  }
  return true;
}

}  // namespace vellum

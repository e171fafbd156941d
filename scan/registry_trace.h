// One registry trace found by the registry scan or RegistryCheck: the
// detection record of its object kind, the trust check, the automatic
// action and the discovery event.
//
// Kinds (and discovery codes): 3 start-up value, 4 registry key, 5
// class-identifier key, 6 uninstall entry, 8 registry value. R is the root
// text, K the key path, V the value name. Every record has type 0, location
// R and the discovery time (now):
//   values (3, 8): name K "|" V, data text V "|" R "|" K;
//   keys (4, 5, 6): name K, data text R "|" K.
#ifndef VELLUM_SCAN_REGISTRY_TRACE_H_
#define VELLUM_SCAN_REGISTRY_TRACE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "records/item_record.h"

#include "records/object_kinds.h"

namespace vellum {

class ScanEngine;

inline constexpr int32_t kStartupValueTrace = kObjectStartupValue;
inline constexpr int32_t kRegistryKeyTrace = kObjectRegistryKey;
inline constexpr int32_t kClassKeyTrace = kObjectClassKey;
inline constexpr int32_t kUninstallTrace = kObjectUninstallEntry;
inline constexpr int32_t kRegistryValueTrace = kObjectRegistryValue;

// The record of a trace of `kind`; `value_name` only for the value kinds.
ItemRecord MakeTraceRecord(ScanEngine& engine, int32_t kind, std::string_view root_text,
                           std::string_view key_path, std::string_view value_name,
                           const ThreatIdSet& threats);

// Drops a trusted record; otherwise applies the automatic action
// (automatic_action.h: the engine's hooks act on registry detections) and,
// when `raise_discovery`, raises the discovery event with the kind's code
// and the data text. False for a trusted record.
bool RecordTrace(ScanEngine& engine, const ItemRecord& trace, bool raise_discovery);

}  // namespace vellum

#endif  // VELLUM_SCAN_REGISTRY_TRACE_H_

/*
 * Looks a root, key and value up in the definition tables, first as a registry trace and then as a
 * class key, and records a trace for the first match. The answer does not depend on what
 * RecordTrace does with the trace.
 */
#include "scan/registry_check.h"

#include <string>

#include "engine/scan_engine.h"
#include "scan/file_check.h"
#include "scan/registry_trace.h"

namespace vellum {

namespace {

constexpr int32_t kNamed = 0;
constexpr int32_t kNotNamed = 1;

}  // namespace

int32_t CheckRegistry(ScanEngine& engine, const char* root_text, const char* key_path,
                      const char* value_name) {
  if (root_text == nullptr || key_path == nullptr || value_name == nullptr) return kNotNamed;
  const HeldTables held(engine);
  if (ChecksRefused(engine) || held.Replaced()) return kNotNamed;
  const DefinitionTables* tables = held.get();
  if (tables == nullptr) return kNotNamed;
  const std::string root(root_text);
  const std::string key(key_path);
  const std::string value(value_name);

  // Root 80000002, key Software\X and an empty value give "80000002|Software\X|"; the second try
  // adds one more bar. The text keeps the form that matched, which becomes a key trace's data text
  // below.
  std::string text = root + "|" + key + "|" + value;
  const ThreatIdSet* threats = tables->RegistryThreats(text);
  if (threats == nullptr) {
    text.push_back('|');
    threats = tables->RegistryThreats(text);
  }
  if (threats != nullptr) {
    ItemRecord trace = value.empty()
                           ? MakeTraceRecord(engine, kRegistryKeyTrace, root, key, "", *threats)
                           : MakeTraceRecord(engine, kRegistryValueTrace, root, key, value,
                                             *threats);
    // The trace's name is the key path alone; a key's data text is the
    // table text found.
    trace.SetName(std::string_view(key));
    if (value.empty()) trace.SetDataText(std::string_view(text));
    RecordTrace(engine, trace, false);
    return kNamed;
  }

  const std::string prefix = root + "|" + key + "\\";
  for (const ItemRecord& entry : tables->ClsidKeyTable()) {
    if (entry.Name().value_or("") != prefix) continue;
    const ThreatIdSet* class_threats = tables->ClsidThreats(value);
    // Another entry with the same prefix would look up the same value again, so an unknown class
    // identifier ends the search.
    if (class_threats == nullptr) break;
    RecordTrace(engine,
                MakeTraceRecord(engine, kClassKeyTrace, root, key + "\\" + value, "",
                                *class_threats),
                false);
    return kNamed;
  }
  return kNotNamed;
}

}  // namespace vellum

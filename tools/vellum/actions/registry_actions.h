// The quarantine, remove and restore of a registry trace (a key or value
// the registry scan found) through the engine's QuarantineRegistry,
// RemoveRegistry and RestoreRegistry, checked the way file actions are:
//   1. the trace must be in the registry the scan found it in (the
//      detection state and the catalogue record it): a command that would
//      act on another registry (another Wine prefix) is refused;
//   2. a registry scan must find it before the action (it is there, the
//      current definitions name it, its threat is not trusted); a restore
//      finds it absent, or writes over it only with `force`;
//   3. a quarantine's catalogue entry (the registry quarantine file, the
//      trace and its registry) is written before the engine acts;
//   4. after the engine's answer the registry is scanned again: a
//      quarantine or remove whose trace is still there failed, whatever the
//      engine answered; a restore whose trace is not back keeps its entry
//      and its quarantine file (the engine restores from a copy).
// A change the engine refused as a whole, having changed nothing, is told
// with its cause (RegistryRefusalText: 170, the prefix's Wine server holds
// the registry; 13, a registry file that cannot be read; 5, a registry file
// that is a symbolic link).
#ifndef VELLUM_TOOLS_VELLUM_REGISTRY_ACTIONS_H_
#define VELLUM_TOOLS_VELLUM_REGISTRY_ACTIONS_H_

#include <string>
#include <vector>

#include "tools/vellum/actions/remedy_actions.h"
#include "tools/vellum/session/engine_session.h"
#include "tools/vellum/store/detection_store.h"
#include "tools/vellum/store/quarantine_catalogue.h"

namespace vellum::cli {

// The registry quarantine file goes to `destination` (--to) or a fresh
// file of the quarantine folder, as for files.
ActionOutcome QuarantineRegistryDetection(EngineSession& session,
                                          const std::string& data_folder,
                                          DetectionStore& store,
                                          const StoredDetection& stored,
                                          const std::string& destination,
                                          const std::string& quarantine_folder);
ActionOutcome RemoveRegistryDetection(EngineSession& session, DetectionStore& store,
                                      const StoredDetection& stored);

struct RegistryRestoreOutcome {
  bool done = false;
  std::string message;                // the error line, or what was done
  std::vector<std::string> threats;   // the trace's threats, found back
  std::vector<std::string> warnings;  // done, but something was left
};

// Restores catalogue entry `entry` (a registry entry) and, once the trace
// is back, deletes its quarantine file; the caller drops the entry.
// `saved_list` is the last scan's list file, `work_folder` where the copy
// the engine restores from is made.
RegistryRestoreOutcome RestoreRegistryEntry(EngineSession& session,
                                            const std::string& saved_list,
                                            const std::string& work_folder,
                                            const CatalogueEntry& entry, bool force);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_REGISTRY_ACTIONS_H_

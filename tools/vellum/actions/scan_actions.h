// scan --action quarantine|remove: the chosen action on each detection of
// the scan, through the same code as the quarantine and remove subcommands
// (remedy_actions.h, with their checks): files, cookies and registry
// traces. What a scan leaves alone is said in one line each:
//  - process detections: a scan does not stop running programs (a module
//    of a host process would stop the host); `vellum quarantine ID` does;
//  - the registry traces after one that the prefix's Wine server refused
//    (it holds the registry): the rest would be refused alike.
// An action that fails gives its error line, which the caller prints, and
// counts as an error.
#ifndef VELLUM_TOOLS_VELLUM_ACTIONS_SCAN_ACTIONS_H_
#define VELLUM_TOOLS_VELLUM_ACTIONS_SCAN_ACTIONS_H_

#include <string>
#include <vector>

#include "tools/vellum/fields/action.h"
#include "tools/vellum/output/detection_output.h"
#include "tools/vellum/session/engine_session.h"
#include "tools/vellum/store/detection_store.h"

namespace vellum::cli {

struct ScanActions {
  // One per detection: the outcome when `acted`, or, when `left`, why it
  // was left (not done, the one line's reason).
  std::vector<ShownAction> taken;
  std::vector<bool> acted;
  std::vector<bool> left;
  std::vector<std::string> notes;     // the lines of what was left and why
  std::vector<std::string> failures;  // the error line of each action that failed
  int errors = 0;
};

// Applies `action` (a quarantine or a remove) to `detections`, recording
// the done ones in them; `data_folder` and `quarantine_folder` as for
// QuarantineDetection.
ScanActions ApplyScanAction(const std::string& data_folder, EngineSession& session,
                            DetectionStore& store,
                            std::vector<StoredDetection>& detections, Action action,
                            const std::string& quarantine_folder);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_ACTIONS_SCAN_ACTIONS_H_

// The engine's automatic-action hooks wired to the file actions: a scan's
// automatic quarantine or removal of a detection goes to
// QuarantineDetectedFile / RemoveDetectedFile, or for a cookie detection
// (object kind 7) to the cookie forms, for a registry detection (kinds 3,
// 4, 5, 6, 8) to the registry forms (registry_actions.h), with from_scanner true so that they
// act while the scan holds state 2.
#ifndef VELLUM_REMEDY_FILE_ACTION_HOOKS_H_
#define VELLUM_REMEDY_FILE_ACTION_HOOKS_H_

namespace vellum {

class ScanEngine;

// Sets engine.quarantine_file_hook and engine.remove_file_hook. Call it while
// nothing runs (after construction).
void InstallFileActionHooks(ScanEngine& engine);

}  // namespace vellum

#endif  // VELLUM_REMEDY_FILE_ACTION_HOOKS_H_

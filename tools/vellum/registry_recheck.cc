/*
 * Answers whether one registry trace is present by running a whole registry scan and matching its
 * findings; a started scan, failed or not, ends with the engine's detection list reloaded from the
 * saved list or emptied.
 */
#include "tools/vellum/registry_recheck.h"

#include "tools/vellum/host_files.h"
#include "vellum/vellum.h"

namespace vellum::cli {

namespace {

// The engine's automatic action (0 report, 1 quarantine, 2 remove), or -1
// when it cannot be read.
int32_t AutomaticAction() {
  vellum_long action = -1;
  if (GetAutoAction(nullptr, &action, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) !=
      VELLUM_QUERY_OK) {
    return -1;
  }
  return static_cast<int32_t>(action);
}

}  // namespace

TraceCheck CheckRegistryTrace(EngineSession& session, const std::string& saved_list,
                              const RegistryTrace& trace) {
  TraceCheck check;
  const int32_t automatic = AutomaticAction();
  // Both refused values and the unreadable -1 end here, before the detection list is touched.
  if (automatic != 0) {
    check.error = automatic == 1   ? "the engine's automatic action is set to quarantine"
                  : automatic == 2 ? "the engine's automatic action is set to remove"
                                   : "the engine's automatic action cannot be read";
    check.error += ", and the scan that checks the registry would apply it to every trace it "
                   "finds";
    return check;
  }
  // Emptied first, so that an earlier finding of the same trace cannot pass for a present one.
  session.ClearDetections();
  std::string error;
  if (!session.ScanRegistry({}, &error)) {
    check.error = error;
  } else {
    check.ran = true;
    for (const Detection& found : session.Detections()) {
      // All three must match: the same name can exist under another root.
      if (found.kind == trace.kind && found.location == trace.location &&
          found.name == trace.name) {
        check.there = true;
        check.threats = found.threats;
        break;
      }
    }
  }
  if (host::IsRegularFile(saved_list)) {
    session.LoadDetections(saved_list);
  } else {
    session.ClearDetections();
  }
  return check;
}

}  // namespace vellum::cli

/*
 * Applies one action to a scan's detections in list order and gathers the results for the caller
 * to print. The vectors `taken`, `acted` and `left` run parallel to `detections` by index, and an
 * entry is marked in at most one of `acted` and `left`. Ids left alone collect during the loop and
 * become one note per reason after it, while each failure gets its own line.
 */
#include "tools/vellum/actions/scan_actions.h"

#include "tools/vellum/actions/process_actions.h"
#include "tools/vellum/actions/remedy_actions.h"
#include "tools/vellum/store/registry_in_use.h"

namespace vellum::cli {

namespace {

// "process detection #4" or "3 process detections (#4, #5, #6)".
std::string Counted(const std::vector<int32_t>& ids, const std::string& what) {
  std::string list;
  for (const int32_t id : ids) list += (list.empty() ? "#" : ", #") + std::to_string(id);
  if (ids.size() == 1) return what + " detection " + list;
  // An empty list would read "0 ... detections ()", so callers check for that first.
  return std::to_string(ids.size()) + " " + what + " detections (" + list + ")";
}

}  // namespace

ScanActions ApplyScanAction(const std::string& data_folder, EngineSession& session,
                            DetectionStore& store,
                            std::vector<StoredDetection>& detections, Action action,
                            const std::string& quarantine_folder) {
  ScanActions actions;
  actions.taken.resize(detections.size());
  actions.acted.assign(detections.size(), false);
  actions.left.assign(detections.size(), false);
  const bool quarantine = action == Action::kQuarantine;
  const std::string done_word = DoneText(action);
  std::vector<int32_t> processes;
  std::vector<int32_t> held;
  std::string held_reason;
  // Leaving a detection is not an error: `errors` and `failures` stay untouched.
  const auto leave = [&](size_t i, std::vector<int32_t>* ids, const std::string& reason) {
    ids->push_back(detections[i].detection.id);
    actions.left[i] = true;
    actions.taken[i].action = action;
    actions.taken[i].outcome.message = reason;
  };
  const std::string process_reason =
      "a scan does not stop running programs; `vellum " + ActionName(action) +
      " ID` stops one and " + (quarantine ? "quarantines" : "deletes") + " its file";

  for (size_t i = 0; i < detections.size(); ++i) {
    StoredDetection& stored = detections[i];
    const bool registry = IsRegistryKind(stored.detection.kind);
    if (IsProcessDetection(stored.detection)) {
      leave(i, &processes, process_reason);
      continue;
    }
    // Any other kind is skipped silently, marked neither acted nor left.
    if (!stored.detection.IsFile() && !registry) continue;
    // A non-empty `held_reason` doubles as the flag that the registry is held; files later in the
    // list are still acted on.
    if (registry && !held_reason.empty()) {
      leave(i, &held, held_reason);
      continue;
    }
    ActionOutcome& outcome = actions.taken[i].outcome;
    actions.taken[i].action = action;
    outcome = quarantine ? QuarantineDetection(session, data_folder, store, stored, "",
                                               quarantine_folder)
                         : RemoveDetection(session, store, stored);
    actions.acted[i] = true;
    // Only a done action changes the caller's detection.
    if (outcome.done) {
      stored.action = action;
      stored.quarantine_file = outcome.quarantine_file;
      continue;
    }
    ++actions.errors;
    const std::string why =
        outcome.message.empty() ? "the action failed" : outcome.message;
    actions.failures.push_back("#" + std::to_string(stored.detection.id) + " " +
                               ShownPath(stored.detection) + ": not " + done_word + ": " +
                               why);
    // The match is on the exact message text, so both sides must keep the same wording. If #7 is
    // refused this way, it counts as one error, and later traces #8 and #9 share the note "2 more
    // registry detections (#8, #9)".
    if (registry && outcome.message == HeldRegistryText(RegistryInUse())) {
      held_reason =
          "the registry is held, as for #" + std::to_string(stored.detection.id);
    }
  }
  if (!processes.empty()) {
    actions.notes.push_back("not " + done_word + ": " + Counted(processes, "process") +
                            ": " + process_reason);
  }
  if (!held.empty()) {
    actions.notes.push_back("not " + done_word + ": " + Counted(held, "more registry") +
                            ": " + held_reason + " (nothing changed)");
  }
  return actions;
}

}  // namespace vellum::cli

// The actions on one detection that the scan (--action) and the quarantine
// and remove subcommands share. The detection is made current in the engine
// first; a file detection's facts (size, MD5, mode, times) are recorded in
// the quarantine catalogue before the engine moves it. A registry trace
// goes to registry_actions.h, a row of a browser's cookie store to
// cookie_row_remedy.h.
#ifndef VELLUM_TOOLS_VELLUM_REMEDY_ACTIONS_H_
#define VELLUM_TOOLS_VELLUM_REMEDY_ACTIONS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "tools/vellum/fields/action_outcome.h"
#include "tools/vellum/session/engine_session.h"
#include "tools/vellum/store/detection_store.h"
#include "tools/vellum/store/quarantine_catalogue.h"

namespace vellum::cli {

// Quarantines the detection into `destination` (empty: a fresh file of the
// data folder's quarantine folder, or of `quarantine_folder` when given),
// records it in the catalogue and in the detection store.
ActionOutcome QuarantineDetection(EngineSession& session, const std::string& data_folder,
                                  DetectionStore& store, const StoredDetection& detection,
                                  const std::string& destination,
                                  const std::string& quarantine_folder);
// Deletes the detected file, cookie or registry trace and records it in the
// detection store. A row of a browser's cookie store is deleted from its
// store by the engine (RemoveCookie); while the browser runs the one line is
// "close BROWSER first: profile PROFILE" and nothing changes.
ActionOutcome RemoveDetection(EngineSession& session, DetectionStore& store,
                              const StoredDetection& detection);

// Readies the quarantine of `detection` (`what` names it in messages):
// reads `*catalogue`, chooses the quarantine file (the new file
// `destination`, --to, in an existing folder, or a fresh name in
// `quarantine_folder`, empty: the catalogue's folder, made when missing),
// makes the detection current in the engine and fills the entry's
// quarantine file, threats, definitions version, time and detection. false
// with `*message`, which ends "WHAT left in place".
bool PrepareQuarantine(EngineSession& session, QuarantineCatalogue* catalogue,
                       const Detection& detection, const std::string& destination,
                       const std::string& quarantine_folder, const std::string& what,
                       CatalogueEntry* entry, std::string* message);

// What the command or the engine did to the detection before, for a
// message about an item that is no longer there: " (removed earlier)", ...
std::string EarlierAction(const StoredDetection& stored);

// "code 5: access denied, or a symbolic link on the way": a remediation
// result of the engine (VELLUM_ACTION_* or a system error code) for a
// message.
std::string ActionCodeText(int32_t code);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_REMEDY_ACTIONS_H_

// The actions on a row of a browser's cookie store: remove, quarantine and
// the restore of a cookie entry of the quarantine catalogue. Before the
// engine acts, the command checks the store (there, a regular file, no
// symbolic link at or above it) and, by a cookie scan, that the row is
// still a detection (its threat not trusted since, the definitions still
// naming it). While the store's browser runs the one line is "close
// BROWSER first: profile PROFILE", and nothing changes.
//
// A cookie entry is restored only into the store the catalogue recorded,
// which the engine checks against the store its quarantine file names.
// With `force`, a row of the store with the same key as a quarantined one
// is handled on the command's side: the store's rows of that host and name
// are removed first (as `vellum remove` removes them, which needs them to
// be a detection now), then the quarantined rows go back; when the second
// step fails the quarantine entry stays and the rows removed are gone.
#ifndef VELLUM_TOOLS_VELLUM_COOKIE_ROW_REMEDY_H_
#define VELLUM_TOOLS_VELLUM_COOKIE_ROW_REMEDY_H_

#include <string>
#include <vector>

#include "tools/vellum/actions/remedy_actions.h"
#include "tools/vellum/session/engine_session.h"
#include "tools/vellum/store/detection_store.h"
#include "tools/vellum/store/quarantine_catalogue.h"

namespace vellum::cli {

// RemoveCookie of the row: the engine deletes the store's rows of its host
// and name, or refuses and the store is left as it was.
ActionOutcome RemoveCookieRowDetection(EngineSession& session, DetectionStore& store,
                                       const StoredDetection& stored);

// QuarantineCookie of the row into `destination` or a fresh file (as
// QuarantineDetection), recorded as a cookie entry of the catalogue.
ActionOutcome QuarantineCookieRowDetection(EngineSession& session,
                                           const std::string& data_folder,
                                           DetectionStore& store,
                                           const StoredDetection& stored,
                                           const std::string& destination,
                                           const std::string& quarantine_folder);

struct CookieRestoreOutcome {
  bool done = false;
  std::string message;   // what was done, or the one line of why not
  bool checked = false;  // a cookie scan looked for the row afterwards
  bool threat = false;   // and found it a threat
  std::vector<std::string> threats;
  std::vector<std::string> warnings;
};

// RestoreCookie of the cookie entry `entry` into its store. On success the
// caller drops the entry (the engine has deleted its quarantine file).
CookieRestoreOutcome RestoreCookieEntry(EngineSession& session,
                                        const std::string& saved_list,
                                        const CatalogueEntry& entry, bool force);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_COOKIE_ROW_REMEDY_H_

// Whether a registry trace is in the registry now, read again through the
// engine: a registry scan whose findings are looked through for the trace
// (its kind, root text and name as the engine names them). The command
// checks each registry action this way before it acts (the trace must be
// there and still be a threat that is not trusted) and after (a trace still
// there is an action that failed; a restored one must be back). A restored
// cookie, and a row of a browser's cookie store before an action, are
// judged the same way by a cookie scan.
//
// Each scan fills the engine's detection list: the saved list of the last
// scan is read back into the engine afterwards, so that the ids of
// `vellum list` still select the same detections.
#ifndef VELLUM_TOOLS_VELLUM_REGISTRY_RECHECK_H_
#define VELLUM_TOOLS_VELLUM_REGISTRY_RECHECK_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/vellum/session/engine_session.h"

namespace vellum::cli {

struct RegistryTrace {
  int32_t kind = 0;       // VELLUM_FOUND_*
  std::string location;   // the root text
  std::string name;       // the key path, or key path "|" value name
};

struct TraceCheck {
  bool ran = false;    // false: the check could not run (`error` says why)
  bool there = false;  // the scan found the trace
  std::vector<std::string> threats;  // its threat names, when there
  std::string error;
};

// Scans the registry and looks for `trace`; then reads `saved_list` (the
// last scan's list file; none when it does not exist) back into the engine.
// Refuses to run (ran false) while the engine's automatic action is not
// "report": the scan would quarantine or remove what it finds.
TraceCheck CheckRegistryTrace(EngineSession& session, const std::string& saved_list,
                              const RegistryTrace& trace);

// Scans the cookie folders and looks for a cookie detection of the file
// `path` (absolute); then reads `saved_list` back as above. The same
// refusal under an automatic action.
TraceCheck CheckCookie(EngineSession& session, const std::string& saved_list,
                       const std::string& path);

// A row of a browser's cookie store, as the cookie scan names it.
struct CookieRowKey {
  std::string store;  // the store's file, absolute
  std::string host;
  std::string name;
};

// Scans the cookies and looks for a detection of the row `row` (its store,
// host and name); `on_found`, when given, is called with the detection the
// scan found while the scan's list is still in the engine (so selecting
// it selects that row). Then reads `saved_list` back as above, with the
// same refusal under an automatic action.
TraceCheck CheckCookieRow(EngineSession& session, const std::string& saved_list,
                          const CookieRowKey& row,
                          const std::function<void(const Detection&)>& on_found = {});

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_REGISTRY_RECHECK_H_

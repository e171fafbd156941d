/*
 * Tells whether a fresh engine scan still finds a registry trace, a cookie file or one row of a
 * cookie store. The three entry points differ in the scan they run and the test they put to each
 * finding; ScanAndLook does the rest for them. The engine's detection list is shared state: it is
 * emptied, filled by the scan, searched, then replaced by the saved list. Ids from the scan made
 * here therefore hold only until that reload.
 */
#include "tools/vellum/actions/registry_recheck.h"

#include <functional>

#include "tools/vellum/host/host_files.h"
#include "vellum/vellum.h"

namespace vellum::cli {

namespace {

// Runs `scan` on an emptied detection list and looks through its findings
// with `matches`; then the saved list is back in the engine. `checked` and
// `item` name what the scan reads ("the registry", "trace") in a refusal.
TraceCheck ScanAndLook(EngineSession& session, const std::string& saved_list,
                       const std::string& checked, const std::string& item,
                       const std::function<bool(std::string*)>& scan,
                       const std::function<bool(const Detection&)>& matches,
                       const std::function<void(const Detection&)>& on_found = {}) {
  TraceCheck check;
  // Zero lets the scan go on; a value other than 0, 1 or 2 is refused as unreadable. The refusal
  // comes before ClearDetections, so the engine's list stays as it was.
  const int32_t automatic = EngineSession::AutomaticAction();
  if (automatic != 0) {
    check.error = automatic == 1   ? "the engine's automatic action is set to quarantine"
                  : automatic == 2 ? "the engine's automatic action is set to remove"
                                   : "the engine's automatic action cannot be read";
    check.error += ", and the scan that checks " + checked + " would apply it to every " + item +
                   " it finds";
    return check;
  }
  session.ClearDetections();
  std::string error;
  // A failed scan leaves `ran` false, which keeps "could not look" apart from "looked and found
  // nothing" (`ran` true, `there` false). Either way the list is restored below.
  if (!scan(&error)) {
    check.error = error;
  } else {
    check.ran = true;
    for (const Detection& found : session.Detections()) {
      if (matches(found)) {
        check.there = true;
        check.threats = found.threats;
        // Must run before the reload below, which replaces the list `found` was read from. The
        // first match decides; later ones are not looked at.
        if (on_found) on_found(found);
        break;
      }
    }
  }
  if (host::IsRegularFile(saved_list)) {
    session.LoadDetections(saved_list);
  } else {
    // With no saved list, the findings of this check must not stay behind as if they were the last
    // scan's.
    session.ClearDetections();
  }
  return check;
}

}  // namespace

TraceCheck CheckRegistryTrace(EngineSession& session, const std::string& saved_list,
                              const RegistryTrace& trace) {
  return ScanAndLook(
      session, saved_list, "the registry", "trace",
      [&](std::string* error) { return session.ScanRegistry({}, error); },
      [&](const Detection& found) {
        return found.kind == trace.kind && found.location == trace.location &&
               found.name == trace.name;
      });
}

TraceCheck CheckCookie(EngineSession& session, const std::string& saved_list,
                       const std::string& path) {
  return ScanAndLook(
      session, saved_list, "the cookies", "cookie",
      [&](std::string* error) { return session.ScanCookies({}, error); },
      [&](const Detection& found) {
        // The found path is made absolute but `path` is compared as given, so a relative `path`
        // would not match.
        return found.kind == VELLUM_FOUND_COOKIE && host::AbsolutePath(found.Path()) == path;
      });
}

TraceCheck CheckCookieRow(EngineSession& session, const std::string& saved_list,
                          const CookieRowKey& row,
                          const std::function<void(const Detection&)>& on_found) {
  return ScanAndLook(
      session, saved_list, "the cookies", "cookie",
      [&](std::string* error) { return session.ScanCookies({}, error); },
      [&](const Detection& found) {
        // `cookie_row` is tested before it is read: a finding without a row is passed over.
        return found.kind == VELLUM_FOUND_COOKIE && found.cookie_row &&
               host::AbsolutePath(found.Path()) == row.store && found.cookie_row->host == row.host &&
               found.cookie_row->name == row.name;
      },
      on_found);
}

}  // namespace vellum::cli

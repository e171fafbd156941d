// How the command shows a detection: one text line for people and one JSON
// object (a line of JSON Lines) for programs. The scan, `vellum list` and the
// quarantine and remove commands all show detections through these, so the
// two forms stay the same everywhere.
//
// The JSON object (documented in docs/vellum_output.schema.json):
//   {"schema":1, "type":"detection", "id":1, "kind":"file-rule",
//    "kind_code":1, "path":"/home/me/SAMPLES/X.EXE", "name":"X.EXE",
//    "location":"/home/me/SAMPLES/", "threats":["Vellum.Sample.Adware"],
//    "feeds":["lab-2026"]               (only for a threat of an imported feed)
//    "discovered":"2026-01-21T10:00:00Z", "discovered_time":1768989600,
//    "auto_status":"none", "action":null,
//    "quarantine_file":"..."            (only when the action is "quarantined")
//    "outcome":{"action":"quarantine", "done":true, "message":"...",
//               "quarantine_file":"..."}   (only for an action just taken)}
#ifndef VELLUM_TOOLS_VELLUM_OUTPUT_DETECTION_OUTPUT_H_
#define VELLUM_TOOLS_VELLUM_OUTPUT_DETECTION_OUTPUT_H_

#include <cstdint>
#include <string>

#include "tools/vellum/fields/action.h"
#include "tools/vellum/fields/action_outcome.h"
#include "tools/vellum/fields/detection_kind.h"
#include "tools/vellum/output/json_lines.h"
#include "tools/vellum/store/detection_store.h"

namespace vellum::cli {

// The path a detection shows: location + name for a file or cookie; for a
// registry trace the key as people write it, "HKEY_CURRENT_USER\Software\X",
// then for a value " (value NAME)" (" (value (Default))" for the unnamed
// one); a root the command has no name for shows as its text ("80000004").
std::string ShownPath(const Detection& detection);
// The automatic status's word: "none", "quarantined", "removed" ("unknown"
// otherwise).
std::string AutoStatusName(int32_t status);
// Seconds since 1970 as local time "2026-01-21 10:00:00", and as UTC
// "2026-01-21T10:00:00Z"; "" when the system cannot convert it.
std::string LocalTimeText(int64_t seconds);
std::string UtcTimeText(int64_t seconds);
// `text` for one line of a terminal: control characters become '?'.
std::string PrintableText(const std::string& text);

// An action just taken on a detection: `action` is a quarantine or a
// remove, `outcome` what the remedy returned.
struct ShownAction {
  Action action = Action::kReport;
  ActionOutcome outcome;
};

// The JSON object of a detection (see above); `taken`, when not null, adds
// the "outcome" field.
JsonObject DetectionObject(const StoredDetection& stored,
                           const ShownAction* taken = nullptr);

// One text line (no newline) of a detection:
//   #1 file-rule /home/me/SAMPLES/X.EXE [Vellum.Sample.Adware]
// then, for a threat of an imported feed, "  feed NAME[, NAME]"; followed, when
// `with_time`, by "  found 2026-01-21 10:00:00"; then the automatic status when there is
// one ("  quarantined automatically"), the recorded action ("  quarantined to FILE", "
// removed", "  restored"), and for an action just taken "  -> quarantined to FILE" or "
// -> not removed: WHY".
std::string DetectionLine(const StoredDetection& stored, bool with_time,
                          const ShownAction* taken = nullptr);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_OUTPUT_DETECTION_OUTPUT_H_

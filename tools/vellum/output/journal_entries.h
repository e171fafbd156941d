// The scan's journal entries: one per detection and one for the summary,
// each with SYSLOG_IDENTIFIER=vellum, a MESSAGE_ID fixed for its kind, a
// PRIORITY, a readable MESSAGE (the line the scan prints) and VELLUM_*
// fields that a log pipeline matches without parsing the message
// (docs/vellum_command.md lists them). Also the rule that says when a scan
// writes to the journal at all.
#ifndef VELLUM_TOOLS_VELLUM_OUTPUT_JOURNAL_ENTRIES_H_
#define VELLUM_TOOLS_VELLUM_OUTPUT_JOURNAL_ENTRIES_H_

#include <cstdint>
#include <string>

#include "tools/vellum/output/journal_sink.h"
#include "tools/vellum/session/engine_session.h"

namespace vellum::cli {

// The MESSAGE_ID of a detection and of a scan summary.
inline constexpr const char* kDetectionMessageId = "f33d6502efa64599bef97c7f2755f825";
inline constexpr const char* kSummaryMessageId = "b0b8ca336022428da538229927fa21b2";

// True when the scan writes to the journal: not with --no-journal
// (`refused`); with --journal (`asked`); otherwise when systemd started the
// command, which it tells by $JOURNAL_STREAM (its output goes to the
// journal) or $INVOCATION_ID (it runs in a unit), either set and not empty
// (on Linux only: on Windows only --journal, which then fails).
bool JournalWanted(bool asked, bool refused);

// A detection: `path` as the scan shows it, `line` its text line (the
// MESSAGE). PRIORITY 4 (warning); VELLUM_PATH, VELLUM_KIND, VELLUM_THREATS
// (the names joined by ", ", left out when there are none),
// VELLUM_DETECTION_ID (left out for id 0), VELLUM_DIGEST (the MD5 digest
// text `digest`, left out when empty), VELLUM_DEFINITIONS_VERSION (left out
// when empty).
JournalEntry DetectionEntry(const Detection& detection, const std::string& path,
                            const std::string& line, const std::string& digest,
                            const std::string& definitions_version);

// What a scan's summary entry tells.
struct ScanTotals {
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t detections = 0;
  int64_t unread = 0;
  int errors = 0;
  bool interrupted = false;
  int exit_code = 0;
  std::string action;
};

// The summary: `line` its text line (the MESSAGE); PRIORITY 6 (info) for
// exit code 0, 4 (warning) for 1, 3 (err) otherwise; VELLUM_FILES,
// VELLUM_BYTES, VELLUM_DETECTIONS, VELLUM_UNREAD, VELLUM_ERRORS,
// VELLUM_INTERRUPTED (0 or 1), VELLUM_ACTION, VELLUM_EXIT_CODE,
// VELLUM_DEFINITIONS_VERSION (left out when empty).
JournalEntry SummaryEntry(const ScanTotals& totals, const std::string& line,
                          const std::string& definitions_version);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_OUTPUT_JOURNAL_ENTRIES_H_

/*
 * Turns a detection or a finished scan into the list of named fields that a journal sink takes,
 * and decides whether a scan writes to the journal. Both builders start from EntryOf, append their
 * own VELLUM_ fields and end with AddVersion, so the common fields come first and the definitions
 * version last. The functions keep no state and send nothing themselves; the finished entry is
 * returned by value.
 */
#include "tools/vellum/output/journal_entries.h"

#include <cstdlib>

#include "tools/vellum/output/detection_output.h"

namespace vellum::cli {

namespace {

// The fields every entry opens with.
JournalEntry EntryOf(const char* message_id, int priority, const std::string& line) {
  // Control characters are replaced in MESSAGE alone. The VELLUM_ fields added later carry their
  // values as given, so a path with a newline keeps it there.
  return {{"MESSAGE", PrintableText(line)},
          {"MESSAGE_ID", message_id},
          {"PRIORITY", std::to_string(priority)},
          {"SYSLOG_IDENTIFIER", "vellum"}};
}

void AddVersion(JournalEntry* entry, const std::string& definitions_version) {
  if (!definitions_version.empty()) {
    entry->emplace_back("VELLUM_DEFINITIONS_VERSION", definitions_version);
  }
}

}  // namespace

bool JournalWanted(bool asked, bool refused) {
  // The refusal is tested first, so it wins even when `asked` is true or systemd's variables are
  // set.
  if (refused) return false;
#if defined(_WIN32)
  // Wine hands a Windows program the Linux environment: systemd's variables
  // there name no journal this command can reach.
  return asked;
#else
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as unset.
    return value != nullptr && *value != '\0';
  };
  return asked || set("JOURNAL_STREAM") || set("INVOCATION_ID");
#endif
}

JournalEntry DetectionEntry(const Detection& detection, const std::string& path,
                            const std::string& line, const std::string& digest,
                            const std::string& definitions_version) {
  JournalEntry entry = EntryOf(kDetectionMessageId, 4, line);
  entry.emplace_back("VELLUM_PATH", path);
  entry.emplace_back("VELLUM_KIND", KindName(detection.kind));
  if (!detection.threats.empty()) {
    std::string threats;
    for (const std::string& threat : detection.threats) {
      // The text is still empty at the first name, so no separator leads the list: A and B give
      // "A, B".
      if (!threats.empty()) threats += ", ";
      threats += threat;
    }
    entry.emplace_back("VELLUM_THREATS", threats);
  }
  if (detection.id != 0)
    entry.emplace_back("VELLUM_DETECTION_ID", std::to_string(detection.id));
  if (!digest.empty()) entry.emplace_back("VELLUM_DIGEST", digest);
  AddVersion(&entry, definitions_version);
  return entry;
}

JournalEntry SummaryEntry(const ScanTotals& totals, const std::string& line,
                          const std::string& definitions_version) {
  // Syslog levels run downward, a smaller number being more severe, so an exit code of 2 gives 3
  // and ranks above a detection's 4.
  const int priority = totals.exit_code == 0 ? 6 : totals.exit_code == 1 ? 4 : 3;
  JournalEntry entry = EntryOf(kSummaryMessageId, priority, line);
  entry.emplace_back("VELLUM_FILES", std::to_string(totals.files));
  entry.emplace_back("VELLUM_BYTES", std::to_string(totals.bytes));
  entry.emplace_back("VELLUM_DETECTIONS", std::to_string(totals.detections));
  entry.emplace_back("VELLUM_UNREAD", std::to_string(totals.unread));
  entry.emplace_back("VELLUM_ERRORS", std::to_string(totals.errors));
  entry.emplace_back("VELLUM_INTERRUPTED", totals.interrupted ? "1" : "0");
  entry.emplace_back("VELLUM_ACTION", totals.action);
  entry.emplace_back("VELLUM_EXIT_CODE", std::to_string(totals.exit_code));
  AddVersion(&entry, definitions_version);
  return entry;
}

}  // namespace vellum::cli

// Where the scan's journal entries go (journal_entries.h builds them): an
// entry is a list of fields NAME=value, sent as one message. The system
// journal is reached through libsystemd's sd_journal_sendv on Linux; the
// Windows command has no journal and its sink refuses every entry. With
// VELLUM_JOURNAL_RECORD=FILE in the environment the sink is a recorder
// instead, which appends each entry to FILE as one JSON object of its fields
// (the field order kept), so a test reads back what would have been sent.
// The system sink fails when no journal listens (no socket at
// /run/systemd/journal/socket) or the send fails. Send returns false with
// the reason in words; the caller decides what a
// failure means (for the scan: one line on standard error, nothing more).
#ifndef VELLUM_TOOLS_VELLUM_JOURNAL_SINK_H_
#define VELLUM_TOOLS_VELLUM_JOURNAL_SINK_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vellum::cli {

// One field: its name (upper case letters, digits, '_') and its value,
// which may hold any bytes, newlines included.
using JournalField = std::pair<std::string, std::string>;
using JournalEntry = std::vector<JournalField>;

class JournalSink {
 public:
  virtual ~JournalSink() = default;
  virtual bool Send(const JournalEntry& entry, std::string* error) = 0;
};

// The system's journal (on Windows: a sink that refuses every entry).
std::unique_ptr<JournalSink> SystemJournal();
// The recorder: appends each entry to `file` as a JSON line.
std::unique_ptr<JournalSink> RecordingJournal(const std::string& file);
// The recorder when VELLUM_JOURNAL_RECORD names a file, else the system's.
std::unique_ptr<JournalSink> OpenJournal();

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_JOURNAL_SINK_H_

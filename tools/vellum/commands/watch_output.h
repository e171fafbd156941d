// WatchOutput: how `vellum watch` tells what it did, as `vellum scan` tells
// its detections: a text line on standard output (or a JSON Lines object
// with --json), and a journal entry (journal_entries.h) when the journal is
// wanted. A denial is the line
//   denied /srv/bin/tool: file-digest 0E38D44B... (exec by process 123)
// with JSON {"type":"denied","path":...,"kind":"file-digest","digest":...,
// "pid":123,"cached":false}, and a journal entry with the detection's
// fields and VELLUM_ACTION=denied, VELLUM_PID. A written file's detection
// is the scan's detection line and object. Safe from both of the watcher's
// threads.
#ifndef VELLUM_TOOLS_VELLUM_WATCH_OUTPUT_H_
#define VELLUM_TOOLS_VELLUM_WATCH_OUTPUT_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/vellum/commands/command_context.h"
#include "tools/vellum/commands/watch_loop.h"
#include "tools/vellum/output/detection_output.h"
#include "tools/vellum/output/journal_sink.h"

namespace vellum::cli {

class WatchOutput : public WatchReport {
 public:
  // `journal` null: no journal entries.
  WatchOutput(const CommandContext& context, std::unique_ptr<JournalSink> journal);

  void Denied(const WatchEvent& event, const Verdict& verdict, bool cached) override;
  void Unjudged(const WatchEvent& event, const std::string& why, bool allowed) override;
  void Reloaded(bool done, const std::string& version, const std::string& error) override;
  // A written file's detection, with the action taken on it (or null).
  void Written(const StoredDetection& detection, const ShownAction* taken,
               const std::string& note);
  // A line of what the watcher is doing (standard error, unless quiet).
  void Notice(const std::string& line);

  void SetDefinitionsVersion(const std::string& version);

 private:
  void Journal(JournalEntry entry);

  const CommandContext& context_;
  std::unique_ptr<JournalSink> journal_;
  std::mutex mutex_;
  std::string version_;
  bool journal_failed_ = false;
};

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_WATCH_OUTPUT_H_

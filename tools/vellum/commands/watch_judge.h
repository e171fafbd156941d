// EngineJudge: the watcher's judgements through the command's engine
// session (Linux). A program is judged by its bytes, read through the
// event's descriptor (pread, never reopened by its path) into FileCheckMem:
// the digest records of the definitions (MD5, and the file digest records
// at their sizes) judge it whatever its name; a file larger than
// `largest_program` is not judged (allowed). A written file is scanned as
// `vellum scan` scans one (FileCheck of its path: digests and name rules),
// its detection saved as the last scan's and acted on with the scan's own
// code (scan_actions.h), then shown through WatchOutput. Every engine call
// runs on the watcher's judging thread. The data folder's lock
// (folder_lock.h) is taken only while the folder is read or written: by
// HoldDefinitions for a reload (waiting while an update or a feeds change
// holds it), and by ScanWritten around the saving of a detection and its
// action.
#ifndef VELLUM_TOOLS_VELLUM_WATCH_JUDGE_H_
#define VELLUM_TOOLS_VELLUM_WATCH_JUDGE_H_

#include <cstdint>
#include <string>

#include "tools/vellum/fields/action.h"
#include "tools/vellum/commands/command_context.h"
#include "tools/vellum/session/engine_session.h"
#include "tools/vellum/commands/watch_loop.h"
#include "tools/vellum/commands/watch_output.h"

namespace vellum::cli {

struct WrittenFileAction {
  Action action = Action::kReport;  // report, quarantine, remove
  std::string quarantine_folder;
};

class EngineJudge : public WatchJudge {
 public:
  EngineJudge(const CommandContext& context, EngineSession& session, WatchOutput& output,
              WrittenFileAction action, uint64_t largest_program);

  Verdict JudgeProgram(const WatchEvent& event) override;
  void ScanWritten(const WatchEvent& event) override;
  std::unique_ptr<DefinitionsHold> HoldDefinitions(std::string* error) override;
  bool Reload(std::string* error) override;
  std::string Version() override;

 private:
  const CommandContext& context_;
  EngineSession& session_;
  WatchOutput& output_;
  const WrittenFileAction action_;
  const uint64_t largest_program_;
};

// Reads the whole file open as `descriptor`, `size` bytes long, from its
// start without moving its offset; false with `*error` when it cannot be
// read or is not that long.
bool ReadThroughDescriptor(int descriptor, uint64_t size, std::string* bytes, std::string* error);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_WATCH_JUDGE_H_

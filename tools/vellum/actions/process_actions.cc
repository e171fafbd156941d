#include "tools/vellum/actions/process_actions.h"

#include "vellum/vellum.h"

namespace vellum::cli {

namespace {

std::string ProcessText(const Detection& detection) {
  return "process " +
         (detection.process ? std::to_string(*detection.process) : std::string("(unknown)"));
}

}  // namespace

bool IsProcessDetection(const Detection& detection) {
  return detection.kind == VELLUM_FOUND_PROCESS;
}

int32_t QuarantineProcess(const std::string& target) {
  return EngineSession::QuarantineMemory(target);
}

int32_t RemoveProcess() {
  // The engine answers the system's result of the deletion once the process
  // has ended: 1 deleted, 0 not (the caller finds the file still there).
  const auto code = EngineSession::RemoveMemory();
  return code == 0 || code == 1 ? VELLUM_ACTION_OK : code;
}

std::string StoppedText(const Detection& detection) {
  return "stopped " + ProcessText(detection) + " (" + detection.Path() + ")";
}

std::optional<std::string> NotStoppedText(const Detection& detection, int32_t code) {
  if (code == 5) {
    return ProcessText(detection) + " no longer runs " + detection.Path() + ": nothing stopped";
  }
  if (code == 6) return ProcessText(detection) + " did not end: its file is left in place";
  return std::nullopt;
}

std::string RestoredProgramNote() { return "; the program is not started again"; }

}  // namespace vellum::cli

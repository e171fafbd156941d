// What the quarantine and remove actions say about a process detection: the
// engine stops the process (only while it still runs the detected file) and
// then quarantines or deletes its program file, which the command checks
// first as it checks any detected file (the identity the scan recorded).
#ifndef VELLUM_TOOLS_VELLUM_PROCESS_ACTIONS_H_
#define VELLUM_TOOLS_VELLUM_PROCESS_ACTIONS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "tools/vellum/session/engine_session.h"

namespace vellum::cli {

bool IsProcessDetection(const Detection& detection);

// QuarantineMemory or RemoveMemory on the current detection (the caller
// selects it): the engine's result code, for RemoveMemory VELLUM_ACTION_OK
// once the process ended (whether or not the file could be deleted).
int32_t QuarantineProcess(const std::string& target);
int32_t RemoveProcess();

// "stopped process 1234 (PATH)".
std::string StoppedText(const Detection& detection);
// Why the engine stopped nothing and left the file, for its codes 5 (the
// process no longer runs the file) and 6 (it did not end); none for the
// other codes.
std::optional<std::string> NotStoppedText(const Detection& detection, int32_t code);
// What a restore of a quarantined program file adds: it is not started.
std::string RestoredProgramNote();

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_PROCESS_ACTIONS_H_

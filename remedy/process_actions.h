// RemoveMemory and QuarantineMemory: the process of the current detection
// is stopped (process_stop.h: only if it still runs the detection's file),
// and once it has ended its program file (location + name) is deleted or
// moved into quarantine. The detection stays in the list, unchanged.
// RestoreMemory is RestoreQuarantinedFile (file_actions.h).
#ifndef VELLUM_REMEDY_PROCESS_ACTIONS_H_
#define VELLUM_REMEDY_PROCESS_ACTIONS_H_

#include <cstdint>

namespace vellum {

class ScanEngine;

// 4 not ready; 2 no current detection, or its name, location or data text
// missing; 5 the process cannot be opened, its data text names none, or it
// no longer runs the detection's file (nothing stopped, nothing deleted);
// 6 it still runs after the wait (the file stays); otherwise 1 when the
// file was deleted (link-safe) and 0 when not.
int32_t RemoveCurrentProcess(ScanEngine& engine);
// As RemoveCurrentProcess, with 3 for a null destination before any other
// test but readiness; once the process ended, MoveIntoQuarantine's code.
int32_t QuarantineCurrentProcess(ScanEngine& engine, const char* destination);

}  // namespace vellum

#endif  // VELLUM_REMEDY_PROCESS_ACTIONS_H_

// The launch sequence that the four scans share, and the end of a scan.
//
// A launch: the state must be 3; the busy flag is taken and the state checked
// again under it (of two launches racing for an idle engine only one
// starts); the scan's arguments are stored; state 2 is set, the pause flag
// cleared and the scan-running flag set; the worker is started at the chosen priority; the busy flag
// is released. The worker ends with EndScan.
#ifndef VELLUM_SCAN_SCAN_LAUNCHER_H_
#define VELLUM_SCAN_SCAN_LAUNCHER_H_

#include <cstdint>
#include <functional>

namespace vellum {

class ScanEngine;

// The launchers' results (vellum.h: VELLUM_SCAN_*).
inline constexpr int32_t kScanStarted = 0;
inline constexpr int32_t kScanNoEngine = 3;  // also a null folder
inline constexpr int32_t kScanNotReady = 4;
inline constexpr int32_t kScanNoThread = 5;

// Starts `work` as the engine's scan worker. `store_arguments` runs under the
// busy flag once the state has been found 3 there, before the state changes.
// kScanStarted; kScanNotReady when the state is not 3 (nothing changes);
// kScanNoThread when the worker thread cannot be started: the state is 3
// again, the scan-running flag clear, the busy flag released.
int32_t LaunchScan(ScanEngine& engine,
                   const std::function<void()>& store_arguments,
                   std::function<void()> work);

// The end of a scan, on its worker: the digest cache is written when it
// changed; after a cancel the cancel flag is
// cleared; then the scan-running flag and the pause flag are cleared, the
// status event raised with 2 (while the state is still 2), and only then the
// state set to 3.
void EndScan(ScanEngine& engine, bool cancelled);

}  // namespace vellum

#endif  // VELLUM_SCAN_SCAN_LAUNCHER_H_

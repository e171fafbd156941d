#include "scan/scan_launcher.h"

#include <utility>

#include "engine/scan_engine.h"

namespace vellum {

int32_t LaunchScan(ScanEngine& engine,
                   const std::function<void()>& store_arguments,
                   std::function<void()> work) {
  if (engine.State() != kStateReady) return kScanNotReady;
  engine.TakeBusyFlag();
  // Checked again under the busy flag: two launches may both have seen
  // state 3 above; the second to get here sees 2 and changes nothing.
  if (engine.State() != kStateReady) {
    engine.ReleaseBusyFlag();
    return kScanNotReady;
  }
  if (store_arguments) store_arguments();
  engine.SetState(kStateBusy);
  // A pause left by a host racing the end of the scan before is dropped
  // before Pause can see this scan running.
  engine.ClearPause();
  engine.SetScanRunning(true);
  if (engine.StartWorker(std::move(work)) != platform::kOk) {
    // Without this the engine would stay busy for ever.
    engine.SetScanRunning(false);
    engine.SetState(kStateReady);
    engine.ReleaseBusyFlag();
    return kScanNoThread;
  }
  engine.ReleaseBusyFlag();
  return kScanStarted;
}

void EndScan(ScanEngine& engine, bool cancelled) {
  // Before the end is announced: a host that reads the data folder once
  // the scan has ended finds what the scan learned.
  engine.SaveDigestCache();
  if (cancelled) engine.ClearCancel();
  engine.SetScanRunning(false);
  // The pause was this scan's: the next one starts unpaused, and between
  // scans nothing is left that Resume could not clear.
  engine.ClearPause();
  engine.RaiseStatus(kStatusEnded);
  engine.SetState(kStateReady);
}

}  // namespace vellum

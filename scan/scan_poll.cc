/*
 * Holds a scan worker while paused and tells it when to stop.
 */
#include "scan/scan_poll.h"

#include "engine/scan_engine.h"

namespace vellum {

bool PollPauseAndCancel(ScanEngine& engine) {
  while (engine.PauseRequested()) {
    if (engine.CancelRequested()) return false;
    engine.Platform().Sleep(kPausePollMilliseconds);
  }
  // Catches a cancel that came without a pause, or just as one ended.
  return !engine.CancelRequested();
}

void SleepItemDelay(ScanEngine& engine) {
  const int32_t delay = engine.ItemDelay();
  if (delay > 0) engine.Platform().Sleep(static_cast<uint32_t>(delay));
}

}  // namespace vellum

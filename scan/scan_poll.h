// The pause and cancel poll that the scan workers make before each item,
// and the item delay they sleep after one.
#ifndef VELLUM_SCAN_SCAN_POLL_H_
#define VELLUM_SCAN_SCAN_POLL_H_

#include <cstdint>

namespace vellum {

class ScanEngine;

// How long a paused worker sleeps between two looks at the flags.
inline constexpr uint32_t kPausePollMilliseconds = 55;

// While the pause flag is set: ends by cancel when the cancel flag is set,
// otherwise sleeps 55 ms (Platform::Sleep) and looks again. Then ends by
// cancel when the cancel flag is set. True: go on with the next item; false:
// the scan ends by cancel (the caller ends it, see EndScan).
bool PollPauseAndCancel(ScanEngine& engine);

// Sleeps the item delay chosen at CreateScanEngine; nothing when it is 0 or
// less.
void SleepItemDelay(ScanEngine& engine);

}  // namespace vellum

#endif  // VELLUM_SCAN_SCAN_POLL_H_

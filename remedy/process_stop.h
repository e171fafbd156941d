// Stopping the process a detection names, and only that one. Between a scan
// and a stop the process may have ended and its number been given to
// another program: the process is held from the check to the stop, and it
// is stopped only when it still has the detection's file (the same path
// and the same file) as its executable or one of its modules.
#ifndef VELLUM_REMEDY_PROCESS_STOP_H_
#define VELLUM_REMEDY_PROCESS_STOP_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vellum {

// The polls of the wait for the end of a stopped process, and their sleep.
inline constexpr int kStopPolls = 36;
inline constexpr uint32_t kStopPollMilliseconds = 55;

// The results of StopProcessOf (remedy_codes.h: the process actions).
inline constexpr int32_t kStopDone = 0;
inline constexpr int32_t kStopNotOpened = 5;
inline constexpr int32_t kStopStillRunning = 6;

// The process number of a detection's data text, read as a C long integer
// (leading blanks, an optional sign, digits; reading stops at the first
// other character); none when it names no process (no number, 0, negative,
// beyond 32 bits).
std::optional<uint32_t> ProcessIdOfText(std::string_view text);

// Opens process `id` for termination and query; checks that one of its
// modules is `path` (compared without regard to ASCII case where the
// platform's separator is '\\') and is the very file now at `path`; ends it
// with exit code 0 and waits for its end: the exit code read once, then
// while it is kStillActive at most kStopPolls polls (read, then sleep 55 ms).
// kStopNotOpened when it cannot be opened or is not that program (nothing
// is stopped), kStopStillRunning when it still runs after the wait, else
// kStopDone.
int32_t StopProcessOf(platform::Platform& platform, uint32_t id, const std::string& path);

}  // namespace vellum

#endif  // VELLUM_REMEDY_PROCESS_STOP_H_

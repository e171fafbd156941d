// File times on POSIX as the command keeps them: nanoseconds since
// 1970-01-01 UTC, to and from the system's timespec (a negative time keeps
// its nanoseconds in 0..999,999,999).
#ifndef VELLUM_TOOLS_VELLUM_POSIX_TIMES_H_
#define VELLUM_TOOLS_VELLUM_POSIX_TIMES_H_

#include <time.h>

#include <cstdint>

namespace vellum::cli::host {

inline int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

inline struct timespec TimeSpec(int64_t nanoseconds) {
  struct timespec time {};
  time.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
  time.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
  if (time.tv_nsec < 0) {
    time.tv_nsec += 1000000000;
    time.tv_sec -= 1;
  }
  return time;
}

}  // namespace vellum::cli::host

#endif  // VELLUM_TOOLS_VELLUM_POSIX_TIMES_H_

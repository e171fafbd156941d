// The thread priority that a priority choice (CreateScanEngine's third
// argument) gives every worker thread.
#ifndef VELLUM_ENGINE_PRIORITY_H_
#define VELLUM_ENGINE_PRIORITY_H_

#include <cstdint>

namespace vellum {

// 1 lowest (-2), 2 below normal (-1), 3 normal (0), 4 above normal (1),
// 5 highest (2), 6 time critical (15); any other value leaves the priority
// the thread was created with (platform::kPriorityAsCreated).
int ThreadPriorityOf(int32_t priority_choice);

}  // namespace vellum

#endif  // VELLUM_ENGINE_PRIORITY_H_

/*
 * Maps choices 1 to 6 to fixed priorities; any other, 0 and negatives included, gives
 * kPriorityAsCreated.
 */
#include "engine/priority.h"

#include "platform/platform.h"

namespace vellum {

int ThreadPriorityOf(int32_t priority_choice) {
  switch (priority_choice) {
    case 1: return -2;
    case 2: return -1;
    case 3: return 0;
    case 4: return 1;
    case 5: return 2;
    case 6: return 15;
    default: return platform::kPriorityAsCreated;
  }
}

}  // namespace vellum

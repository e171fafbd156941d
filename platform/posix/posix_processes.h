// Processes on POSIX, read from /proc: the process ids, and the modules of a
// process (its executable first, then every distinct file mapped
// executable).
#ifndef VELLUM_PLATFORM_POSIX_POSIX_PROCESSES_H_
#define VELLUM_PLATFORM_POSIX_POSIX_PROCESSES_H_

#include <string>
#include <vector>

#include "platform/platform.h"

namespace vellum::platform::posix {

Error ListProcessIds(std::vector<uint32_t>* ids);
Error ListProcessModules(uint32_t id, std::vector<std::string>* paths);

}  // namespace vellum::platform::posix

#endif  // VELLUM_PLATFORM_POSIX_POSIX_PROCESSES_H_

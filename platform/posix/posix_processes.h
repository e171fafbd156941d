// Processes on POSIX, read from /proc: the process ids, and the modules of a
// process (its executable first, then every distinct file mapped
// executable; for a program under Wine the Windows program and its mapped
// Windows modules). A process is held by a pidfd, so that a stop reaches
// only the process that was opened, never one that later got its number.
#ifndef VELLUM_PLATFORM_POSIX_POSIX_PROCESSES_H_
#define VELLUM_PLATFORM_POSIX_POSIX_PROCESSES_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vellum::platform::posix {

// The numbered entries of `proc` (the kernel's /proc, or a copy of its
// form), in increasing order.
Error ListProcessIds(std::vector<uint32_t>* ids, const std::string& proc = "/proc");
// The module paths of ReadProcessModules.
Error ListProcessModules(uint32_t id, std::vector<std::string>* paths);
// The modules of process `id` as /proc shows them now (no handle held):
// 87 when there is no such process; none (kOk) for a process that runs no
// program file (a kernel thread, a process that ended and awaits its
// parent); 5 when its executable may not be read (another user's process).
Error ReadProcessModules(uint32_t id, std::vector<ProcessModule>* modules);
// pidfd_open: 87 when no process has the number.
Error OpenProcess(uint32_t id, std::unique_ptr<ProcessHandle>* process);
// The kernel's name of process `id` (/proc/ID/comm, which every user may
// read), without its line end: 87 when there is no such process.
Error ReadProcessName(uint32_t id, std::string* name);
// stat: device, inode, size and modification time (nanoseconds).
Error GetFileIdentity(const std::string& path, FileIdentity* identity);

}  // namespace vellum::platform::posix

#endif  // VELLUM_PLATFORM_POSIX_POSIX_PROCESSES_H_

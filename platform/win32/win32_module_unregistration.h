// Module unregistration on Win32 without loading the module into this
// process: the system's unregistration tool runs as a child process.
#ifndef VELLUM_PLATFORM_WIN32_WIN32_MODULE_UNREGISTRATION_H_
#define VELLUM_PLATFORM_WIN32_WIN32_MODULE_UNREGISTRATION_H_

#include <cstdint>
#include <string>

namespace vellum::platform::win32 {

// Runs "<system folder>\regsvr32.exe /u /s "<path>"" with CreateProcessAsUser
// (no shell: the tool is named as the program, the path is its one quoted
// argument) under a restricted copy of the process token with every
// privilege but change-notify removed, and waits up to 10 seconds for it.
// Returns 0 unregistered; -2 the module cannot be loaded, and also a path
// that is empty, holds a double quote or passes through a link, a token
// that cannot be restricted (the tool never runs unrestricted) and a tool
// that cannot be started; -3 no "DllUnregisterServer"; -4 that failed, the
// tool gave any other exit code, or it was ended after the time limit.
int32_t UnregisterModule(const std::string& path);

// The result for the tool's exit code: 0 → 0, 3 → -2, 4 → -3, else -4.
int32_t UnregisterResultOf(uint32_t exit_code);

}  // namespace vellum::platform::win32

#endif  // VELLUM_PLATFORM_WIN32_WIN32_MODULE_UNREGISTRATION_H_

// Processes on Win32, through the process-status functions (PSAPI), which
// the platform loads at run time: the process ids, and processes held open
// by their handles, whose modules are listed and whose files are opened
// only when they are still the files the process loaded. A process whose
// modules cannot be listed (a 64-bit one, seen from this 32-bit library)
// still shows its executable where the system names it (Vista and later).
#ifndef VELLUM_PLATFORM_WIN32_WIN32_PROCESSES_H_
#define VELLUM_PLATFORM_WIN32_WIN32_PROCESSES_H_

#include <windows.h>
#include <tlhelp32.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vellum::platform::win32 {

struct ProcessStatusFunctions {
  BOOL(WINAPI* enum_processes)(DWORD*, DWORD, DWORD*) = nullptr;
  BOOL(WINAPI* enum_modules)(HANDLE, HMODULE*, DWORD, DWORD*) = nullptr;
  DWORD(WINAPI* module_file_name)(HANDLE, HMODULE, LPSTR, DWORD) = nullptr;
  bool Available() const {
    return enum_processes != nullptr && enum_modules != nullptr &&
           module_file_name != nullptr;
  }
};

// Every process id (the buffer grows until the list fits).
Error ListProcessIds(const ProcessStatusFunctions& psapi, std::vector<uint32_t>* ids);
// The full paths of every module of an open process, whatever their number
// and length.
Error ListModulePaths(const ProcessStatusFunctions& psapi, HANDLE process,
                      std::vector<std::string>* paths);
// OpenProcess with `access`, plus query and memory-read rights.
Error OpenProcess(const ProcessStatusFunctions& psapi, uint32_t id, uint32_t access,
                  std::unique_ptr<ProcessHandle>* process);
// The executable's file name of process `id` from a tool-help snapshot of
// the processes (which needs no right to the process itself), looked up at
// run time: 87 when no process has the number, 120 where the system has no
// tool-help functions, or the snapshot's error.
Error ProcessName(uint32_t id, std::string* name);
// Volume serial, file index, size and last write time of a file.
Error GetFileIdentity(const std::string& path, FileIdentity* identity);

}  // namespace vellum::platform::win32

#endif  // VELLUM_PLATFORM_WIN32_WIN32_PROCESSES_H_

// The memory scan and FileCheckProcess: the running programs judged by the
// files of their modules. Each module goes to CheckFile marked as a process
// module with the process number in decimal, so that a detection names the
// process a stop later reaches (remedy/process_actions.h).
//
// Module files are opened through the process that maps them, never by a
// path that now names another file; a digest is read once per scan for a
// file that many processes map (module_digest_cache.h).
#ifndef VELLUM_SCAN_MEMORY_SCAN_H_
#define VELLUM_SCAN_MEMORY_SCAN_H_

#include <cstdint>
#include <string_view>

namespace vellum {

class ScanEngine;

// True when mode 1 checks every module of a process whose executable has
// this path: it holds "rundll32.exe", "svchost.exe" or "iexplore.exe"
// (case-sensitive) at a position after its first character.
bool NamesHostProcess(std::string_view path);

// The memory-scan worker, by the engine's memory-scan mode: 0 or less the
// executable of every process, 1 also every module of a host process
// (NamesHostProcess), 2 or more every module. Polls pause and cancel before
// each process and each module, sleeps the item delay after each module,
// skips modules whose file cannot be reached, and ends the scan (EndScan)
// when done, cancelled, or when the process list cannot be read. A process
// that may not be opened or listed (5: another user's, a protected one)
// and still runs is skipped and counted in the engine's UnreadEntries as
// "process ID (NAME)" ("process ID" when the platform tells no name); one
// that ended since the listing is skipped silently.
void RunMemoryScan(ScanEngine& engine);

// FileCheckProcess: 0 when the OS kind is below 4 (nothing checked); with
// `clear` 1 the detection list is emptied first; then every module of each
// process whose executable's path equals `executable` in upper case (whole
// path) goes to CheckFile. 0 when one of them was found, 1 otherwise (no
// match, a null path, the process list unreadable or unavailable, the
// engine not ready). No pause or cancel poll, no status event.
int32_t CheckProcessesOf(ScanEngine& engine, int32_t clear, const char* executable);

}  // namespace vellum

#endif  // VELLUM_SCAN_MEMORY_SCAN_H_

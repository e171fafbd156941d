// The four scan launchers behind ScanDirectory, ScanMemory, ScanRegistry and
// ScanCookies: each one's own refusals and arguments, then the shared launch
// sequence (scan_launcher.h). Results: kScan* of scan_launcher.h.
#ifndef VELLUM_SCAN_SCAN_STARTS_H_
#define VELLUM_SCAN_SCAN_STARTS_H_

#include <cstdint>

namespace vellum {

class ScanEngine;

// kScanNotReady when the state is not 3; kScanNoEngine for a null folder.
// Stores the folder as given and the recursion flag (recurse == 1 only),
// and empties the engine's UnreadEntries. The registry and cookie scans
// leave them as the last directory or memory scan left them.
int32_t StartDirectoryScan(ScanEngine& engine, const char* folder, int32_t recurse);
// kScanNotReady when the state is not 3; kScanStarted without starting
// anything when the OS kind is below 4 (Windows 95/98/Me, or a system not
// recognised). Stores the memory-scan mode and empties the engine's
// UnreadEntries (the processes it could not read go there).
int32_t StartMemoryScan(ScanEngine& engine, int32_t mode);
// kScanNotReady when the state is not 3 or no definition tables are loaded
// (the registry, class-identifier and uninstall tables are then missing).
int32_t StartRegistryScan(ScanEngine& engine);
// kScanNotReady when the state is not 3 or the cookie table is missing.
int32_t StartCookieScan(ScanEngine& engine);

}  // namespace vellum

#endif  // VELLUM_SCAN_SCAN_STARTS_H_

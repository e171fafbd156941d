// The registry scan's worker: the traces the definitions name, in four
// sections, then the end of the scan (EndScan, status 2, also after a
// cancel).
//  1. RegistryTable: each entry's key text "R|K|V[|...]". A key entry (V
//     empty) is found when K opens under R with read and write access; a
//     value entry when K opens with full access and a value of exactly the
//     name V is among its values (looked for from the last one down). The
//     scanning event texts: "|" K for a key, V "|" K "|" V for a value.
//  2. Class-identifier keys: for each ClsidTable entry, each ClsidKeyTable
//     entry "R|prefix" gives K = prefix + class identifier, found when it
//     opens with read and write access; the item delay once per class
//     identifier.
//  3. Uninstall entries: K = the uninstall key + the entry's name under
//     HKEY_LOCAL_MACHINE, found when it opens with read and write access.
//  4. Start-up values: every value of the six Run keys whose name is in
//     StartupTable (exactly); no poll, no delay, no scanning event.
// Sections 1 to 3 poll pause and cancel before each entry and raise the
// scanning event; sections 1 and 3 sleep the item delay after each entry.
// Entries with a malformed text, or a root text that names no predefined
// root, are skipped. Every key is opened for one trace and closed before
// the next. The walk uses const iteration of the tables, so a RegistryCheck
// on the host's thread shares no walk position with it.
// Before the sections, the parts of the registry that its store could not
// read (Platform::ListUnreadRegistryParts: a file left out, a line skipped)
// go to the engine's unread entries, which the scan's start empties, so that
// a registry partly read does not pass for a clean one.
//
// The cost is one key open per entry (and per pair in section 2) and one
// lookup per value of each Run key: it grows with the entries, not with the
// size of the registry.
#ifndef VELLUM_SCAN_REGISTRY_SCAN_H_
#define VELLUM_SCAN_REGISTRY_SCAN_H_

#include <string_view>

namespace vellum {

class ScanEngine;

// The uninstall key and the six start-up keys, in scan order.
inline constexpr std::string_view kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
struct StartupKey {
  std::string_view root_text;
  std::string_view key_path;
};
inline constexpr StartupKey kStartupKeys[6] = {
    {"80000002", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\"},
    {"80000002", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce\\"},
    {"80000002", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnceEx\\"},
    {"80000001", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\"},
    {"80000001", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce\\"},
    {"80000001", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnceEx\\"},
};

// The worker: scans and ends the scan.
void RegistryScanWorker(ScanEngine& engine);

}  // namespace vellum

#endif  // VELLUM_SCAN_REGISTRY_SCAN_H_

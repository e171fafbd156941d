// The remove, quarantine and restore operations on detected files and
// cookies: the forms the scanners' automatic actions call with the
// detection they have just made, and the forms the exports call on the
// engine's current detection. A detection's file is its location followed
// directly by its name. None of them adds, removes or changes a detection.
//
// Every step on the detected file is link-safe (platform NoLinks forms): a
// path with a symbolic link or junction among its folders, or that is one,
// is refused by the system call with 5 and nothing changes. A detection of
// a row of a browser's cookie store is refused by every form with 50
// (kActionCookieRow) after the readiness test, and nothing changes, but
// by RemoveCurrentCookie, which deletes the row from its store, and
// QuarantineCurrentCookie, which seals the rows whole into the destination
// before it deletes them (remedy/cookie_row_actions.h); both answer with
// that code. RestoreQuarantinedFile of such a quarantine file puts the rows
// back into their store.
#ifndef VELLUM_REMEDY_FILE_ACTIONS_H_
#define VELLUM_REMEDY_FILE_ACTIONS_H_

#include <cstdint>
#include <string>

namespace vellum {

class ItemRecord;
class ScanEngine;

// --- with a detection (the scanners' hooks) ---------------------------------
// `from_scanner`: true passes the "engine ready" test, so that an automatic
// action takes effect while a scan holds state 2; false requires state 3.
//
// Sets the file's attributes to normal, then deletes it: 4 not ready, 2 a
// text missing, else 0 whether or not the deletion succeeded. When the
// deletion fails the file gets its attributes back (they are read first;
// when they cannot be read nothing is changed before the deletion).
int32_t RemoveDetectedFile(ScanEngine& engine, const ItemRecord& detection,
                           bool from_scanner);
// Deletes the cookie file without changing its attributes, so a read-only
// cookie stays (on POSIX: a file without any write permission bit, which
// the platform refuses to delete as the system's DeleteFile would): codes
// as RemoveDetectedFile.
int32_t RemoveDetectedCookie(ScanEngine& engine, const ItemRecord& detection,
                             bool from_scanner);
// MoveIntoQuarantine (remedy/quarantine_store.h) of the file to
// `destination`: 4 not ready, 2 a text missing, else its code.
int32_t QuarantineDetectedFile(ScanEngine& engine, const ItemRecord& detection,
                               const std::string& destination, bool from_scanner);
// As QuarantineDetectedFile, but 0 whatever MoveIntoQuarantine returned.
int32_t QuarantineDetectedCookie(ScanEngine& engine, const ItemRecord& detection,
                                 const std::string& destination, bool from_scanner);

// --- on the current detection (the exports) -----------------------------------
// The current detection's texts are copied under the engine lock; the file
// work runs after it is released, so that a long seal does not hold up the
// detection queries or a check's appends. The tests come in the order: 4
// not ready, 3 a null destination (QuarantineCurrentFile only), 2 no current
// detection or a text missing.
int32_t RemoveCurrentFile(ScanEngine& engine);    // RemoveFile
int32_t RemoveCurrentCookie(ScanEngine& engine);  // RemoveCookie
int32_t QuarantineCurrentFile(ScanEngine& engine, const char* destination);
// A null destination is left to MoveIntoQuarantine, which refuses it: 0.
// A row's detection: QuarantineCookieRow's code.
int32_t QuarantineCurrentCookie(ScanEngine& engine, const char* destination);
// RestoreFile and RestoreCookie, one operation: RestoreFromQuarantine with
// the engine's context (ready in state 3 only).
int32_t RestoreQuarantinedFile(ScanEngine& engine, const char* quarantine_path,
                               const char* restore_path);

}  // namespace vellum

#endif  // VELLUM_REMEDY_FILE_ACTIONS_H_

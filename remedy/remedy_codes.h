// The result codes of the remove, quarantine and restore operations, as the
// public header names them (VELLUM_ACTION_*). Any other value an operation
// returns is the system's error code of a failed file or registry call, and
// may coincide with one of these (2 file not found, 5 access denied).
#ifndef VELLUM_REMEDY_REMEDY_CODES_H_
#define VELLUM_REMEDY_REMEDY_CODES_H_

#include <cstdint>

namespace vellum {

inline constexpr int32_t kActionOk = 0;
// No current detection, or a text of it missing.
inline constexpr int32_t kActionNoItem = 2;
// An unexpected failure (an exception) while quarantining.
inline constexpr int32_t kActionUnexpected = 2;
inline constexpr int32_t kActionNoPath = 3;      // a path missing (null)
inline constexpr int32_t kActionNotReady = 4;    // the engine is not ready
inline constexpr int32_t kActionNoCipher = 5;    // no definitions loaded yet
inline constexpr int32_t kActionNoQuarantineFile = 6;
// The plain file at the destination could not be deleted after sealing:
// it was moved back to its place and the sealed copy deleted.
inline constexpr int32_t kActionMovedBack = 9;
// Quarantined, but the DLL or OCX module could not be unregistered.
inline constexpr int32_t kActionNotUnregistered = 11;
// The sealed copy could not be written (it cannot be created, the disk is
// full, a read failed, the final rename failed). The content is at its
// place (moved back), else at the destination unsealed, else sealed in
// destination + ".ase"; never nowhere.
inline constexpr int32_t kActionSealFailed = 12;
// The quarantine file could not be unsealed to the restore path (a read or
// write failed, the sealed copy is damaged, the restore path cannot be
// created or replaced). The quarantine file is kept; no ".ase" is left.
inline constexpr int32_t kActionUnsealFailed = 13;
// A row of a browser's cookie store: the file actions do not act on it (its
// store is never moved or deleted whole); nothing changed.
inline constexpr int32_t kActionCookieRow = 50;
// Restore* of a quarantine file of cookie rows to a restore path that is
// not the store the rows came from (ERROR_INVALID_PARAMETER); nothing
// changed.
inline constexpr int32_t kActionNotTheRowsStore = 87;
// RemoveCookie, QuarantineCookie or the restore of a row: the store's
// browser runs on its profile (it holds the store); nothing changed.
inline constexpr int32_t kActionBrowserRunning = 170;

}  // namespace vellum

#endif  // VELLUM_REMEDY_REMEDY_CODES_H_

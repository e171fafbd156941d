// Remove, quarantine and restore of registry detections: a value (object
// kinds 3, a start-up value, and 8, a value a definition names) or a whole
// key with everything below it (every other registry kind: 4, 5, 6). The
// quarantine file forms are those of registry_quarantine_file.h.
//
// Nothing is deleted before its quarantine copy is whole: the quarantine
// writes the complete record (a saved key with its path and trailer, a
// value's record and trailer) and syncs it before it deletes the key or
// value, so that at every step, a crash included, the trace is in the
// registry or in a complete quarantine file. The restore deletes the
// quarantine file only once the item is verifiably back (read again from
// the registry); otherwise the file stays and the result is not 0.
//
// A detection's texts: `location` the root text ("80000002"), read as
// hexadecimal; only the predefined roots 80000000 to 80000006 name a root
// (any other number would be taken for a handle of this process). For a
// whole key `name` is the key path; for a value `data text` is the value
// text (registry_value_text.h). A value text that starts with "|" names no
// value: 2, nothing opened.
#ifndef VELLUM_REMEDY_REGISTRY_ACTIONS_H_
#define VELLUM_REMEDY_REGISTRY_ACTIONS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "remedy/quarantine_context.h"

namespace vellum {

class ItemRecord;
class ScanEngine;

// The restore found its item not back in the registry after the system
// reported it restored (Wine's whole-key restore changes nothing): the
// quarantine file is kept. ERROR_REGISTRY_IO_FAILED.
inline constexpr int32_t kRegistryNotRestored = 1016;

// The root a root text names, or 0.
platform::RegKey RootOfText(std::string_view root_text);
// True for the object kinds whose detection is a value (3 and 8).
bool IsRegistryValueKind(int32_t object_kind);
// True for the object kinds of registry detections (3, 4, 5, 6, 8).
bool IsRegistryKind(int32_t object_kind);

// Deletes parent\path and everything below it: 1010 for an empty path,
// else 0 or the first error (open, enumeration, a deletion).
platform::Error DeleteKeyTree(platform::Platform& platform, platform::RegKey parent,
                              const std::string& path);

// --- with a detection (the scanners' hooks, and the exports below) ---------
// 4 when the context is not ready, 2 a text missing (name, location or
// data text) or a value text starting with "|".
//
// Value of kind 3: deletes it; when that succeeded and the launched-file
// field is present and not empty, deletes that file (link-safe). Kind 8:
// deletes the last value whose name equals field 1 exactly. Both: 0
// whatever happened, except 170 (platform::kBusy) when the registry refused
// the deletion as it refuses every change (a Wine prefix whose server runs).
// Whole key: 0 when the root is 0 or the key does not open with read and
// write access, else DeleteKeyTree's result.
int32_t RemoveRegistryItem(const QuarantineContext& context, const ItemRecord& detection);

// 4, 3 a null path, 2 as above (also a whole key without a root); else
// (every record written with its digest block, registry_quarantine_file.h;
// a value record goes after what the file holds through a whole new copy
// renamed over it; a path that holds something other than a regular file,
// such as a named pipe or a folder, is refused with 5 at once, nothing
// written and the trace left, for every form):
// kind 3: the value's text data is kept as field 5 of the record (so the
//   restore brings it back); 234 when the record would not fit the restore
//   buffer; the error of opening the key, reading the value, writing the
//   record (the value stays) or deleting the value; the launched file, when
//   named, is sealed to path + ".fil" after the value is gone (its result
//   does not change the outcome).
// kind 8: the last value whose name equals field 1 exactly and whose name
//   and data fit the buffers; 259 when none does (nothing written); the
//   error of writing the record (the value stays) or deleting the value.
// whole key: the error of opening it; any file at the path is deleted and
//   the key saved there (its error: the key stays), the path and trailer
//   appended and synced (their error: the file is deleted, the key stays),
//   then DeleteKeyTree's result.
// Records of values are appended to an existing file; every record is
// synced before anything is deleted.
int32_t QuarantineRegistryItem(const QuarantineContext& context, const ItemRecord& detection,
                               const char* quarantine_path);

// 4, 3 a null path; 2 the file cannot be opened or read, is not a
// registry quarantine file (ParseRegistryQuarantine), names no root, its
// parts disagree (a value text whose root is not the trailer's: the root is
// always the trailer's), or the key cannot be created or, for a start-up
// value, opened: its key is not created again (170, platform::kBusy, when
// the registry refuses every change); 13 (kActionUnsealFailed) the digest
// block does not match the record, which was damaged or edited; the error
// of writing the item back;
// kRegistryNotRestored when it is not back afterwards. In each of these the
// file stays as it was; a whole key that did not come back leaves none of
// the keys the restore created (an empty key that existed before stays).
// 0: the item is back (a value with its type and data; a start-up value as
// REG_SZ with its kept data, empty when it has none; a key holding values
// or subkeys) and the quarantine file deleted. A start-up value's launched
// file, when named, is unsealed back from path + ".fil" (its result does
// not change the outcome).
int32_t RestoreRegistryItem(const QuarantineContext& context, const char* quarantine_path);

// --- on the current detection (the exports) ---------------------------------
// 4 not ready (state 3 needed), 3 a null path (quarantine), 2 no current
// detection; then the operations above on a copy of it.
int32_t RemoveCurrentRegistry(ScanEngine& engine);
int32_t QuarantineCurrentRegistry(ScanEngine& engine, const char* quarantine_path);
int32_t RestoreRegistryFile(ScanEngine& engine, const char* quarantine_path);

}  // namespace vellum

#endif  // VELLUM_REMEDY_REGISTRY_ACTIONS_H_

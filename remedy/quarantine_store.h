// The quarantine store: the two file movements every remediation uses.
// MoveIntoQuarantine moves a file to a destination and seals it there with
// the quarantine cipher; RestoreFromQuarantine unseals it back. Both work
// through a QuarantineContext, so they run without an engine; both return
// the codes of remedy/remedy_codes.h or a system error code.
//
// At every instant, a crash included, the content is at its place, at the
// destination (unsealed, between the move and the seal), sealed in
// destination + ".ase" or at the destination, or restored: the plain file is
// deleted only after its sealed copy is synced, and the sealed copy only
// after the unsealed one is synced and in place. No ".ase" file is left
// after a success. The ".ase" files are created new (CreateTemporaryFile):
// whatever held the name, a link too, is deleted first, never written
// through.
#ifndef VELLUM_REMEDY_QUARANTINE_STORE_H_
#define VELLUM_REMEDY_QUARANTINE_STORE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "remedy/quarantine_context.h"

namespace vellum {

// True when the text after the last "." of `path` (the whole path when it
// holds none), upper-cased, is "DLL" or "OCX": ".Dll" is, ".dll.bak" is not.
bool IsServerModulePath(std::string_view path);

// The move mode of the OS kind: legacy (an existing target refuses the move)
// for kind 4 or lower, replace for the newer systems and POSIX (kind 8).
platform::MoveMode MoveModeOf(int32_t os_kind);

// The folder whose entries SyncFolder makes durable: the root for a file in
// it, "" (the current folder) for a bare name.
std::string FolderToSync(const std::string& path);

// Moves `source` to `destination` and seals it there:
//  4 the context is not ready; 3 a path is null;
//  a DLL or OCX source (IsServerModulePath) is unregistered first, through
//    the platform (no code of the module runs in this process);
//  5 no cipher: nothing is moved (the unregistration has already run);
//  the system's error code of a failed move: the file stays at its place.
//    The move is link-safe (MoveFileNoLinks): a source or destination
//    through a link is refused with 5;
//  12 the sealed copy could not be written: the file is moved back and no
//    ".ase" is left (should the move back fail too, the plain file stays at
//    the destination); also when the sealed copy, complete, cannot be
//    renamed over the destination: it then stays in destination + ".ase";
//  9 the plain file at the destination could not be deleted: it gets back
//    the attributes it had before they were set to normal, is moved back
//    and the sealed copy deleted;
//  2 an exception;
//  11 done, but the unregistration did not return 0; else 0.
// Once sealed, the destination's folder is set to archive only (a failure
// is ignored); the sealed copy is a new file: normal attributes, and on
// POSIX never executable.
int32_t MoveIntoQuarantine(const QuarantineContext& context, const char* source,
                           const char* destination);

// Unseals `quarantine_path` into `restore_path`:
//  4 not ready; 3 a path is null; 5 no cipher; 6 the quarantine file cannot
//  be opened for reading (nothing is created);
//  13 it could not be unsealed (see kActionUnsealFailed): the quarantine
//    file is kept and no ".ase" is left;
//  0 done: the restored file is in place and synced, and only then is the
//    quarantine file deleted (a failed deletion is ignored).
// A quarantine file of cookie-store rows (it begins with the rows header of
// remedy/sealed_copy.h, which only QuarantineCookie of a row writes) is put
// back into its store when `restore_path` names that store exactly
// (PutBackCookieRows, remedy/cookie_row_actions.h): its code, nothing is
// written at the restore path, and the quarantine file is deleted on 0
// only. Any other quarantine file is unsealed as a file, whatever its
// content.
// The unsealed copy, restore path + ".ase", is moved over the restore path
// in the OS kind's move mode: on the older systems an existing restore path
// refuses it (13).
int32_t RestoreFromQuarantine(const QuarantineContext& context,
                              const char* quarantine_path, const char* restore_path);

}  // namespace vellum

#endif  // VELLUM_REMEDY_QUARANTINE_STORE_H_

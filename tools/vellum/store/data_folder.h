// The data folder: where the command keeps the definitions (Vod.DAT), the
// trust and settings files of the engine, the saved detections and the
// quarantine catalogue. It defaults to $XDG_DATA_HOME/vellum (else
// ~/.local/share/vellum); on Windows, the folder of the program. When it
// holds no definitions, the bundled sample definitions are copied there.
#ifndef VELLUM_TOOLS_VELLUM_STORE_DATA_FOLDER_H_
#define VELLUM_TOOLS_VELLUM_STORE_DATA_FOLDER_H_

#include <string>

namespace vellum::cli {

// The default data folder; "" with `*error` when no home folder is known.
std::string DefaultDataFolder(std::string* error);

// The bundled sample definitions file that this program was installed or
// built with; "" when none is found. Looked for beside the program
// (sample-data/Vod.DAT), in the install tree (../share/vellum/Vod.DAT) and
// in the build tree it was built in.
std::string BundledDefinitions();

// Makes sure `folder` is there: a default folder is created when missing (a
// folder given with --defs must exist). false with `*error` (one line naming
// the folder and what to do).
bool EnsureDataFolder(const std::string& folder, bool given_by_user, std::string* error);

// Under the folder's lock: when the folder holds no definitions of any kind
// (no Vod.DAT, nor the backup or temporary of its rewrite, nor a delta
// file), the bundled sample definitions are copied in and `*notice` gets
// one line saying so. A folder caught in the middle of a definitions update
// is left to the engine's recovery. false with `*error`.
bool ProvideDefinitions(const std::string& folder, std::string* notice,
                        std::string* error);

// Under the folder's lock: deletes the temporaries a command that was ended
// in the middle left in the data folder and its quarantine folder (the
// ".vellum-N" names of rewrites and restores). A file the quarantine
// catalogue names, and its ".ase" companion, is never one of them.
void RemoveLeftoverTemporaries(const std::string& folder);

// Why nothing can be written in `folder` now ("...: No space left on
// device"), found by writing and deleting a small file there; "" when it
// can. Names the cause of a failure the engine reports only by a code.
std::string WhyFolderCannotBeWritten(const std::string& folder);

// After a load that ended at definitions `version`: the path of the delta
// file that would continue it when `folder` holds one, which the engine
// then did not apply (it is cut short or damaged, docs/definitions_format.md);
// "" when there is none or the version does not end in four digits.
std::string UnappliedDelta(const std::string& folder, const std::string& version);

// The folder's quarantine folder (created on demand by the quarantine).
std::string QuarantineFolder(const std::string& data_folder);

// The record in the quarantine folder that names the target of a restore
// while its staging file may exist beside it (one line: the target path).
std::string RestorePendingRecord(const std::string& quarantine_folder);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_STORE_DATA_FOLDER_H_

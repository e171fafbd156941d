// The steps of a definitions load that work on files and tables: the delta
// chain that continues a version, the merge of a delta's additions and
// removals into the main set, the safe rewrite of the definitions file, and
// the deletion of the applied deltas. The loader thread (engine/) strings
// them together with the engine's state, events and error word.
//
// Damaged files: only a file that DefinitionsReader finds complete (it ends
// after a whole record, its last section is closed by its end marker, and
// its check matches when it is marked for one or holds one) is used. A
// definitions file cut short or changed replaces nothing; such a delta is
// neither read into the delta sets nor deleted, and the chain stops before
// it, so that a later load can apply it once it is whole.
//
// Threat ids: the records of "Vod.DAT" and its deltas whose definition id
// is in the local layer's range (49152 to 65535, id_ranges.h) are dropped as
// they are read.
//
// File names: the definitions file is the data folder + separator +
// "Vod.DAT"; a delta file is the data folder + separator + its version text.
// A version text that is not a plain file name (empty, holding a path
// separator, a drive colon or "..") is never used as a file name: no delta is
// looked for or deleted for it.
#ifndef VELLUM_DEFINITIONS_DEFINITIONS_LOADER_H_
#define VELLUM_DEFINITIONS_DEFINITIONS_LOADER_H_

#include <string>
#include <string_view>

#include "definitions/definition_tables.h"
#include "platform/platform.h"

namespace vellum {

inline constexpr char kDefinitionsFileName[] = "Vod.DAT";
inline constexpr char kDefinitionsTemporaryName[] = "Vod.DAT.TMP";
inline constexpr char kDefinitionsBackupName[] = "Vod.DAT.BKP";
// The local layer of imported indicators, beside the publisher's file.
inline constexpr char kLocalDefinitionsFileName[] = "Local.DAT";

// `text` without its last four characters followed by the number they form
// plus `n` ("%04d"): "v0123" + 1 → "v0124", "x9999" + 1 → "x10000". A text
// that does not end in four decimal digits gives the empty text.
std::string VersionStep(std::string_view text, int n);

// True for a name that stays inside its folder: not empty, no "/", "\\" or
// ":", not "." or "..", no ".." anywhere.
bool IsPlainFileName(std::string_view name);

// The file `name` of `folder`.
std::string DataFilePath(const std::string& folder, std::string_view name);

// Puts the definitions file back from its backup when a rewrite stopped
// between its two renames ("Vod.DAT" missing, "Vod.DAT.BKP" present), and
// drops a backup left beside a complete new file. Called at the start of
// every load.
void RecoverDefinitionsFile(platform::Platform& platform, const std::string& folder);

enum class DefinitionsFileResult {
  kRead,          // the whole file is the new main set
  kCipherFailed,  // the reader could not be set up (error word 2)
  kNotRead,       // missing, unreadable or damaged (error word 3)
};

// Reads "Vod.DAT" of `folder` in full into a main set of its own. When the
// file is complete, its file digest index is sealed and that set replaces the main set of `sets` and the texts
// its header gave replace `header`. Otherwise `sets` and `header` stay as
// they were, except that `sets` gets an empty main set when it had none.
DefinitionsFileResult ReadDefinitionsFile(platform::Platform& platform,
                                          const std::string& folder, std::string_view key,
                                          DefinitionTableSets& sets,
                                          DefinitionsHeaderTexts& header);

enum class DeltaResult {
  kNone,          // no delta continues the version
  kApplied,       // at least one delta was read in full into the delta sets
  kCipherFailed,  // the reader could not be set up (error word 2)
};

// Reads every delta file that continues header->version into the delta sets
// (created empty first), while each file's own version is the one expected
// and the file is complete: its header, then a read that only checks that it
// is complete, then a read into the sets. header->saved_version and
// saved_date end at the last delta read in full; the chain stops before a
// delta that is missing, misnamed, unreadable or damaged, and nothing of that
// delta reaches the sets. Should a delta found complete fail on its second
// read (it changed in between), what it delivered cannot be told apart: the
// delta sets are emptied, the saved texts go back to the definitions texts
// and no delta counts as applied. A file in the delta slot whose header says
// it is a full file leaves the definitions texts as they were.
DeltaResult ApplyDeltaFiles(platform::Platform& platform, const std::string& folder,
                            std::string_view key, DefinitionTableSets& sets,
                            DefinitionsHeaderTexts& header);

// Merges the additions, then the removals, into the main set, list by list
// and then the two maps. Type-0 lists (class keys, restricted addresses and
// zones) remove the first entry of the same name. The file digest index
// takes the additions, loses each record equal to a removal, and is sealed
// again.
void ApplyDelta(DefinitionTableSets& sets);

enum class LocalLayerResult {
  kAbsent,        // no "Local.DAT" in the folder
  kMerged,        // read whole and merged into the main set
  kRefused,       // unreadable, damaged, cut short or a delta file: nothing merged
  kCipherFailed,  // the reader could not be set up: nothing merged
};

// Reads the local layer "Local.DAT" of `folder`, a full definitions file,
// into a set of its own, keeping only the records whose definition ids lie
// in the local range (id_ranges.h), and, when it is complete, merges it into
// `main` as a delta's additions are merged: an entry whose key `main` holds
// already is refused (the publisher's entry stays), the maps keep their
// present ids, and the file digest index takes the layer's records and is
// sealed again. The records of "Vod.DAT" and its deltas are read keeping
// only the publisher's range, so the two sets of ids never meet. Called
// after the publisher's definitions are read, merged and written back, so
// the layer is never written into "Vod.DAT".
LocalLayerResult MergeLocalLayer(platform::Platform& platform, const std::string& folder,
                                 std::string_view key, DefinitionTables& main);

// Writes the main set as a new "Vod.DAT": whole into "Vod.DAT.TMP", synced;
// then "Vod.DAT" → "Vod.DAT.BKP" and "Vod.DAT.TMP" → "Vod.DAT" with renames
// that never replace a target (the backup goes back when the second fails);
// then the backup is deleted. Nothing is renamed when the temporary file could
// not be written whole. True when the new file is in place.
bool RewriteDefinitions(platform::Platform& platform, const std::string& folder,
                        std::string_view key, const DefinitionTables& main,
                        const DefinitionsHeaderTexts& header);

// Deletes the applied delta files newest first: the file named `version`,
// then VersionStep(version, -1) and so on, until a deletion fails.
void DeleteAppliedDeltas(platform::Platform& platform, const std::string& folder,
                         const std::string& version);

}  // namespace vellum

#endif  // VELLUM_DEFINITIONS_DEFINITIONS_LOADER_H_

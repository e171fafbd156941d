// The checked restore of one quarantine file. The engine's RestoreFile
// unseals to any path it is given and deletes the quarantine file once it
// has, so the command never hands it the real target nor the real
// quarantine file:
//   1. no symbolic link (or junction) at or above the target; an existing
//      target only with `force` (and never a folder); never a target in the
//      data folder (resolved: links, "..", letter case on Windows), nor a
//      quarantine file;
//   2. the content is found wherever an interrupted quarantine left it: the
//      sealed quarantine file, its complete sealed copy in FILE.ase, or the
//      plain file the engine had moved but not yet sealed (known by its
//      MD5);
//   3. a sealed copy is copied into the work folder and the engine unseals
//      the copy there;
//   4. host::PlaceNewFile puts the content beside the target through folders
//      opened without following links, checks the recorded MD5, puts back
//      the mode, times and owner on the open file and moves it into place
//      without replacing (replacing a regular file only with `force`);
//   5. only then is the quarantine file deleted.
// Whatever fails, the quarantine file is kept and nothing is written through
// a link. RestoreFile needs an engine with loaded definitions.
#ifndef VELLUM_TOOLS_VELLUM_SAFE_RESTORE_H_
#define VELLUM_TOOLS_VELLUM_SAFE_RESTORE_H_

#include <string>
#include <vector>

#include "tools/vellum/store/quarantine_catalogue.h"

namespace vellum::cli {

struct RestoreRequest {
  std::string quarantine_file;
  std::string target;
  bool force = false;  // replace an existing file at the target
  // The catalogue's record of the file: when given, the MD5 is checked and
  // the mode and times are put back; nullptr for a quarantine file the
  // catalogue does not know (a plain restore).
  const CatalogueEntry* entry = nullptr;
  std::string work_folder;  // where the working copy of the quarantine file goes
  std::string data_folder;  // no target inside it
  // The quarantine files of the catalogue: none is a target.
  std::vector<std::string> quarantine_files;
};

// Where a catalogue entry's content is now.
enum class ContentState {
  kSealed,       // the quarantine file, sealed
  kSealedInAse,  // a quarantine stopped before its last rename: FILE.ase
  kPlain,        // a quarantine stopped before sealing: FILE holds the bytes
  kInPlace,      // a quarantine stopped before the move: the original is there
  kMissing,      // nowhere
};
struct ContentLocation {
  ContentState state = ContentState::kMissing;
  std::string path;  // the file that holds the content
};
ContentLocation LocateContent(const CatalogueEntry& entry);

struct RestoreOutcome {
  bool done = false;
  bool never_moved = false;           // kInPlace: nothing had to be restored
  std::string target;                 // absolute
  std::string message;                // the error line, or what was done
  std::vector<std::string> warnings;  // done, but something was not put back
};

RestoreOutcome RestoreSafely(const RestoreRequest& request);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_SAFE_RESTORE_H_

// The checked restore of one quarantine file. The engine's RestoreFile
// unseals to any path it is given and deletes the quarantine file once it
// has, so the command never hands it the real target nor the real
// quarantine file:
//   1. no symbolic link (or junction) at or above the target; an existing
//      target only with `force` (and never a folder); missing folders above
//      it are made after the link check;
//   2. the quarantine file is copied into the work folder and the engine
//      unseals the copy into a fresh staging name beside the target;
//   3. with a catalogue entry, the staged content must have the recorded
//      MD5; otherwise the staging file is deleted and nothing changes;
//   4. the links are checked again and the staging file is moved into place
//      (replacing the target only with `force`);
//   5. the recorded mode and times are put back, and only then is the
//      quarantine file deleted.
// Whatever fails, the quarantine file is kept and nothing is written through
// a link. RestoreFile needs an engine with loaded definitions.
#ifndef VELLUM_TOOLS_VELLUM_SAFE_RESTORE_H_
#define VELLUM_TOOLS_VELLUM_SAFE_RESTORE_H_

#include <string>
#include <vector>

#include "tools/vellum/quarantine_catalogue.h"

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
};

struct RestoreOutcome {
  bool done = false;
  std::string target;                 // absolute
  std::string message;                // the error line, or what was done
  std::vector<std::string> warnings;  // done, but something was not put back
};

RestoreOutcome RestoreSafely(const RestoreRequest& request);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_SAFE_RESTORE_H_

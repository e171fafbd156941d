// The directory scan's worker: every file of the scan folder (and, with the
// recursion flag, of the folders below it) goes to CheckFile, in the order
// of DirectoryWalk, judged ahead on helper threads when the engine has more
// than one scan thread and recorded in walk order; then the scan ends
// (EndScan) with status 2. It polls Pause and Cancel before each file.
//
// It does not fail as a whole: the folders it cannot open or list and the
// files it cannot read for the digest test go to the engine's
// UnreadEntries, the links it does not enter to its SkippedLinks, and what
// the host's filter leaves out is never listed or opened.
// docs/directory_scan.md lays out the design.
#ifndef VELLUM_SCAN_DIRECTORY_SCAN_H_
#define VELLUM_SCAN_DIRECTORY_SCAN_H_

#include <cstddef>

namespace vellum {

class ScanEngine;

// Files whose judgements may be in flight at once, and the batches they
// come in (docs/directory_scan.md says why these sizes).
inline constexpr size_t kCheckWindow = 4096;
inline constexpr size_t kBatchFiles = 32;
inline constexpr size_t kWindowBatches = kCheckWindow / kBatchFiles * 2;
// Folders whose files may wait in the window at once: each is held open
// until its last file is checked, so this bounds the folder handles of a
// tree of many small folders.
inline constexpr size_t kWindowFolders = 256;

// The worker's work: walks the engine's scan folder (recursing when its
// recursion flag is set) and ends the scan.
void RunDirectoryScan(ScanEngine& engine);

}  // namespace vellum

#endif  // VELLUM_SCAN_DIRECTORY_SCAN_H_

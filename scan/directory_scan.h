// The directory scan's worker: every file of the scan folder (and, with the
// recursion flag, of the folders below it) goes to CheckFile, in the order
// of DirectoryWalk; then the scan ends (EndScan) with status 2.
//
// The scan honours Pause and Cancel like the other scans: it polls before
// each file. It does not sleep the item delay.
//
// With one scan thread (ScanEngine::ScanThreads) the worker lists, polls and
// checks each file in turn. With more, the digests of the files that take
// the digest test are computed ahead on a DigestPool (threads - 1 helpers),
// at most kDigestWindow files beyond the one being checked, and the next
// folder of the walk is listed ahead (FolderPrefetcher); the worker still
// makes every check step in walk order, so the events, the detections with
// their ids and texts, the lookups, trust checks and automatic actions are
// those of the sequential walk (for a tree that nothing but the scan changes
// while it runs). When the scan's automatic quarantine moves files into a
// folder inside the tree, nothing is listed ahead and the window stays
// within the folder being checked, so that every folder is listed after the
// files before it have been handled, as in the sequential walk.
//
// What the scan cannot read goes to the engine's UnreadEntries (under the
// engine lock; the launch empties them): the folders the walk cannot open
// or list (directory_walk.h) and the files that take the digest test but
// cannot be opened or read for it (CheckFile's kCheckNoDigest). Files are
// opened through their folder's handle, never by their full path.
//
// What the host's filter (SetScanFilter, scan/directory_filter.h) leaves
// out is never listed or opened: no event, no check, nothing unread.
#ifndef VELLUM_SCAN_DIRECTORY_SCAN_H_
#define VELLUM_SCAN_DIRECTORY_SCAN_H_

#include <cstddef>

namespace vellum {

class ScanEngine;

// Files whose digests may be in flight at once. The window is wide enough
// that the helpers keep busy while the worker waits for a large file at its
// head (with a window of 64, a tree of mixed sizes kept only two thirds of
// the threads busy); each entry holds no more than a path.
inline constexpr size_t kDigestWindow = 512;
// Folders whose files may wait in the window at once: each is held open
// until its last file is checked, so this bounds the folder handles of a
// tree of many small folders.
inline constexpr size_t kWindowFolders = 256;

// The worker's work: walks the engine's scan folder (recursing when its
// recursion flag is set) and ends the scan.
void RunDirectoryScan(ScanEngine& engine);

}  // namespace vellum

#endif  // VELLUM_SCAN_DIRECTORY_SCAN_H_

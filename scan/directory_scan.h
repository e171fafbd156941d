// The directory scan's worker: every file of the scan folder (and, with the
// recursion flag, of the folders below it) goes to CheckFile, in the order
// of DirectoryWalk; then the scan ends (EndScan) with status 2.
//
// The scan honours Pause and Cancel like the other scans: it polls before
// each file. It does not sleep the item delay.
//
// Each file's check is split in two (file_verdict.h): the judgement (which
// tests apply, the size when one is needed, the digest, the lookups) and the
// recording (the scanning event, the detection, trust, the automatic action,
// the discovery event). The walk gives the files in batches of up to
// kBatchFiles of one folder. With one scan thread (ScanEngine::ScanThreads)
// the worker judges and records each batch in turn. With more, the batches
// are judged ahead on a HelperPool (threads - 1 helpers), at most
// kCheckWindow files beyond the one being recorded, and the next folders of
// the walk are listed ahead (FolderPrefetcher: up to kPrefetchSiblings
// subfolders of the folder being walked and, without a filter, the first
// subfolder of each folder listed ahead in turn, on up to kPrefetchThreads
// threads).
// While the other helpers start and the walk lists its first window, the
// first helpers load the digest cache and index the digests (the pool's
// first jobs); the files go to the helpers once both are done. A worker
// whose next folder is still being listed ahead records the window's files
// meanwhile. A scan that completes announces its end before it joins its
// idle helpers and listing threads; a cancelled one joins them first.
// The worker records every file in walk order, so the events, the
// detections with their ids and texts, the trust checks and automatic
// actions are those of the sequential walk (for a tree that nothing but the
// scan changes while it runs). When the scan's
// automatic quarantine moves files into a folder inside the tree, nothing is
// listed ahead and the window stays within the folder being recorded, so
// that every folder is listed after the files before it have been handled,
// as in the sequential walk.
//
// A file that neither test could match (its extension not listed, no rule
// naming it) is neither measured nor opened: on POSIX, where the listing
// gives the kind of each entry but no size, it costs no system call at all.
//
// What the scan cannot read goes to the engine's UnreadEntries (under the
// engine lock; the launch empties them): the folders the walk cannot open
// or list (directory_walk.h) and the files that take the digest test but
// cannot be opened or read for it (CheckFile's kCheckNoDigest). A file
// whose size is needed but cannot be had (gone since the listing) is
// dropped, as a listing that asks each entry's status drops it. Files are
// opened through their folder's handle, never by their full path. The
// links to folders the walk does not enter go to the engine's SkippedLinks
// (under the engine lock; the launch empties them too).
//
// What the host's filter (SetScanFilter, scan/directory_filter.h) leaves
// out is never listed or opened: no event, no check, nothing unread.
#ifndef VELLUM_SCAN_DIRECTORY_SCAN_H_
#define VELLUM_SCAN_DIRECTORY_SCAN_H_

#include <cstddef>

namespace vellum {

class ScanEngine;

// Files whose judgements may be in flight at once, and the batches they come
// in. The window is wide enough that the helpers keep busy while the worker
// waits for a large file, or is kept from the processor a while on a busy
// machine (with 1,024 files of 4 KB, 15 threads reached three quarters of
// what they did with 4,096); a batch is small beside the window (128 of
// them fill it), and large enough that handing it over costs little per
// file: on a rescan whose files need no read, the worker's handing over of
// batches of 8 was most of the walk. An entry holds a name, a path and a
// verdict: some hundred bytes.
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

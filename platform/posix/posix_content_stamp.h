// Whether a file's stamp follows its content (ReadableFile::
// StampFollowsContent on POSIX): the file system marks the first write to
// every clean page of a shared mapping by moving the file's times, and no
// handle holds the file open for writing or mapped for writing. Any failed
// call answers false.
#ifndef VELLUM_PLATFORM_POSIX_POSIX_CONTENT_STAMP_H_
#define VELLUM_PLATFORM_POSIX_POSIX_CONTENT_STAMP_H_

namespace vellum::platform::posix {

// True when the file system of the open `fd` (a file or a folder) moves a
// file's times at the first write to each clean page of a shared mapping:
// ext2/3/4, XFS and Btrfs. tmpfs and every other file system answer false.
bool StampsFollowMappedWrites(int fd);

// True when no handle, of this process or another, holds the file open as
// `fd` (for reading only) open for writing or mapped for writing: a read
// lease is taken and dropped at once. While it is held, an open for writing
// of the file waits for its release, and the system signals the breaking
// of the lease with SIGURG (ignored unless the process handles it).
bool NoWriterHolds(int fd);

}  // namespace vellum::platform::posix

#endif  // VELLUM_PLATFORM_POSIX_POSIX_CONTENT_STAMP_H_

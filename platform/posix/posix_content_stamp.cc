#include "platform/posix/posix_content_stamp.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/vfs.h>

namespace vellum::platform::posix {

namespace {

// The file systems whose writes through a shared mapping move the times at
// each page's first write after the page was last written back: the page is
// mapped read-only until then, and the fault that makes it writable moves
// them. tmpfs maps its pages writable for good and is not among them.
constexpr long kExtMagic = 0xEF53;
constexpr long kXfsMagic = 0x58465342;
constexpr long kBtrfsMagic = 0x9123683E;

}  // namespace

bool StampsFollowMappedWrites(int fd) {
  struct statfs info;
  if (::fstatfs(fd, &info) != 0) return false;
  const long type = static_cast<long>(info.f_type);
  return type == kExtMagic || type == kXfsMagic || type == kBtrfsMagic;
}

bool NoWriterHolds(int fd) {
  // A writer that opens the file while the lease is held breaks it; the
  // signal that reports it is one whose default is to be ignored.
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return false;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return false;
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  return true;
}

}  // namespace vellum::platform::posix

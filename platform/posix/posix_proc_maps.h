// What /proc tells of a process, read as text: the target of a link such as
// /proc/PID/exe, the file mappings of /proc/PID/maps, and whether an
// executable is Wine's loader (the process then runs a Windows program).
#ifndef VELLUM_PLATFORM_POSIX_POSIX_PROC_MAPS_H_
#define VELLUM_PLATFORM_POSIX_POSIX_PROC_MAPS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vellum::platform::posix {

// The kernel writes " (deleted)" after the path of a file that was deleted
// (in /proc/PID/exe and /proc/PID/maps), but a file may also bear a name
// that ends so. The mark is taken for one only when the file at the whole
// text is not the file mapped (device and inode): a file that is there with
// the identity the process has is itself, whatever its name.

// One file mapping of /proc/PID/maps.
struct Mapping {
  std::string path;         // without the kernel's mark, when it is one
  bool executable = false;  // mapped with execute permission
  bool deleted = false;     // the kernel's mark was there
  uint64_t device = 0;
  uint64_t inode = 0;
};

// readlink of any length.
bool ReadLink(const std::string& path, std::string* target);
// Strips a " (deleted)" at the end of the text; true when it was there.
// By the text alone: see ReadExecutableLink and ReadMappings for the
// question whether it is the kernel's mark.
bool StripDeleted(std::string* path);
// The path of the executable that `link` (/proc/PID/exe) leads to: the
// text of the link, without the kernel's mark when the file is deleted
// (*deleted true). A text that ends like the mark is the file's own name
// only when stat of that whole path gives the file the link leads to
// (device and inode). False when the link cannot be read (errno tells why).
bool ReadExecutableLink(const std::string& link, std::string* path, bool* deleted);
// "address perms offset major:minor inode   path"; false for a line that
// maps no file. A path ending like the mark is taken as marked here (by the
// text); ReadMappings settles it.
bool ParseMapping(const std::string& line, Mapping* mapping);
// The file mappings of a maps file, in address order (none when it cannot
// be read). A path that ends like the mark keeps it, and is not deleted,
// when the file of that whole path is the one mapped (device and inode).
std::vector<Mapping> ReadMappings(const std::string& maps_path);
// True for the executables of Wine's loader (wine, wine64 and their
// preloaders), by file name.
bool IsWineLoader(const std::string& executable);

}  // namespace vellum::platform::posix

#endif  // VELLUM_PLATFORM_POSIX_POSIX_PROC_MAPS_H_

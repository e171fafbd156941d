// What /proc tells of a process, read as text: the target of a link such as
// /proc/PID/exe, the file mappings of /proc/PID/maps, and whether an
// executable is Wine's loader (the process then runs a Windows program).
#ifndef VELLUM_PLATFORM_POSIX_POSIX_PROC_MAPS_H_
#define VELLUM_PLATFORM_POSIX_POSIX_PROC_MAPS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vellum::platform::posix {

// One file mapping of /proc/PID/maps.
struct Mapping {
  std::string path;         // without the kernel's " (deleted)" mark
  bool executable = false;  // mapped with execute permission
  bool deleted = false;     // the mark was there
  uint64_t device = 0;
  uint64_t inode = 0;
};

// readlink of any length.
bool ReadLink(const std::string& path, std::string* target);
// Strips the kernel's " (deleted)" mark; true when it was there.
bool StripDeleted(std::string* path);
// "address perms offset major:minor inode   path"; false for a line that
// maps no file.
bool ParseMapping(const std::string& line, Mapping* mapping);
// The file mappings of a maps file, in address order (none when it cannot
// be read).
std::vector<Mapping> ReadMappings(const std::string& maps_path);
// True for the executables of Wine's loader (wine, wine64 and their
// preloaders), by file name.
bool IsWineLoader(const std::string& executable);

}  // namespace vellum::platform::posix

#endif  // VELLUM_PLATFORM_POSIX_POSIX_PROC_MAPS_H_

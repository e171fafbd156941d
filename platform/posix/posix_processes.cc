#include "platform/posix/posix_processes.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/posix/posix_error.h"

namespace vellum::platform::posix {

Error ListProcessIds(std::vector<uint32_t>* ids) {
  ids->clear();
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return PosixError(errno);
  while (struct dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && id <= UINT32_MAX) {
      ids->push_back(static_cast<uint32_t>(id));
    }
  }
  ::closedir(dir);
  std::sort(ids->begin(), ids->end());
  return kOk;
}

Error ListProcessModules(uint32_t id, std::vector<std::string>* paths) {
  paths->clear();
  const std::string base = "/proc/" + std::to_string(id);
  char target[4096];
  const ssize_t n = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
  if (n < 0) {
    const int error_number = errno;
    struct stat info;
    // No such process: 87, as the system refuses to open one. A process
    // without an executable (a kernel thread, a zombie): 5.
    if (::stat(base.c_str(), &info) != 0) return kInvalidParameter;
    return error_number == ENOENT ? kAccessDenied : PosixError(error_number);
  }
  target[n] = '\0';
  paths->push_back(target);
  std::ifstream maps(base + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // address perms offset device inode path
    std::istringstream fields(line);
    std::string address, perms, offset, device, inode, path;
    fields >> address >> perms >> offset >> device >> inode;
    std::getline(fields >> std::ws, path);
    if (perms.size() < 3 || perms[2] != 'x' || path.empty() || path[0] != '/') {
      continue;
    }
    if (std::find(paths->begin(), paths->end(), path) == paths->end()) {
      paths->push_back(path);
    }
  }
  return kOk;
}

}  // namespace vellum::platform::posix

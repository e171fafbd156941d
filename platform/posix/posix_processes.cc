#include "platform/posix/posix_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "platform/posix/posix_error.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_proc_maps.h"
#include "platform/posix/scoped_fd.h"

namespace vellum::platform::posix {

namespace {

FileIdentity IdentityOf(const struct stat& info) {
  FileIdentity identity;
  identity.volume = static_cast<uint64_t>(info.st_dev);
  identity.index = static_cast<uint64_t>(info.st_ino);
  identity.size = static_cast<uint64_t>(info.st_size);
  // Seconds and nanoseconds become one count: 5 s and 7 ns give 5000000007. The cast comes before
  // the product so that it is computed in 64 bits.
  identity.modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                      info.st_mtim.tv_nsec;
  return identity;
}

// A module of a mapping: replaced unless the file at its path is the one
// mapped (same device and inode).
ProcessModule ModuleOf(const Mapping& mapping) {
  ProcessModule module;
  module.path = mapping.path;
  module.identity_known = true;
  // Device and inode are taken from the mapping first, so a replaced module still tells which file
  // was mapped; its size and time then keep their defaults.
  module.identity.volume = mapping.device;
  module.identity.index = mapping.inode;
  struct stat info;
  if (mapping.deleted || ::stat(mapping.path.c_str(), &info) != 0 ||
      !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_dev) != mapping.device ||
      static_cast<uint64_t>(info.st_ino) != mapping.inode) {
    module.replaced = true;
    return module;
  }
  module.identity = IdentityOf(info);
  return module;
}

// The lower-case extension of a path's file name.
std::string ExtensionOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder: "/a.b/c" has no extension, while
  // "/x/SETUP.EXE" gives "exe".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

// True when the process of /proc entry `base` runs no program file: a
// kernel thread (its flags hold PF_KTHREAD) or a process that ended and
// awaits its parent (state Z or X). /proc/ID/stat may be read by every user.
bool RunsNoProgram(const std::string& base) {
  constexpr unsigned long kKernelThread = 0x00200000;  // PF_KTHREAD
  std::ifstream in(base + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  // "pid (name) state ppid pgrp session tty tpgid flags ...": the name may
  // hold anything, so the fields are counted from its last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 1));
  std::string state, skipped;
  unsigned long flags = 0;
  fields >> state;
  for (int i = 0; i < 5; ++i) fields >> skipped;
  if (!(fields >> flags)) return false;
  return state == "Z" || state == "X" || (flags & kKernelThread) != 0;
}

bool IsWindowsModule(const std::string& path) {
  const std::string extension = ExtensionOf(path);
  return extension == "exe" || extension == "dll" || extension == "drv" ||
         extension == "ocx";
}

// Holds one process by number and pidfd. The number serves to build /proc paths, the pidfd to
// signal the process and to tell whether it still runs; the descriptor is closed with the object.
class PosixProcess final : public ProcessHandle {
 public:
  PosixProcess(uint32_t id, int pidfd) : id_(id), pidfd_(pidfd) {}

  Error ListModules(std::vector<ProcessModule>* modules) override {
    modules->clear();
    // Without this first check a process that had already ended could be listed under a number now
    // in use by another.
    if (!Running()) return kAccessDenied;
    const Error error = ReadProcessModules(id_, modules);
    // What /proc showed belongs to the process held only while it still
    // runs: its number cannot have been given to another before it ended.
    if (!Running()) {
      modules->clear();
      return kAccessDenied;
    }
    return error;
  }

  Error OpenModule(const ProcessModule& module,
                   std::unique_ptr<ReadableFile>* file) override {
    // The executable is reachable through /proc even when its path now names
    // another file, or none.
    const std::string exe = "/proc/" + std::to_string(id_) + "/exe";
    struct stat info;
    // The module is the executable when its device and inode match those behind the exe link. A
    // failure here is not final: the module's own path is tried next, unless it is known to be
    // replaced.
    if (module.identity_known && ::stat(exe.c_str(), &info) == 0 &&
        static_cast<uint64_t>(info.st_dev) == module.identity.volume &&
        static_cast<uint64_t>(info.st_ino) == module.identity.index) {
      if (Error error = OpenChecked(exe, module, file); error == kOk) return kOk;
    }
    if (module.replaced) return kFileNotFound;
    return OpenChecked(module.path, module, file);
  }

  Error Terminate(uint32_t /*exit_code*/) override {
    // The signal goes through the pidfd, not the number, so it cannot hit a later process. SIGKILL
    // cannot be caught, and the exit code asked for is not passed on. ESRCH means that the process
    // has already ended.
    if (::syscall(SYS_pidfd_send_signal, pidfd_.Get(), SIGKILL, nullptr, 0) != 0) {
      return errno == ESRCH ? kAccessDenied : PosixError(errno);
    }
    return kOk;
  }

  Error ExitCode(uint32_t* code) override {
    *code = Running() ? kStillActive : 0;
    return kOk;
  }

 private:
  // A pidfd turns readable when its process ends.
  bool Running() const {
    // A timeout of 0 makes poll a question, not a wait: 0 means no event yet, so the process runs.
    // A failure other than EINTR counts as ended, which makes ListModules refuse rather than trust
    // the number.
    struct pollfd ready = {pidfd_.Get(), POLLIN, 0};
    int n;
    do {
      n = ::poll(&ready, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n == 0;
  }

  Error OpenChecked(const std::string& path, const ProcessModule& module,
                    std::unique_ptr<ReadableFile>* file) {
    ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) return PosixError(errno);
    struct stat info;
    // The checks use the open descriptor, not the path, so a rename between the open and the check
    // cannot swap the file.
    if (::fstat(fd.Get(), &info) != 0) return PosixError(errno);
    if (!S_ISREG(info.st_mode)) return kAccessDenied;
    if (module.identity_known &&
        (static_cast<uint64_t>(info.st_dev) != module.identity.volume ||
         static_cast<uint64_t>(info.st_ino) != module.identity.index)) {
      return kFileNotFound;  // another file now bears the path
    }
    *file = ReadableFileOf(fd.Release());
    return kOk;
  }

  uint32_t id_;
  ScopedFd pidfd_;
};

}  // namespace

Error ListProcessIds(std::vector<uint32_t>* ids, const std::string& proc) {
  ids->clear();
  DIR* dir = ::opendir(proc.c_str());
  if (dir == nullptr) return PosixError(errno);
  while (struct dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(entry->d_name, &end, 10);
    // The whole name must be a number that fits: "42" is taken, while "self" and "42x" are
    // skipped.
    if (end != entry->d_name && *end == '\0' && id <= UINT32_MAX) {
      ids->push_back(static_cast<uint32_t>(id));
    }
  }
  ::closedir(dir);
  // readdir promises no order.
  std::sort(ids->begin(), ids->end());
  return kOk;
}

Error ReadProcessModules(uint32_t id, std::vector<ProcessModule>* modules) {
  modules->clear();
  const std::string base = "/proc/" + std::to_string(id);
  std::string target;
  bool deleted = false;
  if (!ReadExecutableLink(base + "/exe", &target, &deleted)) {
    const int error_number = errno;
    struct stat info;
    // No such process: 87, as the system refuses to open one. A process
    // without a program file (a kernel thread, a zombie): no modules. Any
    // other: the link may not be read (5 for another user's process).
    if (::stat(base.c_str(), &info) != 0) return kInvalidParameter;
    if (RunsNoProgram(base)) return kOk;
    return error_number == ENOENT ? kAccessDenied : PosixError(error_number);
  }
  ProcessModule executable;
  executable.replaced = deleted;
  executable.path = target;
  struct stat mapped, named;
  if (::stat((base + "/exe").c_str(), &mapped) == 0) {
    executable.identity_known = true;
    executable.identity = IdentityOf(mapped);
    if (::stat(target.c_str(), &named) != 0 || named.st_dev != mapped.st_dev ||
        named.st_ino != mapped.st_ino) {
      executable.replaced = true;
    }
  }

  const std::vector<Mapping> mappings = ReadMappings(base + "/maps");

  std::set<std::string> seen;
  if (IsWineLoader(executable.path)) {
    // The Windows program comes first: the first mapped .exe.
    auto program = std::find_if(mappings.begin(), mappings.end(), [](const Mapping& m) {
      return ExtensionOf(m.path) == "exe";
    });
    if (program != mappings.end()) {
      modules->push_back(ModuleOf(*program));
      seen.insert(program->path);
      for (const Mapping& mapping : mappings) {
        if (IsWindowsModule(mapping.path) && seen.insert(mapping.path).second) {
          modules->push_back(ModuleOf(mapping));
        }
      }
      return kOk;
    }
  }
  seen.insert(executable.path);
  modules->push_back(std::move(executable));
  for (const Mapping& mapping : mappings) {
    if (mapping.executable && seen.insert(mapping.path).second) {
      modules->push_back(ModuleOf(mapping));
    }
  }
  return kOk;
}

Error ListProcessModules(uint32_t id, std::vector<std::string>* paths) {
  paths->clear();
  std::vector<ProcessModule> modules;
  const Error error = ReadProcessModules(id, &modules);
  // After an error the list is empty, so no paths are added.
  for (ProcessModule& module : modules) paths->push_back(std::move(module.path));
  return error;
}

Error OpenProcess(uint32_t id, std::unique_ptr<ProcessHandle>* process) {
  // pid_t is signed, so a number above INT32_MAX would turn negative: 4294967295 would become -1.
  if (id == 0 || id > static_cast<uint32_t>(INT32_MAX)) return kInvalidParameter;
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0u);
  if (fd < 0) return errno == ESRCH ? kInvalidParameter : PosixError(errno);
  *process = std::make_unique<PosixProcess>(id, static_cast<int>(fd));
  return kOk;
}

Error ReadProcessName(uint32_t id, std::string* name) {
  name->clear();
  std::ifstream in("/proc/" + std::to_string(id) + "/comm");
  if (!in || !std::getline(in, *name)) return kInvalidParameter;
  return kOk;
}

Error GetFileIdentity(const std::string& path, FileIdentity* identity) {
  struct stat info;
  // stat follows symbolic links, so the identity is that of the link's target.
  if (::stat(path.c_str(), &info) != 0) return PosixError(errno);
  *identity = IdentityOf(info);
  return kOk;
}

}  // namespace vellum::platform::posix

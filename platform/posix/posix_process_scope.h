// The processes the POSIX engine sees as the machine's: the memory scan,
// FileCheckProcess and the process actions all list and open processes
// through one ProcessScope, so that they see the same machine.
//
// Without a Wine prefix that is every process of /proc. With
// VELLUM_WINE_PREFIX=DIR (the engine's machine is that Wine prefix) it is
// only the programs running in that prefix; VELLUM_WINE_PREFIX_SCOPE=registry
// keeps the prefix to the registry and the users' cookie folders, and the
// processes the whole machine's.
//
// A process runs in the prefix when its executable is Wine's loader and it
// maps a file from its Wine server's folder, `server-DEV-INODE`, whose DEV and
// INODE (hexadecimal) are the device and inode of the prefix folder: Wine
// names that folder from the prefix folder it connects to, and every Wine
// process maps the server's shared data from it for as long as it runs. The
// test holds when the prefix is reached through a link, moved or renamed
// since, or named differently in the process's WINEPREFIX (or not at all, for
// ~/.wine), and another folder cannot pass for the prefix by its path. Other
// processes (Linux programs, the wineserver itself, Wine programs of other
// prefixes) are not of the prefix, nor is a process whose /proc entries
// cannot be read.
#ifndef VELLUM_PLATFORM_POSIX_POSIX_PROCESS_SCOPE_H_
#define VELLUM_PLATFORM_POSIX_POSIX_PROCESS_SCOPE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vellum::platform::posix {

class ProcessScope {
 public:
  // Every process of `proc` (the kernel's /proc, or a folder of its form).
  explicit ProcessScope(std::string proc = "/proc");
  // Only the programs running in the Wine prefix `folder`.
  static ProcessScope OfWinePrefix(std::string folder, std::string proc = "/proc");
  // What the environment says (see above).
  static ProcessScope FromEnvironment();

  bool Limited() const { return !prefix_.empty(); }
  // The processes of the scope, in increasing order; 3 when the prefix
  // folder is not there.
  Error ListIds(std::vector<uint32_t>* ids) const;
  // kOk when process `id` is in the scope; 87 when it is not (as when no
  // process has the number).
  Error Check(uint32_t id) const;
  // The module paths of a process of the scope; 87 for one outside it.
  Error ListModules(uint32_t id, std::vector<std::string>* paths) const;
  // Holds a process of the scope (87 for one outside it): checked while held,
  // so that it is the process that was checked.
  Error Open(uint32_t id, std::unique_ptr<ProcessHandle>* process) const;

 private:
  Error ServerFolder(std::string* name) const;
  bool RunsInPrefix(uint32_t id, const std::string& server_folder) const;

  std::string proc_;
  std::string prefix_;  // empty: every process
};

}  // namespace vellum::platform::posix

#endif  // VELLUM_PLATFORM_POSIX_POSIX_PROCESS_SCOPE_H_

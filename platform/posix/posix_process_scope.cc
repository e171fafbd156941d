/*
 * Decides which processes count as the machine's, and lists, checks and opens them by that rule.
 * An empty prefix_ lets every process through; otherwise the prefix's server folder name is worked
 * out anew for each call and sought among the folders of the files a process maps. ListIds and
 * Check share that test through RunsInPrefix, while ListModules and Open rest on Check. No result
 * is cached, so an answer holds for the moment it was asked.
 */
#include "platform/posix/posix_process_scope.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/posix/posix_proc_maps.h"
#include "platform/posix/posix_processes.h"
#include "platform/posix/posix_registry.h"
#include "platform/posix/posix_wine_server.h"

namespace vellum::platform::posix {

namespace {

// The name of the folder that holds `path`'s file ("" for a file at the root).
std::string_view FolderNameOf(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  // Returns early for a slash at 0, as slash - 1 would wrap round. For "/tmp/server-1-2/map" the
  // slashes found are at 15 and 4, which leaves "server-1-2".
  if (slash == std::string_view::npos || slash == 0) return {};
  const size_t before = path.find_last_of('/', slash - 1);
  return path.substr(before + 1, slash - before - 1);
}

}  // namespace

ProcessScope::ProcessScope(std::string proc) : proc_(std::move(proc)) {}

ProcessScope ProcessScope::OfWinePrefix(std::string folder, std::string proc) {
  ProcessScope scope(std::move(proc));
  scope.prefix_ = std::move(folder);
  return scope;
}

ProcessScope ProcessScope::FromEnvironment() {
  const char* prefix = WinePrefixFromEnvironment();
  const char* scope = std::getenv("VELLUM_WINE_PREFIX_SCOPE");
  // The value "registry" alone lifts the limit; any other value, or none, keeps the processes to
  // the prefix.
  if (prefix == nullptr || (scope != nullptr && std::strcmp(scope, "registry") == 0)) {
    return ProcessScope();
  }
  return OfWinePrefix(prefix);
}

// The prefix's server folder name; 3 when the prefix folder is not there.
Error ProcessScope::ServerFolder(std::string* name) const {
  return WineServerFolderName(prefix_, name) ? kOk : kPathNotFound;
}

bool ProcessScope::RunsInPrefix(uint32_t id, const std::string& server_folder) const {
  const std::string base = proc_ + "/" + std::to_string(id);
  std::string executable;
  bool deleted = false;
  if (!ReadExecutableLink(base + "/exe", &executable, &deleted)) return false;
  // Tested before the maps are read, which spares reading them for every process that is not
  // Wine's.
  if (!IsWineLoader(executable)) return false;
  for (const Mapping& mapping : ReadMappings(base + "/maps")) {
    if (FolderNameOf(mapping.path) == server_folder) return true;
  }
  return false;
}

Error ProcessScope::ListIds(std::vector<uint32_t>* ids) const {
  ids->clear();
  std::string server_folder;
  if (Limited()) {
    // Worked out once for the whole list, and before any process is read: without the prefix
    // folder the call fails rather than giving an empty list.
    if (Error error = ServerFolder(&server_folder)) return error;
  }
  std::vector<uint32_t> all;
  if (Error error = ListProcessIds(&all, proc_)) return error;
  if (!Limited()) {
    *ids = std::move(all);
    return kOk;
  }
  for (const uint32_t id : all) {
    if (RunsInPrefix(id, server_folder)) ids->push_back(id);
  }
  return kOk;
}

Error ProcessScope::Check(uint32_t id) const {
  if (!Limited()) return kOk;
  std::string server_folder;
  // A prefix folder that is not there puts every process outside the scope, so Check answers 87
  // here where ListIds answers 3.
  if (ServerFolder(&server_folder) != kOk || !RunsInPrefix(id, server_folder)) {
    return kInvalidParameter;
  }
  return kOk;
}

Error ProcessScope::ListModules(uint32_t id, std::vector<std::string>* paths) const {
  paths->clear();
  if (Error error = Check(id)) return error;
  return ListProcessModules(id, paths);
}

Error ProcessScope::Open(uint32_t id, std::unique_ptr<ProcessHandle>* process) const {
  std::unique_ptr<ProcessHandle> held;
  // Opened first and checked second: the handle pins the process, while Check reads /proc by
  // number alone. In the other order the number could pass to another process in between.
  if (Error error = OpenProcess(id, &held)) return error;
  if (Limited()) {
    if (Error error = Check(id)) return error;
    // What /proc showed was the held process's only if it still runs: its
    // number cannot have gone to another before it ended.
    uint32_t code = 0;
    if (held->ExitCode(&code) != kOk || code != kStillActive) return kInvalidParameter;
  }
  *process = std::move(held);
  // Handed over only on success; on every earlier return `held` closes the handle and *process is
  // left untouched.
  return kOk;
}

}  // namespace vellum::platform::posix

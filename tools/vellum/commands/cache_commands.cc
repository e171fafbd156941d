// vellum cache clear: drops the digest cache of the data folder, so that the
// next scan reads every file again. The cache holds file digests, never
// verdicts; dropping it changes no result, only the time the next scan takes.
#include <memory>
#include <string>
#include <vector>

#include "tools/vellum/commands/commands.h"
#include "tools/vellum/fields/exit_codes.h"
#include "tools/vellum/host/folder_lock.h"
#include "tools/vellum/host/host_files.h"
#include "tools/vellum/output/json_lines.h"

namespace vellum::cli {

namespace {

constexpr const char* kCacheName = "digests.cache";

std::string InFolder(const std::string& folder, const std::string& name) {
  if (!folder.empty() && (folder.back() == '/' || folder.back() == host::Separator())) {
    return folder + name;
  }
  return folder + host::Separator() + name;
}

// The cache file, a copy the engine set aside as damaged, and the
// temporaries of saves that were ended in the middle ("digests.cache.HEX.tmp").
bool IsCacheFile(const std::string& name) {
  const std::string prefix = std::string(kCacheName) + ".";
  if (name == kCacheName || name == prefix + "damaged") return true;
  return name.rfind(prefix, 0) == 0 && name.size() > prefix.size() + 4 &&
         name.compare(name.size() - 4, 4, ".tmp") == 0;
}

int RunCache(const CommandContext& context, const std::vector<std::string>& operands) {
  if (operands.size() != 1 || operands[0] != "clear") {
    return context.Usage("cache takes one action: clear");
  }
  const std::string file = InFolder(context.data_folder, kCacheName);
  std::vector<std::string> removed;
  if (host::IsDirectory(context.data_folder)) {
    std::string error;
    // Under the folder's lock: no scan of another command writes the cache
    // meanwhile.
    std::unique_ptr<FolderLock> lock = FolderLock::Acquire(context.data_folder, [&context] {
      context.Notice("waiting for another vellum command to finish with " + context.data_folder);
    }, &error);
    if (lock == nullptr) return context.Fail(error);
    for (const std::string& name : host::ListFolder(context.data_folder)) {
      if (!IsCacheFile(name)) continue;
      const std::string path = InFolder(context.data_folder, name);
      if (!host::RemoveFile(path) && host::Exists(path)) {
        return context.Fail(path + " could not be removed (check the folder's permissions)");
      }
      removed.push_back(path);
    }
  }
  const bool had_cache = !removed.empty();
  if (context.json) {
    JsonObject object = JsonLine("cache");
    object["action"] = "clear";
    object["file"] = file;
    object["removed"] = had_cache;
    WriteJsonLine(context.out, object);
  } else if (had_cache) {
    std::fprintf(context.out, "removed the digest cache %s: the next scan reads every file\n",
                 file.c_str());
  } else {
    std::fprintf(context.out, "no digest cache in %s: nothing to remove\n",
                 context.data_folder.c_str());
  }
  std::fflush(context.out);
  return kExitClean;
}

}  // namespace

void DeclareCacheCommands(CommandLine& line) {
  auto operands = std::make_shared<std::vector<std::string>>();
  line.Add("cache", operands.get(), [operands](const CommandContext& context) {
    return RunCache(context, *operands);
  });
}

}  // namespace vellum::cli

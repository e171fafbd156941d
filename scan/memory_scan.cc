#include "scan/memory_scan.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cipher/file_digest.h"
#include "cipher/md5.h"
#include "engine/scan_engine.h"
#include "scan/file_check.h"
#include "scan/file_paths.h"
#include "scan/cached_digest.h"
#include "scan/module_digest_cache.h"
#include "scan/scan_launcher.h"
#include "scan/scan_poll.h"

namespace vellum {

namespace {

constexpr std::string_view kHostProcesses[] = {"rundll32.exe", "svchost.exe",
                                               "iexplore.exe"};
constexpr uint32_t kScanAccess =
    platform::kProcessQueryInformation | platform::kProcessVmRead;

// The digest of a module's file, read through the process (or taken from
// this scan's cache, else from the lasting digest cache when the host turned
// it on), or a failure text when its file cannot be reached.
std::string ModuleDigest(platform::ProcessHandle& process,
                         const platform::ProcessModule& module, ModuleDigestCache& cache,
                         DigestCache* lasting, std::atomic<uint64_t>* bytes_read) {
  const bool cacheable = module.identity_known && !module.replaced;
  if (cacheable) {
    if (std::optional<std::string> known = cache.Find(module.identity)) return *known;
  }
  std::unique_ptr<platform::ReadableFile> file;
  const std::string failure = OpenForDigest(
      [&](std::unique_ptr<platform::ReadableFile>* opened) {
        return process.OpenModule(module, opened);
      },
      &file);
  if (!failure.empty()) return failure;
  std::string digest = DigestThroughCache(*file, lasting, bytes_read);
  if (cacheable && IsDigestText(digest)) cache.Store(module.identity, digest);
  return digest;
}

// The file digests of `kinds` of a module's file, read through the process
// (or taken from this scan's cache, else from the lasting digest cache when
// the host turned it on).
platform::Error ModuleDigests(platform::ProcessHandle& process,
                              const platform::ProcessModule& module, ModuleDigestCache& cache,
                              DigestKinds kinds, Digests* digests, DigestCache* lasting,
                              std::atomic<uint64_t>* bytes_read) {
  const bool cacheable = module.identity_known && !module.replaced;
  if (cacheable) {
    if (std::optional<Digests> known = cache.FindDigests(module.identity, kinds)) {
      *digests = *known;
      return platform::kOk;
    }
  }
  const platform::Error error = ReadFileDigests(
      [&](std::unique_ptr<platform::ReadableFile>* file) {
        return process.OpenModule(module, file);
      },
      kinds, digests, lasting, bytes_read);
  if (cacheable && error == platform::kOk) cache.StoreDigests(module.identity, *digests);
  return error;
}

// The size CheckFile is given: the mapped file's, else what the path names
// now (0 when nothing); a replaced file's path is never looked at.
uint64_t ModuleSize(platform::Platform& platform, const platform::ProcessModule& module) {
  // A known size of 0 is believed only for a replaced file; otherwise the path is asked below.
  if (module.identity_known && (module.identity.size != 0 || module.replaced)) {
    return module.identity.size;
  }
  if (module.replaced) return 0;
  uint64_t size = 0;
  return platform.FileSize(module.path, &size) == platform::kOk ? size : 0;
}

int32_t CheckModule(ScanEngine& engine, platform::ProcessHandle& process,
                    const platform::ProcessModule& module, const std::string& id_text,
                    ModuleDigestCache& cache) {
  FileCheckRequest request;
  request.path = module.path.c_str();
  request.size = ModuleSize(engine.Platform(), module);
  request.size_known = true;
  request.process_flag = true;
  request.process_id_text = id_text;
  const DigestSource digests = [&](const std::string&) {
    return ModuleDigest(process, module, cache, engine.DigestCacheInUse(),
                        engine.DigestBytesRead());
  };
  const DigestsSource file_digests = [&](DigestKinds kinds, Digests* out) {
    return ModuleDigests(process, module, cache, kinds, out, engine.DigestCacheInUse(),
                         engine.DigestBytesRead());
  };
  return CheckFile(engine, request, &digests, &file_digests);
}

// Counts a running process the scan may not read (another user's, a
// protected one) as an entry it could not read: "process ID (NAME)", or
// "process ID" where the system tells no name.
void CountUnreadProcess(ScanEngine& engine, uint32_t id) {
  std::string text = "process " + std::to_string(id);
  std::string name;
  if (engine.Platform().ProcessName(id, &name) == platform::kOk && !name.empty()) {
    text += " (" + name + ")";
  }
  std::lock_guard<std::recursive_mutex> guard(engine.Lock());
  engine.Unread().Add(std::move(text));
}

// True while the process runs (one that ended since it was listed is gone,
// not unread).
bool StillRuns(platform::ProcessHandle& process) {
  uint32_t code = 0;
  return process.ExitCode(&code) == platform::kOk && code == platform::kStillActive;
}

bool ProcessListReadable(ScanEngine& engine, std::vector<uint32_t>* ids) {
  platform::Platform& platform = engine.Platform();
  return engine.ProcessStatusLoaded() && platform.ProcessStatusAvailable() &&
         platform.ListProcessIds(ids) == platform::kOk;
}

}  // namespace

// Finds a host name anywhere after the first character, with letter case kept: a path ending in
// "\svchost.exe" matches, but a bare "svchost.exe" does not.
bool NamesHostProcess(std::string_view path) {
  for (std::string_view host : kHostProcesses) {
    if (path.size() > 1 && path.find(host, 1) != std::string_view::npos) return true;
  }
  return false;
}

void RunMemoryScan(ScanEngine& engine) {
  std::vector<uint32_t> ids;
  if (!ProcessListReadable(engine, &ids)) return EndScan(engine, false);
  const int32_t mode = engine.MemoryScanMode();
  ModuleDigestCache cache;  // for this scan only
  for (const uint32_t id : ids) {
    if (!PollPauseAndCancel(engine)) return EndScan(engine, true);
    std::unique_ptr<platform::ProcessHandle> process;
    const platform::Error opened = engine.Platform().OpenProcess(id, kScanAccess, &process);
    if (opened != platform::kOk || !process) {
      // Refused (5): unread. Gone since the listing (87): nothing.
      if (opened == platform::kAccessDenied) CountUnreadProcess(engine, id);
      continue;
    }
    std::vector<platform::ProcessModule> modules;
    if (const platform::Error listed = process->ListModules(&modules); listed != platform::kOk) {
      if (listed == platform::kAccessDenied && StillRuns(*process)) {
        CountUnreadProcess(engine, id);
      }
      continue;
    }
    const std::string id_text = std::to_string(id);
    size_t to_check = mode <= 1 ? 1 : modules.size();
    for (size_t index = 0; index < to_check && index < modules.size(); ++index) {
      if (!PollPauseAndCancel(engine)) return EndScan(engine, true);
      const platform::ProcessModule& module = modules[index];
      if (module.path.empty()) continue;
      if (mode == 1 && to_check == 1 && NamesHostProcess(module.path)) {
        to_check = modules.size();
      }
      CheckModule(engine, *process, module, id_text, cache);
      SleepItemDelay(engine);
    }
  }
  EndScan(engine, false);
}

int32_t CheckProcessesOf(ScanEngine& engine, int32_t clear, const char* executable) {
  if (engine.OsKind() < kOsWindowsNt4) return kCheckFound;
  // Clearing comes before the argument is tested, so it happens even when `executable` is null.
  if (clear == 1) {
    std::lock_guard<std::recursive_mutex> guard(engine.Lock());
    engine.Detections().Clear();
  }
  if (executable == nullptr) return kCheckNotFound;
  std::vector<uint32_t> ids;
  if (!ProcessListReadable(engine, &ids)) return kCheckNotFound;
  const std::string wanted = UpperAscii(executable);
  ModuleDigestCache cache;
  bool found = false;
  for (const uint32_t id : ids) {
    std::unique_ptr<platform::ProcessHandle> process;
    if (engine.Platform().OpenProcess(id, kScanAccess, &process) != platform::kOk ||
        !process) {
      continue;
    }
    std::vector<platform::ProcessModule> modules;
    if (process->ListModules(&modules) != platform::kOk || modules.empty()) continue;
    // The first module's path stands for the process. The whole path must be equal apart from
    // letter case, so a bare file name does not match a full path.
    if (UpperAscii(modules.front().path) != wanted) continue;
    const std::string id_text = std::to_string(id);
    for (const platform::ProcessModule& module : modules) {
      if (module.path.empty()) continue;
      // A hit does not end the search; the remaining modules and any further processes of the same
      // executable are still checked.
      if (CheckModule(engine, *process, module, id_text, cache) == kCheckFound) found = true;
      SleepItemDelay(engine);
    }
  }
  return found ? kCheckFound : kCheckNotFound;
}

}  // namespace vellum

// memory_scan_bench: the memory scan in mode 2 over every process of this
// machine against md5sum over the distinct module files those processes
// map, in the same run.
//
//   reference:  the distinct regular files that the processes' modules are
//               (by device and inode), listed once, digested by one md5sum
//               run (xargs -0 md5sum), as a scan that reads each file once
//               would read them;
//   scan:       ScanMemory's worker (RunMemoryScan, mode 2) on an engine
//               whose extension list holds the key of every module, so that
//               every module takes the digest test; its per-scan digest
//               cache reads a file mapped by many processes once.
//
// The page cache is warmed by one md5sum run first; then each measurement
// runs three times, taking turns, and the medians are printed with the
// number of processes and of distinct module files, and the ratio scan /
// md5sum. Target: at most 1.2. Exits 1 when the ratio is above it.
// Processes that cannot be read (other users', without privileges) are left
// out of both sides alike. POSIX with /proc only.
//
//   memory_scan_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "engine/scan_engine.h"
#include "platform/platform.h"
#include "scan/file_paths.h"
#include "scan/memory_scan.h"

namespace {

using Clock = std::chrono::steady_clock;
using vellum::platform::DefaultPlatform;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  vellum::platform::Platform& platform = DefaultPlatform();
  std::vector<uint32_t> ids;
  if (platform.ListProcessIds(&ids) != vellum::platform::kOk) return 2;
  std::set<std::tuple<uint64_t, uint64_t>> seen;
  std::vector<std::string> files;
  std::set<std::string> keys;
  size_t processes = 0;
  for (uint32_t id : ids) {
    std::unique_ptr<vellum::platform::ProcessHandle> process;
    if (platform.OpenProcess(id, 0x410, &process) != vellum::platform::kOk) continue;
    std::vector<vellum::platform::ProcessModule> modules;
    if (process->ListModules(&modules) != vellum::platform::kOk) continue;
    ++processes;
    for (const auto& module : modules) {
      if (module.replaced || !module.identity_known) continue;
      if (seen.emplace(module.identity.volume, module.identity.index).second) {
        files.push_back(module.path);
        keys.insert(vellum::ExtensionKey(module.path));
      }
    }
  }

  char list_path[] = "/tmp/vellum-memory-bench-XXXXXX";
  const int fd = ::mkstemp(list_path);
  if (fd < 0) return 2;
  FILE* list = ::fdopen(fd, "w");
  for (const std::string& file : files) std::fwrite(file.c_str(), 1, file.size() + 1, list);
  std::fclose(list);
  const std::string md5sum =
      std::string("xargs -0 md5sum < '") + list_path + "' > /dev/null 2>&1";

  vellum::ScanEngine engine(platform, vellum::platform::kPriorityAsCreated, 0);
  engine.OpenDataFolder("/tmp", "key");
  engine.Tables().ResetTables(vellum::DefinitionTableSets::kMainSet);
  vellum::DefinitionsHeaderTexts header;
  {
    vellum::TableHandlers handlers(engine.Tables(), header);
    for (const std::string& key : keys) {
      handlers.OnText(vellum::kSectionExtensions, vellum::kOperationFull, key);
    }
  }
  engine.SetState(vellum::kStateReady);
  engine.SetMemoryScanMode(2);

  if (std::system(md5sum.c_str()) < 0) return 2;  // warms the page cache
  std::vector<double> reference, scan;
  for (int round = 0; round < 3; ++round) {
    Clock::time_point start = Clock::now();
    if (std::system(md5sum.c_str()) < 0) return 2;
    reference.push_back(Seconds(start));
    start = Clock::now();
    vellum::RunMemoryScan(engine);
    scan.push_back(Seconds(start));
  }
  std::remove(list_path);

  const double ratio = Median(scan) / Median(reference);
  std::printf("processes read:         %zu\n", processes);
  std::printf("distinct module files:  %zu\n", files.size());
  std::printf("md5sum (median of 3):   %.3f s\n", Median(reference));
  std::printf("memory scan, mode 2:    %.3f s\n", Median(scan));
  std::printf("scan / md5sum:          %.2f (target <= 1.20)\n", ratio);
  return ratio <= 1.2 ? 0 : 1;
}

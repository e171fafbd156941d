// registry_scan_bench: the registry scan over a Wine prefix, through the
// engine core and the POSIX backend (VELLUM_WINE_PREFIX), beside the time to
// read the prefix's files in the same run.
//
//   definitions: 100,000 RegistryTable entries (keys and values, 1 in 100
//                present in the prefix), 1,000 class identifiers x 20 key
//                prefixes (20,000 keys opened, 1 in 100 present), 10,000
//                uninstall entries (1 in 100 present), 20 start-up names;
//   prefix:      a system.reg and user.reg in Wine's form, with the present
//                traces among `filler` other keys (40,000 by default, about
//                the size of a used prefix's system.reg).
//
// The program prints the time to read the prefix (PosixRegistry over the
// folder), the time of the whole scan with all its events, the scan time per
// key opened, and the same scan over a prefix with twice the filler keys and
// over half the definitions. The scan's cost is one lookup per entry: per
// entry it must stay flat when the prefix doubles (ratio near 1) and when the
// definitions halve, never grow with entries x keys. POSIX only.
//
//   registry_scan_bench [filler]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "engine/scan_engine.h"
#include "platform/posix/posix_registry.h"
#include "scan/registry_scan.h"
#include "scan/scan_launcher.h"

namespace {

using Clock = std::chrono::steady_clock;
using vellum::platform::kCurrentUser;
using vellum::platform::kLocalMachine;

constexpr int kRegistryEntries = 100000;
constexpr int kClsids = 1000;
constexpr int kPrefixes = 20;
constexpr int kUninstall = 10000;

std::string Clsid(int i) {
  char text[64];
  std::snprintf(text, sizeof text, "{0E11A5E5-0000-4000-8000-%012d}", i);
  return text;
}

void WritePrefix(const std::string& folder, int filler) {
  std::filesystem::create_directories(folder);
  std::ofstream system(folder + "/system.reg");
  system << "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n";
  for (int i = 0; i < filler; ++i) {
    system << "\n[Software\\\\Filler\\\\Key" << i << "] 1700000000\n#time=1d9a0b0c0d0e0f0\n"
           << "\"Value\"=\"filler \\xe9" << i << "\"\n";
  }
  for (int i = 0; i < kRegistryEntries; i += 100) {
    system << "\n[Software\\\\Traces\\\\Key" << i << "] 1700000000\n\"Name" << i
           << "\"=dword:00000001\n";
  }
  for (int i = 0; i < kClsids; i += 100) {
    system << "\n[Software\\\\Classes\\\\CLSID\\\\" << Clsid(i) << "] 1700000000\n@=\"x\"\n";
  }
  for (int i = 0; i < kUninstall; i += 100) {
    system << "\n[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Entry" << i
           << "] 1700000000\n\"DisplayName\"=\"x\"\n";
  }
  system << "\n[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run] 1700000000\n"
            "\"Start3\"=\"c:\\\\x.exe\"\n";
  std::ofstream user(folder + "/user.reg");
  user << "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
          "#arch=win32\n\n[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run] 1700000000\n"
          "\"Start5\"=\"c:\\\\y.exe\"\n";
}

void LoadTables(vellum::ScanEngine& engine, int registry_entries) {
  engine.Tables().ResetTables(vellum::DefinitionTableSets::kMainSet);
  vellum::TableHandlers handlers(engine.Tables(), engine.Header());
  for (int i = 0; i < registry_entries; ++i) {
    // Even entries name keys, odd ones values of the same keys.
    const std::string key = "Software\\Traces\\Key" + std::to_string(i - i % 100);
    if (i % 2 == 0) {
      handlers.OnRegistry(vellum::kOperationFull, 1 + i % 60000, kLocalMachine,
                          key + (i % 100 == 0 ? "" : "x" + std::to_string(i)), "");
    } else {
      handlers.OnRegistry(vellum::kOperationFull, 1 + i % 60000, kCurrentUser, key,
                          "Name" + std::to_string(i));
    }
  }
  for (int i = 0; i < kClsids; ++i) {
    handlers.OnIdText(vellum::kSectionClsid, vellum::kOperationFull, 1 + i, Clsid(i));
  }
  for (int p = 0; p < kPrefixes; ++p) {
    handlers.OnRootText(vellum::kOperationFull, kLocalMachine,
                        p == 0 ? "Software\\Classes\\CLSID\\"
                               : "Software\\Classes\\Prefix" + std::to_string(p) + "\\");
  }
  for (int i = 0; i < kUninstall; ++i) {
    handlers.OnIdText(vellum::kSectionAddRemove, vellum::kOperationFull, 1 + i,
                      "Entry" + std::to_string(i));
  }
  for (int i = 0; i < 20; ++i) {
    handlers.OnIdText(vellum::kSectionStartup, vellum::kOperationFull, 1 + i,
                      "Start" + std::to_string(i));
  }
}

// Seconds to read the prefix, seconds of the scan, detections.
struct Run {
  double read = 0, scan = 0;
  int detections = 0;
};

Run Measure(const std::string& prefix, const std::string& data, int registry_entries) {
  Run run;
  auto start = Clock::now();
  {
    vellum::platform::posix::PosixRegistry registry(prefix, true);
  }
  run.read = std::chrono::duration<double>(Clock::now() - start).count();
  // The platform of the process reads the prefix once; a scan of another
  // prefix in the same process needs a platform of its own: the child does it.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::abort();
  const pid_t child = fork();
  if (child == 0) {
    setenv("VELLUM_WINE_PREFIX", prefix.c_str(), 1);
    vellum::ScanEngine engine(vellum::platform::DefaultPlatform(), 3, 0);
    engine.OpenDataFolder(data.c_str(), "key");
    LoadTables(engine, registry_entries);
    engine.SetState(vellum::kStateReady);
    const auto begin = Clock::now();
    vellum::LaunchScan(engine, nullptr, [&engine] { vellum::RegistryScanWorker(engine); });
    while (engine.State() != vellum::kStateReady) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    Run result;
    result.scan = std::chrono::duration<double>(Clock::now() - begin).count();
    result.detections = engine.Detections().Count();
    if (write(pipe_fds[1], &result, sizeof result) != sizeof result) _exit(1);
    _exit(0);
  }
  Run result;
  if (read(pipe_fds[0], &result, sizeof result) != sizeof result) std::abort();
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  run.scan = result.scan;
  run.detections = result.detections;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int filler = argc > 1 ? std::atoi(argv[1]) : 40000;
  char pattern[] = "/tmp/vellum-registry-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string work = pattern;
  const std::string data = work + "/data";
  std::filesystem::create_directories(data);
  WritePrefix(work + "/small", filler);
  WritePrefix(work + "/large", 2 * filler);
  const double opened = kRegistryEntries + kClsids * kPrefixes + kUninstall;

  const Run small = Measure(work + "/small", data, kRegistryEntries);
  const Run large = Measure(work + "/large", data, kRegistryEntries);
  const Run half = Measure(work + "/small", data, kRegistryEntries / 2);
  std::printf("prefix of %d filler keys: read %.3f s; scan %.3f s (%d detections, %.2f us "
              "per key opened)\n",
              filler, small.read, small.scan, small.detections, 1e6 * small.scan / opened);
  std::printf("prefix of %d filler keys: read %.3f s; scan %.3f s (%d detections)\n",
              2 * filler, large.read, large.scan, large.detections);
  const double half_opened = kRegistryEntries / 2 + kClsids * kPrefixes + kUninstall;
  std::printf("half the registry entries: scan %.3f s (%.2f us per key opened)\n", half.scan,
              1e6 * half.scan / half_opened);
  std::printf("ratios: scan with twice the prefix / scan = %.2f (flat: one lookup per "
              "entry); per key, half the entries / all = %.2f\n",
              large.scan / small.scan, (half.scan / half_opened) / (small.scan / opened));
  std::filesystem::remove_all(work);
  return 0;
}

/*
 * Each launcher first refuses on its own conditions, without the busy flag, then hands LaunchScan
 * two callables. The first stores arguments before LaunchScan returns, so it may capture locals by
 * reference. The second runs on the worker and can outlast the launcher's call, so it captures
 * only the engine, which must outlive the scan.
 */
#include "scan/scan_starts.h"

#include "scan/cookie_scan.h"

#include <mutex>
#include <string>

#include "engine/scan_engine.h"
#include "scan/directory_scan.h"
#include "scan/memory_scan.h"
#include "scan/registry_scan.h"
#include "scan/scan_launcher.h"

namespace vellum {

namespace {

bool TablesLoaded(const ScanEngine& engine) { return engine.Tables().Main() != nullptr; }

// Empties the unread entries: a scan that reports them starts.
void ResetUnread(ScanEngine& engine) {
  // Runs only inside a launch, so a start refused for its state keeps the last scan's entries.
  std::lock_guard<std::recursive_mutex> guard(engine.Lock());
  engine.Unread().Reset();
}

}  // namespace

int32_t StartDirectoryScan(ScanEngine& engine, const char* folder, int32_t recurse) {
  if (engine.State() != kStateReady) return kScanNotReady;
  // Tested before the copy below, since a std::string cannot be built from null.
  if (folder == nullptr) return kScanNoEngine;
  std::string root(folder);
  // The arguments are stored under the busy flag, once this launch is
  // certain to start: a launch that loses a race leaves them alone.
  return LaunchScan(
      engine,
      [&] {
        engine.SetScanFolder(std::move(root));
        engine.SetRecursionFlag(recurse == 1);
        engine.SetScanFilter(engine.FilterSettings());
        std::lock_guard<std::recursive_mutex> guard(engine.Lock());
        engine.Unread().Reset();
        engine.SkippedLinks().Reset();
      },
      [&engine] { RunDirectoryScan(engine); });
}

int32_t StartMemoryScan(ScanEngine& engine, int32_t mode) {
  if (engine.State() != kStateReady) return kScanNotReady;
  // No worker runs here: the state stays 3, the mode is not stored and no end status follows.
  if (engine.OsKind() < kOsWindowsNt4) return kScanStarted;  // nothing to scan
  return LaunchScan(
      engine,
      [&] {
        engine.SetMemoryScanMode(mode);
        std::lock_guard<std::recursive_mutex> guard(engine.Lock());
        engine.Unread().Reset();
      },
      [&engine] { RunMemoryScan(engine); });
}

int32_t StartRegistryScan(ScanEngine& engine) {
  // LaunchScan tests the state again under the busy flag, but the tables are tested only here.
  if (engine.State() != kStateReady || !TablesLoaded(engine)) return kScanNotReady;
  return LaunchScan(engine, [&] { ResetUnread(engine); },
                    [&engine] { RegistryScanWorker(engine); });
}

int32_t StartCookieScan(ScanEngine& engine) {
  if (engine.State() != kStateReady || !TablesLoaded(engine)) return kScanNotReady;
  return LaunchScan(engine, [&] { ResetUnread(engine); },
                    [&engine] { CookieScanWorker(engine); });
}

}  // namespace vellum

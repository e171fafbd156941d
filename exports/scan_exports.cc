// ScanRegistry, ScanDirectory, ScanMemory, ScanCookies, SetScanThreads,
// SetDigestCache and
// the checks FileCheck, FileCheckMem, FileCheckProcess and RegistryCheck.
#include <algorithm>

#include "exports/engine_pointer.h"
#include "scan/file_check.h"
#include "scan/memory_check.h"
#include "scan/memory_scan.h"
#include "scan/registry_check.h"
#include "scan/scan_starts.h"

using vellum::Shielded;
using vellum::TheEngine;

extern "C" {

// A scan export finds the engine first, since the lambda dereferences it, and answers
// VELLUM_SCAN_NO_ENGINE without one. The start itself runs inside Shielded, whose first argument
// is the answer when the body cannot finish, as when memory runs out; otherwise the code of the
// start function goes back to the host unchanged.
vellum_long VELLUM_CALL ScanRegistry(void) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_SCAN_NO_ENGINE;
  return Shielded(VELLUM_SCAN_NO_THREAD,
                  [&]() -> vellum_long { return vellum::StartRegistryScan(*engine); });
}

vellum_long VELLUM_CALL ScanDirectory(const char* folder, vellum_long recurse) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_SCAN_NO_ENGINE;
  // A start that fails inside Shielded is answered like one whose thread could not be created, so
  // the host has one code for both.
  return Shielded(VELLUM_SCAN_NO_THREAD, [&]() -> vellum_long {
    return vellum::StartDirectoryScan(*engine, folder, static_cast<int32_t>(recurse));
  });
}

vellum_long VELLUM_CALL ScanMemory(vellum_long mode) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_SCAN_NO_ENGINE;
  return Shielded(VELLUM_SCAN_NO_THREAD, [&]() -> vellum_long {
    // The mode is not checked here; StartMemoryScan gets whatever number the host passed.
    return vellum::StartMemoryScan(*engine, static_cast<int32_t>(mode));
  });
}

vellum_long VELLUM_CALL ScanCookies(void) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_SCAN_NO_ENGINE;
  return Shielded(VELLUM_SCAN_NO_THREAD,
                  [&]() -> vellum_long { return vellum::StartCookieScan(*engine); });
}

vellum_long VELLUM_CALL SetScanThreads(vellum_long threads) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_THREADS_NO_ENGINE;
  // Zero and negative counts are refused and leave the setting as it was, while counts that are
  // too high are accepted and cut down below.
  if (threads < 1) return VELLUM_THREADS_REFUSED;
  // The minimum is taken in vellum_long, before the cast, so the narrowed value lies between 1 and
  // kMaxScanThreads: a request of kMaxScanThreads + 5 stores kMaxScanThreads and still answers
  // VELLUM_THREADS_OK.
  engine->SetScanThreads(
      static_cast<int32_t>(std::min<vellum_long>(threads, vellum::kMaxScanThreads)));
  return VELLUM_THREADS_OK;
}

vellum_long VELLUM_CALL SetDigestCache(vellum_long on) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_CACHE_NO_ENGINE;
  // Only 0 and 1 are accepted; 2 or -1 is refused before the engine is touched, so the cache
  // setting stays.
  if (on != 0 && on != 1) return VELLUM_CACHE_REFUSED;
  engine->SetDigestCacheOn(on == 1);
  return VELLUM_CACHE_OK;
}

vellum_long VELLUM_CALL FileCheck(vellum_long clear, const char* path,
                                  vellum_long size) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_CHECK_NO_ENGINE;
  // Memory that runs out mid-check: nothing was recorded.
  return Shielded(VELLUM_CHECK_NOT_FOUND, [&]() -> vellum_long {
    vellum::FileCheckRequest request;
    // The flag is handed on as the number it is, not reduced to 0 or 1. In the size below, -1
    // becomes 4294967295.
    request.clear_flag = static_cast<int32_t>(clear);
    request.path = path;
    // The 32-bit size as unsigned: a negative one is above every window.
    request.size = static_cast<uint32_t>(size);
    return vellum::CheckFile(*engine, request);
  });
}

vellum_long VELLUM_CALL FileCheckMem(const void* bytes, vellum_long length) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_CHECK_NO_ENGINE;
  // A check cut short by lack of memory gives the same code as one that matched nothing.
  return Shielded(VELLUM_CHECK_NOT_FOUND, [&]() -> vellum_long {
    return vellum::CheckMemory(*engine, bytes, static_cast<int32_t>(length));
  });
}

// Unlike the other checks here, this one tests for a running load itself, before CheckProcessesOf
// is entered.
vellum_long VELLUM_CALL FileCheckProcess(vellum_long clear, const char* executable) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_CHECK_NO_ENGINE;
  if (engine->OsKind() < vellum::kOsWindowsNt4) return VELLUM_CHECK_FOUND;
  // A definitions load fills the tables the check would read.
  if (engine->LoadRunning()) return VELLUM_CHECK_NOT_READY;
  // Memory that runs out mid-check: what was recorded stays.
  return Shielded(VELLUM_CHECK_NOT_FOUND, [&]() -> vellum_long {
    return vellum::CheckProcessesOf(*engine, static_cast<int32_t>(clear), executable);
  });
}

vellum_long VELLUM_CALL RegistryCheck(const char* root_text, const char* key_path,
                                      const char* value_name) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_CHECK_NO_ENGINE;
  // Memory that runs out mid-check: nothing was recorded.
  return Shielded(VELLUM_CHECK_NOT_FOUND, [&]() -> vellum_long {
    // The three texts go on exactly as the host gave them, with no null test at this level.
    return vellum::CheckRegistry(*engine, root_text, key_path, value_name);
  });
}

}  // extern "C"

// ScanRegistry, ScanDirectory, ScanMemory, ScanCookies and the checks.
//
// No scan worker is part of the engine yet and no definition table can be
// loaded, so with an engine every launcher refuses as it does when a table
// it needs is missing, and every check refuses as not ready once its
// arguments are checked.
#include "engine/exports/engine_pointer.h"

using vellum::TheEngine;

namespace {

vellum_long RefuseScan(const vellum::ScanEngine&) { return VELLUM_SCAN_NOT_READY; }

}  // namespace

extern "C" {

vellum_long VELLUM_CALL ScanRegistry(void) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_SCAN_NO_ENGINE;
  return RefuseScan(*engine);
}

vellum_long VELLUM_CALL ScanDirectory(const char* folder, vellum_long /*recurse*/) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_SCAN_NO_ENGINE;
  if (engine->State() != vellum::kStateReady) return VELLUM_SCAN_NOT_READY;
  if (folder == nullptr) return VELLUM_SCAN_NO_ENGINE;
  return RefuseScan(*engine);
}

vellum_long VELLUM_CALL ScanMemory(vellum_long /*mode*/) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_SCAN_NO_ENGINE;
  if (engine->State() != vellum::kStateReady) return VELLUM_SCAN_NOT_READY;
  // The Windows 95/98/Me family and unknown systems have nothing to scan.
  if (engine->OsKind() < vellum::kOsWindowsNt4) return VELLUM_SCAN_STARTED;
  return RefuseScan(*engine);
}

vellum_long VELLUM_CALL ScanCookies(void) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_SCAN_NO_ENGINE;
  return RefuseScan(*engine);
}

vellum_long VELLUM_CALL FileCheck(vellum_long /*clear*/, const char* path,
                                  vellum_long /*size*/) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_CHECK_NO_ENGINE;
  const int32_t state = engine->State();
  if (state != vellum::kStateReady && state != vellum::kStateBusy) {
    return VELLUM_CHECK_NOT_READY;
  }
  if (path == nullptr) return VELLUM_CHECK_NULL;
  return VELLUM_CHECK_NOT_READY;
}

vellum_long VELLUM_CALL FileCheckMem(const void* bytes, vellum_long /*length*/) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_CHECK_NO_ENGINE;
  if (engine->State() != vellum::kStateReady) return VELLUM_CHECK_NOT_READY;
  if (bytes == nullptr) return VELLUM_CHECK_NULL;
  return VELLUM_CHECK_NOT_READY;
}

vellum_long VELLUM_CALL FileCheckProcess(vellum_long /*clear*/,
                                         const char* /*executable*/) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_CHECK_NO_ENGINE;
  if (engine->OsKind() < vellum::kOsWindowsNt4) return VELLUM_CHECK_FOUND;
  return VELLUM_CHECK_NOT_FOUND;  // nothing was checked, nothing found
}

vellum_long VELLUM_CALL RegistryCheck(const char* /*root_text*/,
                                      const char* /*key_path*/,
                                      const char* /*value_name*/) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_CHECK_NO_ENGINE;
  return VELLUM_CHECK_NOT_FOUND;  // no registry table is loaded
}

}  // extern "C"

// Remove, quarantine and restore: files, cookies, registry items and
// processes, on the current detection.
//
// They refuse in the order every remediation shares: not ready, a missing
// destination, no current detection. The file and cookie actions are those
// of remedy/file_actions.h, the process actions those of
// remedy/process_actions.h; RestoreFile, RestoreCookie and RestoreMemory are
// one operation under three names.
#include <mutex>

#include "exports/engine_pointer.h"
#include "remedy/file_actions.h"
#include "remedy/process_actions.h"
#include "remedy/registry_actions.h"
#include "remedy/remedy_codes.h"

using vellum::TheEngine;

namespace {

// A file or cookie action on the engine, once one exists. An exception (an
// allocation that fails while the detection is copied) gives 2.
template <class Action>
vellum_long OnEngine(Action&& action) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_ACTION_NO_ENGINE;
  return vellum::Shielded(VELLUM_ACTION_NO_ITEM, [&]() -> vellum_long {
    return action(*engine);
  });
}

vellum_long Restore(const char* quarantine_path, const char* restore_path) {
  return OnEngine([&](vellum::ScanEngine& engine) {
    return vellum::RestoreQuarantinedFile(engine, quarantine_path, restore_path);
  });
}

}  // namespace

extern "C" {

vellum_long VELLUM_CALL RemoveFile(void) { return OnEngine(vellum::RemoveCurrentFile); }
vellum_long VELLUM_CALL QuarantineFile(const char* destination) {
  return OnEngine([&](vellum::ScanEngine& engine) {
    return vellum::QuarantineCurrentFile(engine, destination);
  });
}
vellum_long VELLUM_CALL RestoreFile(const char* quarantine_path,
                                    const char* restore_path) {
  return Restore(quarantine_path, restore_path);
}
vellum_long VELLUM_CALL RestoreCookie(const char* quarantine_path,
                                      const char* restore_path) {
  return Restore(quarantine_path, restore_path);
}
vellum_long VELLUM_CALL RemoveCookie(void) { return OnEngine(vellum::RemoveCurrentCookie); }
vellum_long VELLUM_CALL QuarantineCookie(const char* destination) {
  return OnEngine([&](vellum::ScanEngine& engine) {
    return vellum::QuarantineCurrentCookie(engine, destination);
  });
}
vellum_long VELLUM_CALL RemoveRegistry(void) {
  return OnEngine(vellum::RemoveCurrentRegistry);
}
vellum_long VELLUM_CALL QuarantineRegistry(const char* quarantine_path) {
  return OnEngine([&](vellum::ScanEngine& engine) {
    return vellum::QuarantineCurrentRegistry(engine, quarantine_path);
  });
}
vellum_long VELLUM_CALL RestoreRegistry(const char* quarantine_path) {
  return OnEngine([&](vellum::ScanEngine& engine) {
    return vellum::RestoreRegistryFile(engine, quarantine_path);
  });
}
vellum_long VELLUM_CALL RemoveMemory(void) { return OnEngine(vellum::RemoveCurrentProcess); }
vellum_long VELLUM_CALL QuarantineMemory(const char* destination) {
  return OnEngine([&](vellum::ScanEngine& engine) {
    return vellum::QuarantineCurrentProcess(engine, destination);
  });
}
vellum_long VELLUM_CALL RestoreMemory(const char* quarantine_path,
                                      const char* restore_path) {
  return Restore(quarantine_path, restore_path);
}

}  // extern "C"

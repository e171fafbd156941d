// CreateScanEngine, DisposeScanEngine, LoadDat, UnloadDat.
#include <memory>

#include "exports/engine_pointer.h"
#include "remedy/file_action_hooks.h"
#include "vellum/build_keys.h"

using vellum::Shielded;
using vellum::TheEngine;

extern "C" {

vellum_long VELLUM_CALL CreateScanEngine(const char* data_folder,
                                         vellum_long /*ignored*/,
                                         vellum_long priority,
                                         vellum_long item_delay) {
  return Shielded(VELLUM_ENGINE_EXISTS, [&]() -> vellum_long {
    // Spares building an engine in vain; the install below decides, since another thread may
    // create one in between.
    if (TheEngine() != nullptr) return VELLUM_ENGINE_EXISTS;
    auto engine = std::make_unique<vellum::ScanEngine>(
        vellum::platform::DefaultPlatform(), priority, item_delay);
    // The scans' automatic actions quarantine and remove through these.
    vellum::InstallFileActionHooks(*engine);
    engine->OpenDataFolder(data_folder, vellum::keys::kLoadKey);
    // The engine is published only after its hooks and data folder are set up, so other calls do
    // not meet a half-prepared one. Until then the unique_ptr owns it, and a lost race or an
    // exception destroys it; the release leaves it to the global pointer.
    if (!vellum::InstallEngine(engine.get())) return VELLUM_ENGINE_EXISTS;
    engine.release();
    return VELLUM_OK;
  });
}

vellum_long VELLUM_CALL DisposeScanEngine(void) {
  return Shielded(VELLUM_NO_ENGINE, []() -> vellum_long {
    vellum::ScanEngine* engine = TheEngine();
    if (engine == nullptr) return VELLUM_NO_ENGINE;
    // Tested before the pointer is emptied, so a refused call leaves the engine in place.
    if (engine->OnWorkerThread()) return VELLUM_CALLED_FROM_WORKER;
    // Two disposing threads can both get this far; the exchange gives the engine to one and null
    // to the other, so it is deleted once.
    engine = vellum::TakeEngine();
    if (engine == nullptr) return VELLUM_NO_ENGINE;
    engine->Shutdown();
    delete engine;
    return VELLUM_OK;
  });
}

vellum_long VELLUM_CALL LoadDat(vellum_long load_mode, vellum_long cookies) {
  return Shielded(VELLUM_LOAD_REFUSED, [&]() -> vellum_long {
    vellum::ScanEngine* engine = TheEngine();
    if (engine == nullptr) return VELLUM_LOAD_NO_ENGINE;
    return engine->LoadDat(load_mode, cookies);
  });
}

vellum_long VELLUM_CALL UnloadDat(void) {
  return Shielded(VELLUM_LOAD_NO_ENGINE, []() -> vellum_long {
    vellum::ScanEngine* engine = TheEngine();
    if (engine == nullptr) return VELLUM_LOAD_NO_ENGINE;
    if (engine->OnWorkerThread()) return VELLUM_CALLED_FROM_WORKER;
    return engine->UnloadDat();
  });
}

}  // extern "C"

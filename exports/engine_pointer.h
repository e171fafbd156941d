// The one process-wide engine pointer that the flat interface needs, and a
// guard that keeps every exception inside the library.
#ifndef VELLUM_ENGINE_EXPORTS_ENGINE_POINTER_H_
#define VELLUM_ENGINE_EXPORTS_ENGINE_POINTER_H_

#include <utility>

#include "engine/scan_engine.h"
#include "vellum/vellum.h"

namespace vellum {

// The engine, or null when none exists.
ScanEngine* TheEngine();
// Installs `engine` when none exists; false (and nothing changes) otherwise.
bool InstallEngine(ScanEngine* engine);
// Takes the engine out of the pointer: null afterwards.
ScanEngine* TakeEngine();

// Runs `body` and returns its result; any exception (an allocation failure,
// a wide text that cannot be made) becomes `on_failure`.
template <class Body>
vellum_long Shielded(vellum_long on_failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return on_failure;
  }
}

}  // namespace vellum

#endif  // VELLUM_ENGINE_EXPORTS_ENGINE_POINTER_H_

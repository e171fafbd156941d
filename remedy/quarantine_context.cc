/*
 * Takes a snapshot of the engine for quarantine work: readiness is settled at this call and does
 * not follow later state changes.
 */
#include "remedy/quarantine_context.h"

#include "engine/scan_engine.h"

namespace vellum {

QuarantineContext QuarantineContextOf(ScanEngine& engine, bool from_scanner) {
  return QuarantineContext{engine.Platform(), engine.QuarantineCipher(), engine.OsKind(),
                           from_scanner || engine.State() == kStateReady};
}

}  // namespace vellum

/*
 * Keeps the engine in one atomic pointer that an install fills only when null, so it never
 * overwrites a live engine.
 */
#include "exports/engine_pointer.h"

#include <atomic>

namespace vellum {

namespace {
std::atomic<ScanEngine*> the_engine{nullptr};
}  // namespace

ScanEngine* TheEngine() { return the_engine.load(); }

bool InstallEngine(ScanEngine* engine) {
  ScanEngine* expected = nullptr;
  return the_engine.compare_exchange_strong(expected, engine);
}

ScanEngine* TakeEngine() { return the_engine.exchange(nullptr); }

}  // namespace vellum

// The definitions loader thread. Until the definitions reader is part of
// the engine, no definitions file can be read: every load announces its
// start, reports the file unreadable (error word 3) and ends ready with no
// table built, as a load of an unreadable file does.
#include "engine/scan_engine.h"

namespace vellum {

void LoadDatWorker(ScanEngine* engine) {
  if (engine == nullptr) return;
  engine->RaiseStatus(kStatusLoadStarted);
  engine->SetErrorWord(kLoadErrorRead);
  engine->SetState(kStateReady);
}

}  // namespace vellum

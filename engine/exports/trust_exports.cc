// AddTrust, RemoveTrust, RemoveAllTrusts and the trusted-threat walk.
//
// A threat is trusted by its name in the loaded threat-name table; before
// the definitions are part of the engine no name can be found.
#include <mutex>

#include "engine/exports/engine_pointer.h"

using vellum::TheEngine;

extern "C" {

vellum_long VELLUM_CALL AddTrust(const char*) {
  if (TheEngine() == nullptr) return VELLUM_TRUST_NO_ENGINE;
  return VELLUM_TRUST_UNKNOWN;
}

vellum_long VELLUM_CALL RemoveTrust(const char*) {
  if (TheEngine() == nullptr) return VELLUM_TRUST_NO_ENGINE;
  return VELLUM_TRUST_UNKNOWN;
}

vellum_long VELLUM_CALL RemoveAllTrusts(void) {
  if (TheEngine() == nullptr) return VELLUM_TRUST_NO_ENGINE;
  return VELLUM_TRUST_UNKNOWN;  // the trust file is not written yet
}

vellum_long VELLUM_CALL GetTrustedFirst(vellum_long*, char*) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr || engine->TrustList() == nullptr) return VELLUM_QUERY_NONE;
  return VELLUM_QUERY_NONE;
}

vellum_long VELLUM_CALL GetTrustedNext(vellum_long*, char*) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr || engine->TrustList() == nullptr) return VELLUM_QUERY_NONE;
  return VELLUM_QUERY_NONE;
}

}  // extern "C"

// CheckRegistry, behind RegistryCheck: whether the definitions name a
// registry trace, from the tables alone (the registry itself is not looked
// at), on the caller's thread.
//  1. RegistryTable holds R "|" K "|" V, or R "|" K "|" V "|": a trace of
//     kind 8 (V not empty; data text V "|" R "|" K) or 4 (V empty; data
//     text the text found), name K, location R, the entry's threats.
//  2. Otherwise ClsidKeyTable holds exactly R "|" K "\" and ClsidTable V: a
//     trace of kind 5, name K "\" V, location R, data text R "|" K "\" V,
//     the class identifier's threats.
// A trace is dropped when trusted, else the automatic action applies (the
// record is appended under the engine lock; a quarantine or removal acts on
// the registry); no scanning or discovery event. The lookups are const: a
// running registry scan's walk is not moved.
#ifndef VELLUM_SCAN_REGISTRY_CHECK_H_
#define VELLUM_SCAN_REGISTRY_CHECK_H_

#include <cstdint>

namespace vellum {

class ScanEngine;

// 0 when the tables name the trace (trusted or not), 1 when they do not. 1
// also for a null argument, before any definitions are loaded, and while a
// definitions load runs (its tables are being written and are not read).
int32_t CheckRegistry(ScanEngine& engine, const char* root_text, const char* key_path,
                      const char* value_name);

}  // namespace vellum

#endif  // VELLUM_SCAN_REGISTRY_CHECK_H_

// The engine's own trust list: the loader's reload of it after each load,
// and the question the checks and scans ask of it.
// The trust room works on a list slot, a data folder and a platform; this
// hands it the engine's.
#ifndef VELLUM_ENGINE_ENGINE_TRUST_H_
#define VELLUM_ENGINE_ENGINE_TRUST_H_

#include "engine/scan_engine.h"
#include "records/item_list.h"
#include "records/item_record.h"

namespace vellum {

// LoadTrustList over the engine's data folder and trust list, under the
// engine lock, storing the error word (-1 read, 0 could not open).
void LoadEngineTrustList(ScanEngine& engine, const ItemList* spyware_name_table);

// IsTrusted over the engine's trust list, under the engine lock: a load or a
// trust change on another thread replaces the list only between two asks.
bool EngineTrusts(ScanEngine& engine, const ItemRecord& detection);

}  // namespace vellum

#endif  // VELLUM_ENGINE_ENGINE_TRUST_H_

// The detection cursor and fields, the threat descriptions, the
// definition-table cursors and the detection list file.
//
// Cursors and queries that read the detection list work on it under the
// engine lock. The threat descriptions and the definition-table cursors need
// definition tables, which no load builds yet: they report that nothing was
// found.
#include <mutex>

#include "detections/item_list_file.h"
#include "engine/exports/engine_pointer.h"

using vellum::TheEngine;

namespace {

// Only kStateReady counts. Before a load has ended, and while a load or scan runs, GetSpywareFirst
// and GetSpywareNext therefore answer VELLUM_QUERY_NONE even if the list holds records.
bool Ready(const vellum::ScanEngine& engine) {
  return engine.State() == vellum::kStateReady;
}

// A cursor over a table that is not loaded: nothing found. `reset_length`
// says whether the cursor reports a length of 0 when it finds nothing.
vellum_long NoTableCursor(vellum_long* length, bool reset_length) {
  if (TheEngine() == nullptr) return VELLUM_QUERY_NONE;
  if (reset_length && length != nullptr) *length = 0;
  return VELLUM_QUERY_NONE;
}

}  // namespace

extern "C" {

// The cursor position lives in the engine's one detection list and not with the caller, so threads
// that walk the list at the same time move the same cursor.
vellum_long VELLUM_CALL GetSpywareFirst(void) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr || !Ready(*engine)) return VELLUM_QUERY_NONE;
  std::lock_guard<std::recursive_mutex> guard(engine->Lock());
  return engine->Detections().First() ? VELLUM_QUERY_OK : VELLUM_QUERY_NONE;
}

vellum_long VELLUM_CALL GetSpywareNext(void) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr || !Ready(*engine)) return VELLUM_QUERY_NONE;
  std::lock_guard<std::recursive_mutex> guard(engine->Lock());
  return engine->Detections().Next() ? VELLUM_QUERY_OK : VELLUM_QUERY_NONE;
}

vellum_long VELLUM_CALL GetSpywareByID(vellum_long id) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return 0;
  // A record starts with id -1, so this test keeps a host from asking for records that were never
  // given an id.
  if (!Ready(*engine) || id <= 0) return VELLUM_QUERY_NONE;
  return vellum::Shielded(VELLUM_QUERY_NONE, [&]() -> vellum_long {
    vellum::ItemRecord probe;
    // Type 0 orders by id alone, so where the probe's type chooses the order its absent texts do
    // not matter. Another type would compare names or key texts, which the probe does not have.
    probe.SetType(0);
    probe.SetId(static_cast<int32_t>(id));
    // The guard sits inside the shielded body, so an exception releases the engine lock before
    // Shielded turns it into the return value.
    std::lock_guard<std::recursive_mutex> guard(engine->Lock());
    return engine->Detections().Find(probe) ? VELLUM_QUERY_OK : VELLUM_QUERY_NONE;
  });
}

// 0 stands for an empty list, a missing engine and an engine that is not ready alike; a host that
// must tell them apart has to ask for the state by another call.
vellum_long VELLUM_CALL GetSpywareDetected(void) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr || !Ready(*engine)) return 0;
  std::lock_guard<std::recursive_mutex> guard(engine->Lock());
  return engine->Detections().Count();
}

// There is no ready test here, unlike in the cursor calls: the list can be emptied in any engine
// state, also while a scan runs. The lock keeps the clearing apart from other work done under it.
vellum_long VELLUM_CALL ClearSpywareList(void) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_CLEAR_NO_ENGINE;
  std::lock_guard<std::recursive_mutex> guard(engine->Lock());
  engine->Detections().Clear();
  return VELLUM_QUERY_OK;
}

vellum_long VELLUM_CALL GetSpywareObject(vellum_long*, vellum_long*, vellum_long*,
                                         vellum_long*, vellum_long*, char*, char*,
                                         char*) {
  return VELLUM_QUERY_NONE;
}

vellum_long VELLUM_CALL GetSpywareData(const char*, vellum_long*, vellum_long*,
                                       vellum_long*, char*, char*, char*) {
  return VELLUM_QUERY_NONE;
}

vellum_long VELLUM_CALL GetSpywareDataEx(const char*, vellum_long*, vellum_long*,
                                         vellum_long*, char*, char*, char*) {
  return VELLUM_QUERY_NONE;
}

vellum_long VELLUM_CALL GetSpywareDataW(const char*, BSTR*, BSTR*, BSTR*) {
  return VELLUM_QUERY_NONE;
}

vellum_long VELLUM_CALL GetSpywareInfo(const char*, vellum_long*, vellum_long*,
                                       vellum_long*, char*, char*, char*) {
  return VELLUM_QUERY_NONE;
}

vellum_long VELLUM_CALL GetSpywareInfoEx(const char*, vellum_long*, vellum_long*,
                                         vellum_long*, char*, char*, char*) {
  return VELLUM_QUERY_NONE;
}

vellum_long VELLUM_CALL GetSpywareDiscoveryTimeT(void) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return 1;
  if (!Ready(*engine)) return 0;
  std::lock_guard<std::recursive_mutex> guard(engine->Lock());
  const vellum::ItemRecord* current = engine->Detections().Current();
  return current != nullptr ? current->DiscoveryTime() : 0;
}

vellum_long VELLUM_CALL GetSpywareDiscoveryTime(vellum_long*, vellum_long*,
                                                vellum_long*, vellum_long*,
                                                vellum_long*, vellum_long*) {
  return VELLUM_QUERY_NONE;
}

vellum_long VELLUM_CALL GetSpywareAutoStatus(vellum_long* status) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr || status == nullptr) return VELLUM_QUERY_NONE;
  // 0 with an engine; the status is written only in state 3 with a current
  // detection, and otherwise left as the host set it.
  if (!Ready(*engine)) return VELLUM_QUERY_OK;
  // The lock is held until the status has been read, because the current record belongs to the
  // list: without it, a ClearSpywareList on another thread could remove the record while it is in
  // use.
  std::lock_guard<std::recursive_mutex> guard(engine->Lock());
  const vellum::ItemRecord* current = engine->Detections().Current();
  if (current != nullptr) *status = current->AutoStatus();
  return VELLUM_QUERY_OK;
}

// Both answer 1 in every case: whether or not the file was written or read,
// and in any engine state. A null path is neither written nor read.
vellum_long VELLUM_CALL SaveSpywareList(const char* path) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr || path == nullptr) return 1;
  return vellum::Shielded(1, [&]() -> vellum_long {
    // The lock is held for the whole write, so the file shows the list at one moment even if other
    // threads want to change it. The price is that a slow disk keeps every other user of the
    // engine lock waiting.
    std::lock_guard<std::recursive_mutex> guard(engine->Lock());
    vellum::ItemListFile(engine->Platform()).Save(engine->Detections(), path);
    return 1;
  });
}

// The file is read straight into the engine's live list under the lock. As the result is 1 in
// every case, a host learns what was loaded only by looking at the list, for example with
// GetSpywareDetected.
vellum_long VELLUM_CALL LoadSpywareList(const char* path) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr || path == nullptr) return 1;
  return vellum::Shielded(1, [&]() -> vellum_long {
    std::lock_guard<std::recursive_mutex> guard(engine->Lock());
    vellum::ItemListFile(engine->Platform()).Load(engine->Detections(), path);
    return 1;
  });
}

vellum_long VELLUM_CALL GetRIPRangeFirst(vellum_long* length, char*) {
  return NoTableCursor(length, true);
}
vellum_long VELLUM_CALL GetRIPRangeNext(vellum_long* length, char*) {
  return NoTableCursor(length, false);
}
vellum_long VELLUM_CALL GetRZoneFirst(vellum_long* length, char*) {
  return NoTableCursor(length, false);
}
vellum_long VELLUM_CALL GetRZoneNext(vellum_long* length, char*) {
  return NoTableCursor(length, false);
}
vellum_long VELLUM_CALL GetVariantFirst(vellum_long* length, char*) {
  return NoTableCursor(length, true);
}
vellum_long VELLUM_CALL GetVariantNext(vellum_long* length, char*) {
  return NoTableCursor(length, true);
}
vellum_long VELLUM_CALL GetActiveXFirst(vellum_long* threats_length, char*,
                                        vellum_long*, char*) {
  return NoTableCursor(threats_length, false);
}
vellum_long VELLUM_CALL GetActiveXNext(vellum_long* threats_length, char*,
                                       vellum_long*, char*) {
  return NoTableCursor(threats_length, false);
}

}  // extern "C"

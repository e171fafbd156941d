// The detection cursor and fields, the threat descriptions, the
// definition-table cursors and the detection list file.
//
// Cursors and queries that read the detection list work on it under the
// engine lock. The fields, the threat descriptions and the table cursors are
// answered by detections/detection_queries.h; the shims here only find the
// engine and carry the answers into the outs (a null out is skipped).
#include <mutex>
#include <optional>

#include "detections/detection_queries.h"
#include "detections/item_list_file.h"
#include "engine/detection_sources.h"
#include "exports/engine_pointer.h"
#include "text/caller_text.h"

using vellum::TheEngine;

// The host allocates by the macro and the engine bounds its writes by the constant, so a change to
// one alone could let a text outgrow a host's buffer; the build stops instead.
static_assert(VELLUM_TEXT_BUFFER_SIZE == vellum::kCallerTextSize,
              "the header documents the engine's bound on caller buffers");

namespace {

// The detection cursor, the search by id, the count and the automatic status go through this test
// and leave the list alone in other states. Clearing, saving and loading do not, and work in any
// state.
bool Ready(const vellum::ScanEngine& engine) {
  return engine.State() == vellum::kStateReady;
}

void Report(vellum_long* out, int32_t value) {
  if (out != nullptr) *out = value;
}

// The lengths are matched by position alone: a caller must pass its outs in the order in which its
// query fills them, such as data, code and info, or name, location and threats.
void Report(vellum_long* first, vellum_long* second, vellum_long* third,
            const vellum::BufferLengths& lengths) {
  Report(first, lengths[0]);
  Report(second, lengths[1]);
  Report(third, lengths[2]);
}

// One of the four threat descriptions with buffers: the lengths go to the
// outs; 0, or 1 without an engine or without a threat name (which finds
// nothing, so only the lengths are reported).
template <class Query>
vellum_long Describe(Query query, const char* threat, vellum_long* first_length,
                     vellum_long* second_length, vellum_long* third_length,
                     char* first, char* second, char* third) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_QUERY_NONE;
  // The query runs before any length is reported, so if it throws, the length outs keep the host's
  // values and the host gets VELLUM_QUERY_NONE.
  return vellum::Shielded(VELLUM_QUERY_NONE, [&]() -> vellum_long {
    Report(first_length, second_length, third_length,
           query(vellum::DetectionSourcesOf(*engine), threat, first, second, third));
    return VELLUM_QUERY_OK;  // a null name is a name that matches nothing
  });
}

// One step of a definition-table cursor; the outs that the answer leaves
// alone keep what the host put there.
vellum_long Walk(vellum::TableWalk walk, vellum_long* length, char* buffer,
                 vellum_long* second_length = nullptr, char* second_buffer = nullptr) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_QUERY_NONE;
  return vellum::Shielded(VELLUM_QUERY_NONE, [&]() -> vellum_long {
    const vellum::CursorAnswer answer =
        vellum::WalkDefinitionTable(vellum::DetectionSourcesOf(*engine), walk, buffer, second_buffer);
    // An unset length differs from a length of 0: the first leaves the host's value, the second
    // overwrites it with 0.
    if (answer.length) Report(length, *answer.length);
    if (answer.second_length) Report(second_length, *answer.second_length);
    return answer.result;
  });
}

}  // namespace

extern "C" {

// A host starts here and calls GetSpywareNext until it no longer gives VELLUM_QUERY_OK. The cursor
// belongs to the engine's list, not to the caller, so two threads that walk at once move the same
// one.
vellum_long VELLUM_CALL GetSpywareFirst(void) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr || !Ready(*engine)) return VELLUM_QUERY_NONE;
  // The mutex is recursive, so a thread that already holds it can call in without blocking itself.
  std::lock_guard<std::recursive_mutex> guard(engine->Lock());
  return engine->Detections().First() ? VELLUM_QUERY_OK : VELLUM_QUERY_NONE;
}

vellum_long VELLUM_CALL GetSpywareNext(void) {
  vellum::ScanEngine* engine = TheEngine();
  // Leaving the ready state looks like the end of the list, so a host's loop stops either way.
  if (engine == nullptr || !Ready(*engine)) return VELLUM_QUERY_NONE;
  std::lock_guard<std::recursive_mutex> guard(engine->Lock());
  return engine->Detections().Next() ? VELLUM_QUERY_OK : VELLUM_QUERY_NONE;
}

vellum_long VELLUM_CALL GetSpywareByID(vellum_long id) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return 0;
  if (!Ready(*engine) || id <= 0) return VELLUM_QUERY_NONE;
  return vellum::Shielded(VELLUM_QUERY_NONE, [&]() -> vellum_long {
    // The list is searched with a sample record that carries type 0 and the wanted id, its other
    // fields as constructed.
    vellum::ItemRecord probe;
    probe.SetType(0);
    probe.SetId(static_cast<int32_t>(id));
    std::lock_guard<std::recursive_mutex> guard(engine->Lock());
    return engine->Detections().Find(probe) ? VELLUM_QUERY_OK : VELLUM_QUERY_NONE;
  });
}

vellum_long VELLUM_CALL GetSpywareDetected(void) {
  vellum::ScanEngine* engine = TheEngine();
  // 0 is given for an empty list, for no engine and for one that is not ready, even if the list
  // then holds detections.
  if (engine == nullptr || !Ready(*engine)) return 0;
  std::lock_guard<std::recursive_mutex> guard(engine->Lock());
  return engine->Detections().Count();
}

vellum_long VELLUM_CALL ClearSpywareList(void) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_CLEAR_NO_ENGINE;
  std::lock_guard<std::recursive_mutex> guard(engine->Lock());
  engine->Detections().Clear();
  return VELLUM_QUERY_OK;
}

vellum_long VELLUM_CALL GetSpywareObject(vellum_long* id, vellum_long* kind,
                                         vellum_long* name_length,
                                         vellum_long* location_length,
                                         vellum_long* threats_length, char* name,
                                         char* location, char* threats) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_QUERY_NONE;
  return vellum::Shielded(VELLUM_QUERY_NONE, [&]() -> vellum_long {
    const vellum::DetectionObject object =
        vellum::QueryDetectionObject(vellum::DetectionSourcesOf(*engine), name, location, threats);
    // The id and kind are written only when the answer carries them, while the three lengths are
    // reported in any case. The result is VELLUM_QUERY_OK even without an id.
    if (object.id) Report(id, *object.id);
    if (object.object_kind) Report(kind, *object.object_kind);
    Report(name_length, location_length, threats_length, object.lengths);
    return VELLUM_QUERY_OK;
  });
}

vellum_long VELLUM_CALL GetSpywareDataText(vellum_long* length, char* buffer) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_QUERY_NONE;
  return vellum::Shielded(VELLUM_QUERY_NONE, [&]() -> vellum_long {
    const std::optional<int32_t> written =
        vellum::QueryDetectionDataText(vellum::DetectionSourcesOf(*engine), buffer);
    // Here, unlike in GetSpywareObject, an absent answer is reported as VELLUM_QUERY_NONE and the
    // length is left alone. A written length of 0 still counts as an answer.
    if (!written) return VELLUM_QUERY_NONE;
    Report(length, *written);
    return VELLUM_QUERY_OK;
  });
}

vellum_long VELLUM_CALL GetSpywareData(const char* threat, vellum_long* data_length,
                                       vellum_long* code_length,
                                       vellum_long* info_length, char* data,
                                       char* code, char* info) {
  // This call and the three like it differ in the query they pass on; the handling of the outs and
  // the result is shared in Describe.
  return Describe(vellum::QueryDetectionThreat, threat, data_length, code_length,
                  info_length, data, code, info);
}

vellum_long VELLUM_CALL GetSpywareDataEx(const char* threat, vellum_long* data_length,
                                         vellum_long* kind_length,
                                         vellum_long* categories_length, char* data,
                                         char* kind, char* categories) {
  return Describe(vellum::QueryDetectionThreatEx, threat, data_length, kind_length,
                  categories_length, data, kind, categories);
}

// 1 also without a threat name and when a wide text cannot be made: the
// outs are then left as they were and nothing is left for the host to free.
vellum_long VELLUM_CALL GetSpywareDataW(const char* threat, BSTR* data, BSTR* code,
                                        BSTR* info) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_QUERY_NONE;
  return vellum::Shielded(VELLUM_QUERY_NONE, [&]() -> vellum_long {
    // The casts change the pointer type and convert nothing, so they rely on BSTR and the engine's
    // type having the same layout. The strings become the host's, to be freed with SysFreeString.
    return vellum::QueryDetectionThreatWide(vellum::DetectionSourcesOf(*engine), threat,
                                            reinterpret_cast<vellum::Bstr*>(data),
                                            reinterpret_cast<vellum::Bstr*>(code),
                                            reinterpret_cast<vellum::Bstr*>(info));
  });
}

vellum_long VELLUM_CALL GetSpywareInfo(const char* threat, vellum_long* data_length,
                                       vellum_long* code_length,
                                       vellum_long* info_length, char* data,
                                       char* code, char* info) {
  return Describe(vellum::QueryNamedThreat, threat, data_length, code_length,
                  info_length, data, code, info);
}

vellum_long VELLUM_CALL GetSpywareInfoEx(const char* threat, vellum_long* data_length,
                                         vellum_long* kind_length,
                                         vellum_long* categories_length, char* data,
                                         char* kind, char* categories) {
  return Describe(vellum::QueryNamedThreatEx, threat, data_length, kind_length,
                  categories_length, data, kind, categories);
}

vellum_long VELLUM_CALL GetSpywareDiscoveryTimeT(void) {
  vellum::ScanEngine* engine = TheEngine();
  // The time and the failure share one return value: 1, read as seconds since 1970, would be one
  // second into that year.
  if (engine == nullptr) return 1;
  return vellum::QueryDiscoveryTime(vellum::DetectionSourcesOf(*engine));
}

vellum_long VELLUM_CALL GetSpywareDiscoveryTime(vellum_long* month, vellum_long* day,
                                                vellum_long* year, vellum_long* hour,
                                                vellum_long* minute,
                                                vellum_long* second) {
  vellum::ScanEngine* engine = TheEngine();
  // All six outs are required here, unlike the length outs of the text queries, where a null is
  // skipped: a single null refuses the call and the others stay untouched.
  if (engine == nullptr || month == nullptr || day == nullptr || year == nullptr ||
      hour == nullptr || minute == nullptr || second == nullptr) {
    return VELLUM_QUERY_NONE;
  }
  vellum::platform::LocalTime local;
  // The query fills a local first, so a failure leaves the host's six values whole rather than
  // partly replaced.
  if (!vellum::QueryDiscoveryLocalTime(vellum::DetectionSourcesOf(*engine), &local)) return VELLUM_QUERY_NONE;
  *month = local.month;
  *day = local.day;
  *year = local.year;
  *hour = local.hour;
  *minute = local.minute;
  *second = local.second;
  return VELLUM_QUERY_OK;
}

vellum_long VELLUM_CALL GetSpywareAutoStatus(vellum_long* status) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr || status == nullptr) return VELLUM_QUERY_NONE;
  // 0 with an engine; the status is written only in state 3 with a current
  // detection, and otherwise left as the host set it.
  if (!Ready(*engine)) return VELLUM_QUERY_OK;
  std::lock_guard<std::recursive_mutex> guard(engine->Lock());
  // The record belongs to the list, so its pointer is good only while the lock is held; after that
  // another thread may clear the list. The status is therefore read before the guard ends.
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
    // Held for the whole write so that the list cannot change halfway through; other calls that
    // take this lock wait until the file is done.
    std::lock_guard<std::recursive_mutex> guard(engine->Lock());
    vellum::ItemListFile(engine->Platform()).Save(engine->Detections(), path);
    return 1;
  });
}

vellum_long VELLUM_CALL LoadSpywareList(const char* path) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr || path == nullptr) return 1;
  return vellum::Shielded(1, [&]() -> vellum_long {
    std::lock_guard<std::recursive_mutex> guard(engine->Lock());
    // Works on the engine's own list under the lock. Since the result is 1 either way, a host
    // learns what the list now holds from GetSpywareDetected or the cursor, once the engine is
    // ready.
    vellum::ItemListFile(engine->Platform()).Load(engine->Detections(), path);
    return 1;
  });
}

// The calls from here on pick a table and a step through TableWalk, and the shared Walk does the
// rest. For the tables of one text the second outs default to null and are skipped.
vellum_long VELLUM_CALL GetRIPRangeFirst(vellum_long* length, char* buffer) {
  return Walk(vellum::TableWalk::kRestrictedIpFirst, length, buffer);
}
vellum_long VELLUM_CALL GetRIPRangeNext(vellum_long* length, char* buffer) {
  return Walk(vellum::TableWalk::kRestrictedIpNext, length, buffer);
}
vellum_long VELLUM_CALL GetRZoneFirst(vellum_long* length, char* buffer) {
  return Walk(vellum::TableWalk::kRestrictedZoneFirst, length, buffer);
}
vellum_long VELLUM_CALL GetRZoneNext(vellum_long* length, char* buffer) {
  return Walk(vellum::TableWalk::kRestrictedZoneNext, length, buffer);
}
vellum_long VELLUM_CALL GetVariantFirst(vellum_long* length, char* buffer) {
  return Walk(vellum::TableWalk::kVariantFirst, length, buffer);
}
vellum_long VELLUM_CALL GetVariantNext(vellum_long* length, char* buffer) {
  return Walk(vellum::TableWalk::kVariantNext, length, buffer);
}
vellum_long VELLUM_CALL GetActiveXFirst(vellum_long* threats_length, char* threats,
                                        vellum_long* name_length, char* name) {
  // A row here has two texts: the threats go out through the first pair of outs and the name
  // through the second. The pairs must keep this order, as Walk tells them apart by position.
  return Walk(vellum::TableWalk::kActiveXFirst, threats_length, threats, name_length,
              name);
}
vellum_long VELLUM_CALL GetActiveXNext(vellum_long* threats_length, char* threats,
                                       vellum_long* name_length, char* name) {
  return Walk(vellum::TableWalk::kActiveXNext, threats_length, threats, name_length,
              name);
}

}  // extern "C"

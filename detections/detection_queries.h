// The host's detection queries over the engine's pieces: the fields of the
// current detection (its object, its discovery time), the descriptions of a
// threat by its name (data, code and info; threat kind and categories; as
// wide texts), and the four cursors over definition tables that a host shows
// (restricted addresses, restricted zones, threat names, ActiveX controls).
// The export shims of exports/query_exports.cc only turn these
// answers into the C interface's outs.
//
// Every query here takes the engine lock for its whole work and answers only
// when the engine is ready (state 3); in any other state, without a current
// detection, or without definition tables, it writes no buffer and finds
// nothing. Lookups by id in the threat-name table are const and so leave its
// walk position alone; the search by name walks it with const iteration, so
// a variant walk in progress goes on where it was.
//
// Caller buffers carry no size: every text is copied with its terminating
// zero into at most kCallerTextSize bytes (text/caller_text.h): a
// longer text is cut at a character boundary, a list of names (threats,
// categories) after its last whole name. The wide texts are whole, not cut
// to any scratch size. The choices a host has to know:
//  - A null buffer is never written, and its length is reported as 0.
//  - Lengths are those of the texts then in the buffers (strlen), whether or
//    not the query wrote them, so a buffer the query did not write reports
//    the text the caller left in it; no buffer is read past its documented
//    size (a text the caller left there without a zero in it reports
//    kCallerTextSize - 1).
//  - The detection object outside state 3 or without a current detection:
//    id and kind are not reported, only the lengths. Without a threat-name
//    table its threats text is the identifier text.
//  - The discovery time without a current detection or outside state 3: 0,
//    and no local time (the export answers 1 without writing); also no
//    local time when the system cannot convert the time.
//  - A table or map that holds no entry counts as missing: the definitions
//    held no such section.
//  - The threat of the current detection: without a current detection no
//    threat is found (the Ex query then still writes the kind of code 0 and
//    an empty categories text, as for any name that matches nothing).
//  - The Ex description by name writes kind and categories when both the
//    data entry and the info entry exist; it does not need the maps (a kind
//    or category without a name gives an empty text).
//  - The wide description makes three new wide texts (empty when nothing
//    was found), skipping a null out; when one cannot be made, those already
//    made are freed, the outs are left as they were and the answer is 1,
//    rather than an error thrown across the interface.
//  - A null threat name is a name that matches nothing: the buffers are left
//    as they were (the lengths still reported), the wide outs get empty
//    strings, and the exports answer 0 as for any other such name.
#ifndef VELLUM_DETECTIONS_DETECTION_QUERIES_H_
#define VELLUM_DETECTIONS_DETECTION_QUERIES_H_

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "definitions/definition_tables.h"
#include "platform/platform.h"
#include "records/item_list.h"
#include "text/wide_text.h"

namespace vellum {

// What the queries read: the engine's pieces, which engine/ hands over
// (engine/detection_sources.h). They must outlive the call.
struct DetectionSources {
  std::recursive_mutex& lock;    // the engine lock, held for each query's work
  std::function<bool()> ready;   // true in the one state that answers (3)
  ItemList& detections;          // its current record is the current detection
  DefinitionTableSets& tables;   // the main set is read, and its walks moved
  platform::Platform& platform;  // local time and wide texts
};

// The lengths of the texts in three caller buffers, in buffer order (0 for
// a null buffer).
using BufferLengths = std::array<int32_t, 3>;

// --- the current detection ----------------------------------------------------

struct DetectionObject {
  // The detection's id and object kind; absent without a current detection
  // in state 3 (the outs are then left as they were).
  std::optional<int32_t> id;
  std::optional<int32_t> object_kind;
  // name, location, threats
  BufferLengths lengths{};
};

// The current detection's name, location (each empty when absent) and
// threats into the three buffers. The threats text is the threat names of
// its identifiers joined with "," (a "," between consecutive identifiers,
// also when one of them has no name); when that text is empty the buffer
// holds the identifier text ("3,7,12") instead.
DetectionObject QueryDetectionObject(const DetectionSources& sources, char* name,
                                     char* location, char* threats);

// The current detection's data text (the process number of a process
// detection, the value text of a registry trace, the upper-case file name of
// a rule match, empty for a digest match) cut to kCallerTextSize, with its
// zero, into `buffer`; its length, or nothing when there is no current
// detection in state 3 or `buffer` is null (then nothing is written).
std::optional<int32_t> QueryDetectionDataText(const DetectionSources& sources, char* buffer);

// The current detection's discovery time in seconds since 1970-01-01 UTC;
// 0 when there is none.
int32_t QueryDiscoveryTime(const DetectionSources& sources);
// The same in the machine's local time; false when there is none or the
// system cannot convert it (`local` then unchanged).
bool QueryDiscoveryLocalTime(const DetectionSources& sources, platform::LocalTime* local);

// --- threats by name --------------------------------------------------------------
// The threat found gives: its data entry's text to the data buffer; its
// info entry ("code|info") split at the first "|" to the code and info
// buffers (the whole text and an empty info when there is no "|"); its kind
// (the threat-kind name of the code's number taken as a byte) and its
// categories (the category names of the info's bytes, empty names skipped,
// joined with ","). A part whose entry is missing is not written.

// The threat of the current detection: the first of its identifiers, in
// ascending order, whose threat name is `threat` exactly.
BufferLengths QueryDetectionThreat(const DetectionSources& sources, const char* threat,
                                   char* data, char* code, char* info);
// Data as above; kind and categories only when both maps hold entries and
// `threat`, `kind` and `categories` are not null; then also when nothing was
// found (the kind of code 0, empty categories).
BufferLengths QueryDetectionThreatEx(const DetectionSources& sources, const char* threat,
                                     char* data, char* kind, char* categories);
// The data, code and info of the current detection's threat as new wide
// texts through the outs that are not null: 0, or 1 when a wide text cannot
// be made (see above).
int32_t QueryDetectionThreatWide(const DetectionSources& sources, const char* threat,
                                 Bstr* data, Bstr* code, Bstr* info);

// Any threat of the threat-name table: the first entry whose name equals
// `threat` when both are upper-cased (ASCII letters). Nothing is written
// unless `threat` and the three buffers are all given.
BufferLengths QueryNamedThreat(const DetectionSources& sources, const char* threat,
                               char* data, char* code, char* info);
BufferLengths QueryNamedThreatEx(const DetectionSources& sources, const char* threat,
                                 char* data, char* kind, char* categories);

// --- definition-table cursors -------------------------------------------------------

enum class TableWalk {
  kRestrictedIpFirst,
  kRestrictedIpNext,
  kRestrictedZoneFirst,
  kRestrictedZoneNext,
  kVariantFirst,
  kVariantNext,
  kActiveXFirst,
  kActiveXNext,
};

struct CursorAnswer {
  int32_t result = 1;  // 0 an entry was reached, 1 none
  // What the length outs receive; absent: left as they were. `length` is
  // the buffer's (for ActiveX the threats buffer's), `second_length` that
  // of the ActiveX control name's buffer.
  std::optional<int32_t> length;
  std::optional<int32_t> second_length;
};

// Moves the table's own walk position and copies the entry reached: for
// the address, zone and threat-name tables its name into `buffer`; for the
// ActiveX table its threat names into `buffer` and its control name into
// `second_buffer`. The threat-name walk visits ascending ids, the address
// and zone walks the order of loading. When nothing is reached (also
// outside state 3 and without the table) the length becomes 0 for
// kRestrictedIpFirst, kVariantFirst and kVariantNext and is left alone for
// the others.
CursorAnswer WalkDefinitionTable(const DetectionSources& sources, TableWalk walk,
                                 char* buffer, char* second_buffer = nullptr);

}  // namespace vellum

#endif  // VELLUM_DETECTIONS_DETECTION_QUERIES_H_

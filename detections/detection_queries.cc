/*
 * Answers questions about the current detection, about threats looked up by name, and about the
 * next entry of a definition table. Each query holds sources.lock while it reads, checks that the
 * sources are ready, finds its entry and copies texts into the caller's buffers. The texts found
 * are views, so they are copied before the lock is released. Where nothing is found most buffers
 * are left as they came, and the BufferLengths results are measured from the buffers afterwards,
 * not from the texts found. WalkDefinitionTable moves the list's own walk position, so its place
 * lasts from one call to the next.
 */
#include "detections/detection_queries.h"

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "definitions/definition_tables.h"
#include "definitions/section_codes.h"
#include "records/item_list.h"
#include "records/item_record.h"
#include "text/caller_text.h"

namespace vellum {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

bool Ready(const DetectionSources& sources) { return sources.ready(); }

// --- caller buffers ---------------------------------------------------------------

// Copies `text`, cut to the documented buffer size, and its terminating zero
// into `buffer`, unless it is null.
void Put(char* buffer, std::string_view text) {
  if (buffer == nullptr) return;
  text = CutText(text);
  // An empty view may have a null data pointer, which memcpy must not be given even for zero
  // bytes. The terminating zero is still written, so an empty text clears the buffer.
  if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
}

// A list of names joined with ",", cut to whole names.
void PutNames(char* buffer, std::string_view names) {
  // The list is cut at a name boundary before Put makes its plain cut, which alone could end the
  // text in the middle of a name.
  Put(buffer, CutNameList(names));
}

int32_t LengthIn(const char* buffer) {
  return static_cast<int32_t>(CallerTextLength(buffer));
}

BufferLengths LengthsIn(const char* first, const char* second, const char* third) {
  return {LengthIn(first), LengthIn(second), LengthIn(third)};
}

// --- the tables ---------------------------------------------------------------------

// The main set when it holds the three threat tables, else null.
const DefinitionTables* ThreatTables(const DetectionSources& sources) {
  // One empty table is enough to give null, and the threat queries then write no text. The set is
  // returned as const, so that lookups and loops through it leave the walk positions of the lists
  // alone.
  const DefinitionTables* tables = sources.tables.Main();
  if (tables == nullptr || tables->SpywareNameTable().Empty() ||
      tables->SpywareDataTable().Empty() || tables->SpywareInfoTable().Empty()) {
    return nullptr;
  }
  return tables;
}

bool HasMaps(const DefinitionTables& tables) {
  return !tables.ThreatKindNames().empty() && !tables.CategoryNames().empty();
}

// Changes the ASCII letters a to z only, whatever the locale; bytes above 0x7F stay as they are
// and so must match exactly.
std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// --- finding a threat ---------------------------------------------------------------

// The entries of one threat: its data text and its info entry ("code|info").
struct ThreatEntries {
  // Absent and empty differ here: PutDataCodeInfo leaves the buffer alone for an absent text and
  // clears it for an empty one. Both members are views and are used only under the lock.
  std::optional<std::string_view> data;
  std::optional<std::string_view> info_entry;
};

ThreatEntries EntriesOf(const DefinitionTables& tables, int32_t id) {
  return {tables.ThreatData(id), tables.ThreatInfo(id)};
}

// The first identifier of the current detection, ascending, whose threat
// name is `threat` byte for byte.
std::optional<int32_t> DetectionThreatId(const DetectionSources& sources,
                                         const DefinitionTables& tables,
                                         const char* threat) {
  // Only identifiers of the current detection are tried, so a threat that is in the tables but not
  // in this detection is not found. Identifiers without a name are passed over, and case counts,
  // unlike in NamedThreatId.
  const ItemRecord* detection = sources.detections.Current();
  if (detection == nullptr || threat == nullptr) return std::nullopt;
  const std::string_view wanted(threat);
  for (int32_t id : detection->ThreatIds()) {
    const std::optional<std::string_view> name = tables.ThreatName(id);
    if (name && *name == wanted) return id;
  }
  return std::nullopt;
}

// The first entry of the threat-name table whose upper-cased name is the
// upper-cased `threat`. Const iteration: the walk position stays.
std::optional<int32_t> NamedThreatId(const DefinitionTables& tables,
                                     const char* threat) {
  // `threat` must not be null, since a string_view is built from it; both callers test it first.
  // The scan upper-cases one table name after another, so its cost grows with the table.
  const std::string wanted = UpperCase(threat);
  for (const ItemRecord& entry : tables.SpywareNameTable()) {
    if (UpperCase(entry.Name().value_or(std::string_view())) == wanted) {
      return entry.Id();
    }
  }
  return std::nullopt;
}

// --- what a threat gives --------------------------------------------------------------

struct InfoParts {
  std::string_view code;
  std::string_view info;
};

// "code|info" split at the first "|"; the whole text is the code when there
// is none.
InfoParts SplitInfo(std::string_view entry) {
  // Only the first bar separates. A later "|" belongs to the info, where CategoriesText reads it
  // as the category id 124.
  const size_t bar = entry.find('|');
  if (bar == std::string_view::npos) return {entry, {}};
  return {entry.substr(0, bar), entry.substr(bar + 1)};
}

// The kind is the low eight bits of the code's number, so "263" names the same kind as "7". A kind
// without a name gives an empty text.
std::string_view KindText(const DefinitionTables& tables, std::string_view code) {
  const auto kind = static_cast<uint8_t>(TextNumber(code));
  return tables.ThreatKindName(kind).value_or(std::string_view());
}

// Each byte of the info is one category id; the cast makes byte 0xC8 read as 200 even where char
// is signed. An id without a name adds neither text nor comma: with names "A" and "C" for 1 and 3
// and none for 2, the bytes 1, 2, 3 give "A,C".
std::string CategoriesText(const DefinitionTables& tables, std::string_view info) {
  std::string text;
  for (char byte : info) {
    const std::string_view name =
        tables.CategoryName(static_cast<uint8_t>(byte)).value_or(std::string_view());
    if (name.empty()) continue;
    if (!text.empty()) text += ',';
    text.append(name);
  }
  return text;
}

void PutDataCodeInfo(const ThreatEntries& entries, char* data, char* code, char* info) {
  if (entries.data) Put(data, *entries.data);
  if (entries.info_entry) {
    const InfoParts parts = SplitInfo(*entries.info_entry);
    Put(code, parts.code);
    Put(info, parts.info);
  }
}

// Kind and categories from the info entry; an absent entry reads as an
// empty code and info.
void PutKindAndCategories(const DefinitionTables& tables,
                          const ThreatEntries& entries, char* kind,
                          char* categories) {
  const InfoParts parts =
      entries.info_entry ? SplitInfo(*entries.info_entry) : InfoParts{};
  // Both buffers are written even when no name is found, so text from an earlier call does not
  // stay in them.
  Put(kind, KindText(tables, parts.code));
  PutNames(categories, CategoriesText(tables, parts.info));
}

// --- the detection's threats text ------------------------------------------------------

// The threat names of the identifiers joined with ","; the identifier text
// when that is empty or there is no threat-name table.
std::string ThreatsText(const ItemRecord& detection, const DefinitionTables* tables) {
  std::string names;
  if (tables != nullptr && !tables->SpywareNameTable().Empty()) {
    bool first = true;
    for (int32_t id : detection.ThreatIds()) {
      // The comma depends on the position and not on whether a name was found, so an unnamed
      // identifier keeps its place: names "A", none, "C" give "A,,C". A single unnamed identifier
      // leaves the text empty, and the identifier text is returned instead.
      if (!first) names += ',';
      first = false;
      if (const auto name = tables->ThreatName(id)) names.append(*name);
    }
  }
  return names.empty() ? detection.ThreatIdText() : names;
}

// --- table walks ------------------------------------------------------------------------

struct WalkPlan {
  bool next;          // Next rather than First
  bool reset_length;  // nothing reached: the length becomes 0
};

// Which walks reset the length follows no First or Next pattern: the variant walks both do, the
// zone and ActiveX walks do not, and of the IP walks only First does. A new walk needs a case here
// and in WalkedList.
WalkPlan PlanOf(TableWalk walk) {
  switch (walk) {
    case TableWalk::kRestrictedIpFirst: return {false, true};
    case TableWalk::kRestrictedIpNext: return {true, false};
    case TableWalk::kRestrictedZoneFirst: return {false, false};
    case TableWalk::kRestrictedZoneNext: return {true, false};
    case TableWalk::kVariantFirst: return {false, true};
    case TableWalk::kVariantNext: return {true, true};
    case TableWalk::kActiveXFirst: return {false, false};
    case TableWalk::kActiveXNext: return {true, false};
  }
  return {false, false};
}

// First and Next of a walk must name the same list, because the position that Next continues from
// is kept in that list. The list is returned non-const so that Step can move it.
ItemList* WalkedList(DefinitionTables& tables, TableWalk walk) {
  switch (walk) {
    case TableWalk::kRestrictedIpFirst:
    case TableWalk::kRestrictedIpNext:
      return &tables.RestrictedIpTable();
    case TableWalk::kRestrictedZoneFirst:
    case TableWalk::kRestrictedZoneNext:
      return &tables.RestrictedZoneTable();
    case TableWalk::kVariantFirst:
    case TableWalk::kVariantNext:
      return &tables.SpywareNameTable();
    case TableWalk::kActiveXFirst:
    case TableWalk::kActiveXNext:
      return &tables.ActiveXTable();
  }
  return nullptr;
}

bool IsActiveX(TableWalk walk) {
  return walk == TableWalk::kActiveXFirst || walk == TableWalk::kActiveXNext;
}

// The entry the walk reaches, or null.
const ItemRecord* Step(const DetectionSources& sources, TableWalk walk, bool next) {
  if (!Ready(sources)) return nullptr;
  DefinitionTables* tables = sources.tables.Main();
  if (tables == nullptr) return nullptr;
  ItemList* list = WalkedList(*tables, walk);
  if (list == nullptr) return nullptr;
  // The position belongs to the list and not to the caller. Whatever moves it between two calls,
  // such as another First or TableHandlers filling the list, also changes what the following Next
  // reaches.
  const bool moved = next ? list->Next() : list->First();
  return moved ? list->Current() : nullptr;
}

}  // namespace

DetectionObject QueryDetectionObject(const DetectionSources& sources, char* name,
                                     char* location, char* threats) {
  Guard guard(sources.lock);
  DetectionObject object;
  // The detections are asked for their current record only once the sources are ready. Without a
  // record the object keeps its defaults and the buffers their contents.
  const ItemRecord* detection = Ready(sources) ? sources.detections.Current() : nullptr;
  if (detection != nullptr) {
    object.id = detection->Id();
    object.object_kind = detection->ObjectKind();
    Put(name, detection->Name().value_or(std::string_view()));
    Put(location, detection->Location().value_or(std::string_view()));
    // The set is passed without the ThreatTables test, because only the name table matters here;
    // ThreatsText falls back to the identifiers when the set is null or that table is empty.
    PutNames(threats, ThreatsText(*detection, sources.tables.Main()));
  }
  object.lengths = LengthsIn(name, location, threats);
  return object;
}

// No value means a null buffer, sources that are not ready or no current detection. A detection
// without data text is still an answer: the buffer is cleared and its length returned.
std::optional<int32_t> QueryDetectionDataText(const DetectionSources& sources, char* buffer) {
  if (buffer == nullptr) return std::nullopt;
  Guard guard(sources.lock);
  const ItemRecord* detection = Ready(sources) ? sources.detections.Current() : nullptr;
  if (detection == nullptr) return std::nullopt;
  Put(buffer, detection->DataText().value_or(std::string_view()));
  return LengthIn(buffer);
}

// 0 also stands for sources that are not ready and for no current detection, so it cannot be told
// from a stored time of 0.
int32_t QueryDiscoveryTime(const DetectionSources& sources) {
  Guard guard(sources.lock);
  if (!Ready(sources)) return 0;
  const ItemRecord* detection = sources.detections.Current();
  return detection != nullptr ? detection->DiscoveryTime() : 0;
}

bool QueryDiscoveryLocalTime(const DetectionSources& sources, platform::LocalTime* local) {
  if (local == nullptr) return false;
  Guard guard(sources.lock);
  if (!Ready(sources)) return false;
  const ItemRecord* detection = sources.detections.Current();
  if (detection == nullptr) return false;
  // The conversion goes into a local first, so *local changes only when the result is true.
  platform::LocalTime converted;
  if (!sources.platform.ToLocalTime(detection->DiscoveryTime(), &converted)) {
    return false;
  }
  *local = converted;
  return true;
}

BufferLengths QueryDetectionThreat(const DetectionSources& sources, const char* threat,
                                   char* data, char* code, char* info) {
  Guard guard(sources.lock);
  const DefinitionTables* tables = Ready(sources) ? ThreatTables(sources) : nullptr;
  if (tables != nullptr) {
    // The three output buffers may each be null, as Put skips those. A null `threat` finds no
    // identifier.
    if (const auto id = DetectionThreatId(sources, *tables, threat)) {
      PutDataCodeInfo(EntriesOf(*tables, *id), data, code, info);
    }
  }
  return LengthsIn(data, code, info);
}

BufferLengths QueryDetectionThreatEx(const DetectionSources& sources, const char* threat,
                                     char* data, char* kind, char* categories) {
  Guard guard(sources.lock);
  const DefinitionTables* tables = Ready(sources) ? ThreatTables(sources) : nullptr;
  if (tables != nullptr) {
    // These entries stay empty when the detection lacks the threat. The data buffer is then left
    // alone, but kind and categories are still written below, from an empty code and info;
    // QueryNamedThreatEx writes nothing in that case.
    ThreatEntries entries;
    if (const auto id = DetectionThreatId(sources, *tables, threat)) {
      entries = EntriesOf(*tables, *id);
      if (entries.data) Put(data, *entries.data);
    }
    // Kind and categories are written as a pair: if either buffer is null or either map is empty,
    // neither is touched.
    if (HasMaps(*tables) && threat != nullptr && kind != nullptr &&
        categories != nullptr) {
      PutKindAndCategories(*tables, entries, kind, categories);
    }
  }
  return LengthsIn(data, kind, categories);
}

int32_t QueryDetectionThreatWide(const DetectionSources& sources, const char* threat,
                                 Bstr* data, Bstr* code, Bstr* info) {
  // The texts are copied out inside the block so that the conversion to wide strings runs after
  // the lock is released. A threat that is not found leaves them empty; the outputs then receive
  // converted empty texts and the result is still 0.
  std::string texts[3];
  {
    Guard guard(sources.lock);
    const DefinitionTables* tables = Ready(sources) ? ThreatTables(sources) : nullptr;
    if (tables != nullptr) {
      if (const auto id = DetectionThreatId(sources, *tables, threat)) {
        const ThreatEntries entries = EntriesOf(*tables, *id);
        if (entries.data) texts[0].assign(*entries.data);
        if (entries.info_entry) {
          const InfoParts parts = SplitInfo(*entries.info_entry);
          texts[1].assign(parts.code);
          texts[2].assign(parts.info);
        }
      }
    }
  }
  Bstr* const outs[3] = {data, code, info};
  // Results gather here first and reach the outputs only when every requested one has been made.
  // If the third conversion fails, the first two strings are freed, 1 is returned and no output
  // has changed.
  Bstr made[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < 3; ++i) {
    if (outs[i] == nullptr) continue;
    made[i] = ToWideText(sources.platform, texts[i].c_str(), -1);
    if (made[i] != nullptr) continue;
    for (Bstr text : made) {
      if (text != nullptr) sources.platform.FreeWideString(text);
    }
    return 1;
  }
  // Ownership of the strings passes to the caller here; outputs given as null were never
  // converted.
  for (int i = 0; i < 3; ++i) {
    if (outs[i] != nullptr) *outs[i] = made[i];
  }
  return 0;
}

BufferLengths QueryNamedThreat(const DetectionSources& sources, const char* threat,
                               char* data, char* code, char* info) {
  Guard guard(sources.lock);
  const DefinitionTables* tables = Ready(sources) ? ThreatTables(sources) : nullptr;
  // Unlike QueryDetectionThreat, this needs all three buffers: one null pointer and none is
  // written. The test of `threat` also keeps null away from NamedThreatId.
  if (tables != nullptr && threat != nullptr && data != nullptr && code != nullptr &&
      info != nullptr) {
    if (const auto id = NamedThreatId(*tables, threat)) {
      PutDataCodeInfo(EntriesOf(*tables, *id), data, code, info);
    }
  }
  return LengthsIn(data, code, info);
}

BufferLengths QueryNamedThreatEx(const DetectionSources& sources, const char* threat,
                                 char* data, char* kind, char* categories) {
  Guard guard(sources.lock);
  const DefinitionTables* tables = Ready(sources) ? ThreatTables(sources) : nullptr;
  if (tables != nullptr && threat != nullptr && data != nullptr && kind != nullptr &&
      categories != nullptr) {
    if (const auto id = NamedThreatId(*tables, threat)) {
      const ThreatEntries entries = EntriesOf(*tables, *id);
      if (entries.data) Put(data, *entries.data);
      // Kind and categories need both the data and the info entry. The maps are not tested, so a
      // kind or category they lack gives an empty text and not an untouched buffer.
      if (entries.data && entries.info_entry) {
        PutKindAndCategories(*tables, entries, kind, categories);
      }
    }
  }
  return LengthsIn(data, kind, categories);
}

CursorAnswer WalkDefinitionTable(const DetectionSources& sources, TableWalk walk, char* buffer,
                                 char* second_buffer) {
  Guard guard(sources.lock);
  const WalkPlan plan = PlanOf(walk);
  CursorAnswer answer;
  const ItemRecord* entry = Step(sources, walk, plan.next);
  // With nothing reached, the answer keeps its default result, and the length becomes 0 only for
  // the walks whose plan says so. The buffers are not written.
  if (entry == nullptr) {
    if (plan.reset_length) answer.length = 0;
    return answer;
  }
  answer.result = 0;
  // An ActiveX entry keeps the joined threat names in its location, so those go to the first
  // buffer, cut at whole names, and the control name to the second. The other walks do not touch
  // the second buffer.
  if (IsActiveX(walk)) {
    PutNames(buffer, entry->Location().value_or(std::string_view()));
    Put(second_buffer, entry->Name().value_or(std::string_view()));
    answer.length = LengthIn(buffer);
    answer.second_length = LengthIn(second_buffer);
  } else {
    Put(buffer, entry->Name().value_or(std::string_view()));
    answer.length = LengthIn(buffer);
  }
  return answer;
}

}  // namespace vellum

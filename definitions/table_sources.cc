/*
 * Feeds a definition table set back out as records, one per call, so that a writer can pull a
 * section until it gets false. The calls keep their place in per-section state, which is why an
 * interrupted section resumes where it stopped and a fresh pass needs Rewind. Most sections go
 * through one of two walkers, one giving an entry per call and the other an entry and threat
 * identifier pair per call. Small id maps, the merged MD5 section and the file digests keep
 * positions of a different shape. The texts are copied into the caller's record, so it holds no
 * view into the tables.
 */
#include "definitions/table_sources.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace vellum {

namespace {

// An absent text and an empty one both come out as an empty string, so the record no longer tells
// them apart.
std::string TextOf(std::optional<std::string_view> text) {
  return std::string(text.value_or(std::string_view()));
}

// The text before the first "|" and the text after it (empty without one).
std::pair<std::string_view, std::string_view> CutAtBar(std::string_view text) {
  // Only the first bar cuts: "a|b|c" gives "a" and "b|c". Both parts are views into `text`, so its
  // storage must outlive them.
  const size_t bar = text.find('|');
  if (bar == std::string_view::npos) return {text, std::string_view()};
  return {text.substr(0, bar), text.substr(bar + 1)};
}

uint32_t RootHandleOf(std::string_view root_text) {
  return static_cast<uint32_t>(TextNumber(root_text)) + kRootTextBias;
}

const ItemList* IdTextList(const DefinitionTables& tables, int32_t section) {
  switch (section) {
    case kSectionActiveX:
      return &tables.ActiveXTable();
    case kSectionAddRemove:
      return &tables.AddRemoveTable();
    case kSectionClsid:
      return &tables.ClsidTable();
    case kSectionCookies:
      return &tables.CookieTable();
    case kSectionDoNotUnregister:
      return &tables.DoNotUnregisterTable();
    case kSectionMd5:
      return &tables.Md5Table();
    case kSectionStartup:
      return &tables.StartupTable();
    default:
      return nullptr;
  }
}

const ItemList* TextList(const DefinitionTables& tables, int32_t section) {
  switch (section) {
    case kSectionExtensions:
      return &tables.ExtensionTable();
    case kSectionRestrictedIps:
      return &tables.RestrictedIpTable();
    case kSectionRestrictedZones:
      return &tables.RestrictedZoneTable();
    default:
      return nullptr;
  }
}

// The index-th threat identifier of an entry's pair walk: the entry's own id
// first when it is one of them (the id of its first record, which a reader
// then gives the entry again), then the others in ascending order.
// `own_id_first`: the entry's id is a definition id that the pairs yield
// first. An inclusion rule's id is only the list's counter, so its pairs
// follow the threat identifiers in order, or a rewrite would depend on that
// counter.
bool PairId(const ItemRecord& entry, size_t index, bool own_id_first, int32_t* id) {
  const ThreatIdSet& ids = entry.ThreatIds();
  // An entry without threat identifiers fails here at index 0, so a pair walk passes over it and
  // gives no record for it.
  if (index >= ids.size()) return false;
  const auto at = [&ids](size_t i) { return *(ids.begin() + static_cast<std::ptrdiff_t>(i)); };
  if (!own_id_first || !ids.Contains(entry.Id())) {
    *id = at(index);
    return true;
  }
  if (index == 0) {
    *id = entry.Id();
    return true;
  }
  // Contains has already found the id, so lower_bound lands exactly on it. With ids 3, 7, 12 and
  // own id 7, `own` is 1: index 0 gives 7, index 1 gives position 0 (3), and index 2 skips
  // position 1 and gives position 2 (12).
  const size_t own = static_cast<size_t>(
      std::lower_bound(ids.begin(), ids.end(), entry.Id()) - ids.begin());
  const size_t other = index - 1;
  *id = at(other < own ? other : other + 1);
  return true;
}

}  // namespace

TableSources::TableSources(const DefinitionTables& tables,
                           const DefinitionsHeaderTexts* header)
    : tables_(tables), header_(header) {}

// Assigning fresh state also drops the copied file digest records, so the next walk reads them
// from the index again.
void TableSources::Rewind() {
  walks_.fill(Walk());
  file_digest_walks_.fill(FileDigestWalk());
  md5_walk_ = Md5Walk();
}

// The slots capture `this` and share its positions, so two results of this call draw from the same
// walks rather than each starting at the first entry.
DefinitionsSources TableSources::Sources() {
  DefinitionsSources sources;
  sources.header = [this](int32_t which) { return Header(which); };
  sources.next_spyware_info = [this](SpywareInfoEntry* entry) {
    return NextSpywareInfo(entry);
  };
  sources.next_id_text = [this](int32_t section, IdTextEntry* entry) {
    return NextIdText(section, entry);
  };
  sources.next_small_id_text = [this](int32_t section, SmallIdTextEntry* entry) {
    return NextSmallIdText(section, entry);
  };
  sources.next_root_text = [this](RootTextEntry* entry) {
    return NextRootText(entry);
  };
  sources.next_text = [this](int32_t section, std::string* text) {
    return NextText(section, text);
  };
  sources.next_inclusion = [this](InclusionEntry* entry) {
    return NextInclusion(entry);
  };
  sources.next_registry = [this](RegistryEntry* entry) {
    return NextRegistry(entry);
  };
  if (!tables_.FileDigests().Empty()) {
    sources.next_file_digest = [this](int32_t section, FileDigestEntry* entry) {
      return NextFileDigest(section, entry);
    };
  }
  return sources;
}

std::string TableSources::Header(int32_t which) const {
  if (header_ == nullptr) return {};
  if (which == 1) return header_->version;
  if (which == 0) return header_->date;
  return {};
}

// The stored iterator stays on the entry last given, so a later call steps first and then reads.
// `section` indexes the walk array unchecked and must lie within 0 to kLastRecordSection. The
// pointer returned is to the list's own entry, not a copy.
const ItemRecord* TableSources::NextEntry(int32_t section, const ItemList& list) {
  Walk& walk = walks_[static_cast<size_t>(section)];
  if (!walk.started) {
    walk.started = true;
    walk.entry = list.begin();
  } else if (walk.entry != list.end()) {
    // Stepping only while short of the end lets calls after the last entry go on returning null
    // instead of moving past the end.
    ++walk.entry;
  }
  return walk.entry == list.end() ? nullptr : &*walk.entry;
}

// Unlike NextEntry, the position kept here is that of the next pair to give. A section must
// therefore stay with one of the two walkers, or entries would be skipped or repeated.
bool TableSources::NextPair(int32_t section, const ItemList& list,
                            const ItemRecord** entry, int32_t* id) {
  Walk& walk = walks_[static_cast<size_t>(section)];
  if (!walk.started) {
    walk.started = true;
    walk.entry = list.begin();
    walk.id_index = 0;
  }
  // The identifier index goes back to 0 only when the entry advances. Returning from inside the
  // loop skips that step, so the next call resumes on the same entry with its next identifier.
  for (; walk.entry != list.end(); ++walk.entry, walk.id_index = 0) {
    if (PairId(*walk.entry, walk.id_index, section != kSectionInclusions, id)) {
      *entry = &*walk.entry;
      ++walk.id_index;
      return true;
    }
  }
  return false;
}

bool TableSources::NextSpywareInfo(SpywareInfoEntry* entry) {
  // The name table drives this walk; data or info held under an id without a name gives no record.
  const ItemRecord* name = NextEntry(kSectionSpywareInfo, tables_.SpywareNameTable());
  if (name == nullptr) return false;
  entry->id = name->Id();
  entry->name = TextOf(name->Name());
  entry->data = TextOf(tables_.ThreatData(entry->id));
  // Cleared first because the caller may pass the same record again, and a threat without info
  // would otherwise keep the previous one's code and info.
  entry->code = 0;
  entry->info.clear();
  if (const auto info = tables_.ThreatInfo(entry->id)) {
    const auto [code, rest] = CutAtBar(*info);
    entry->code = TextNumber(code);
    entry->info.assign(rest);
  }
  return true;
}

void TableSources::TakeFlatEntry() {
  Md5Walk& walk = md5_walk_;
  const Md5DigestTable& flat = tables_.Md5Digests();
  walk.flat_held = walk.flat_row < flat.Rows();
  if (!walk.flat_held) return;
  // EntryAt fills `flat` and returns the row where the following entry starts, so the row count is
  // not an entry count.
  walk.flat_row = flat.EntryAt(walk.flat_row, &walk.flat);
  // As PairId gives a list entry's ids: its own first, then the others in
  // ascending order.
  walk.flat_ids.assign(1, walk.flat.id);
  for (int32_t id : walk.flat.ids) {
    if (id != walk.flat.id) walk.flat_ids.push_back(id);
  }
  walk.flat_next = 0;
}

// A small state machine: with neither giving flag set, the loop compares the two head entries,
// sets one flag and goes round again to give that entry's records. An entry's identifiers are all
// given before the next comparison, so the records of two entries do not interleave.
bool TableSources::NextMd5(IdTextEntry* entry) {
  Md5Walk& walk = md5_walk_;
  const ItemList& list = tables_.Md5Table();
  if (!walk.started) {
    walk.started = true;
    walk.list_entry = list.begin();
    TakeFlatEntry();
  }
  for (;;) {
    if (walk.giving_flat) {
      if (walk.flat_next < walk.flat_ids.size()) {
        entry->id = walk.flat_ids[walk.flat_next++];
        entry->text.assign(walk.flat.Text());
        return true;
      }
      walk.giving_flat = false;
      TakeFlatEntry();
    }
    if (walk.giving_list) {
      if (PairId(*walk.list_entry, walk.list_index, true, &entry->id)) {
        ++walk.list_index;
        entry->text = TextOf(walk.list_entry->KeyText());
        return true;
      }
      walk.giving_list = false;
      // The list moves on only after the entry's identifiers have run out, because the comparison
      // below must see the next unread entry.
      ++walk.list_entry;
      walk.list_index = 0;
    }
    const bool list_left = walk.list_entry != list.end();
    if (!walk.flat_held && !list_left) return false;
    // The smaller key first, as the list orders its entries.
    if (walk.flat_held &&
        (!list_left ||
         walk.flat.Text() < walk.list_entry->KeyText().value_or(std::string_view()))) {
      walk.giving_flat = true;
    } else {
      // Equal keys come here, so the list's entry precedes the flat one. With list keys a, b, c
      // and flat key b, the order is a, list b, flat b, c. When no flat entry is held, the end
      // test above guarantees that a list entry is left.
      walk.giving_list = true;
    }
  }
}

bool TableSources::NextIdText(int32_t section, IdTextEntry* entry) {
  // The merged walk and the plain pair walk keep separate positions, so this choice has to stay
  // the same for a whole pass.
  if (section == kSectionMd5 && !tables_.Md5Digests().Empty()) return NextMd5(entry);
  const ItemList* list = IdTextList(tables_, section);
  if (list == nullptr) return false;
  if (section == kSectionCookies) {
    const ItemRecord* cookie = NextEntry(section, *list);
    if (cookie == nullptr) return false;
    entry->id = cookie->Id();
    entry->text = TextOf(cookie->Name());
    return true;
  }
  const ItemRecord* record = nullptr;
  if (!NextPair(section, *list, &record, &entry->id)) return false;
  const bool by_name = section == kSectionActiveX || section == kSectionAddRemove;
  entry->text = TextOf(by_name ? record->Name() : record->KeyText());
  return true;
}

// No iterator is kept, only the lowest id still to give, and lower_bound jumps the gaps. With ids
// 1 and 4 the key goes from 0 to 2, then to 5, and the next call finds the end.
bool TableSources::NextSmallIdText(int32_t section, SmallIdTextEntry* entry) {
  const DefinitionTables::NameMap* map = nullptr;
  if (section == kSectionThreats) {
    map = &tables_.ThreatKindNames();
  } else if (section == kSectionCategories) {
    map = &tables_.CategoryNames();
  } else {
    return false;
  }
  Walk& walk = walks_[static_cast<size_t>(section)];
  // This test must precede the cast: 0x100, reached after id 0xFF or at the map's end, would
  // become 0 as a byte and start the map over.
  if (walk.next_key > 0xFF) return false;
  const auto found = map->lower_bound(static_cast<uint8_t>(walk.next_key));
  if (found == map->end()) {
    walk.next_key = 0x100;
    return false;
  }
  entry->id = found->first;
  entry->text = found->second;
  walk.next_key = found->first + 1;
  return true;
}

bool TableSources::NextRootText(RootTextEntry* entry) {
  const ItemRecord* key = NextEntry(kSectionClsidKey, tables_.ClsidKeyTable());
  if (key == nullptr) return false;
  const auto [root, rest] = CutAtBar(key->Name().value_or(std::string_view()));
  entry->root_handle = RootHandleOf(root);
  entry->text.assign(rest);
  return true;
}

bool TableSources::NextText(int32_t section, std::string* text) {
  const ItemList* list = TextList(tables_, section);
  if (list == nullptr) return false;
  const ItemRecord* record = NextEntry(section, *list);
  if (record == nullptr) return false;
  *text = TextOf(record->Name());
  return true;
}

bool TableSources::NextInclusion(InclusionEntry* entry) {
  const ItemRecord* rule = nullptr;
  if (!NextPair(kSectionInclusions, tables_.InclusionTable(), &rule, &entry->id)) {
    return false;
  }
  entry->file_name = TextOf(rule->Name());
  entry->folder = TextOf(rule->Location());
  // The text is rebuilt for each pair, so a rule's sizes repeat with every threat identifier.
  // Sizes 10 and 20 give "10*20"; no sizes give an empty text.
  entry->sizes.clear();
  for (uint32_t size : rule->Sizes()) {
    if (!entry->sizes.empty()) entry->sizes += '*';
    entry->sizes += std::to_string(size);
  }
  return true;
}

bool TableSources::NextRegistry(RegistryEntry* entry) {
  const ItemRecord* key = nullptr;
  if (!NextPair(kSectionRegistry, tables_.RegistryTable(), &key, &entry->id)) {
    return false;
  }
  // Cutting the remainder a second time leaves later bars in the value: "2|A|B|C" gives root "2",
  // key "A" and value "B|C". A missing part comes out empty.
  const auto [root, rest] = CutAtBar(key->KeyText().value_or(std::string_view()));
  const auto [path, value] = CutAtBar(rest);
  entry->root_handle = RootHandleOf(root);
  entry->key.assign(path);
  entry->value.assign(value);
  return true;
}

bool TableSources::NextFileDigest(int32_t section, FileDigestEntry* entry) {
  if (!IsFileDigestSection(section)) return false;
  // The subtraction maps the section to a slot from 0 to 2, which relies on the three file digest
  // codes being consecutive, starting with kSectionFileMd5.
  FileDigestWalk& walk = file_digest_walks_[static_cast<size_t>(section - kSectionFileMd5)];
  if (!walk.started) {
    walk.started = true;
    const DigestKinds kind = section == kSectionFileMd5    ? kDigestMd5
                             : section == kSectionFileSha1 ? kDigestSha1
                                                           : kDigestSha256;
    // ForEach hands over its records through a callback, while this method gives one per call, so
    // the first call copies the section's records. The copies stay in memory until Rewind, even
    // after the last one is given.
    tables_.FileDigests().ForEach(
        kind, [&walk](std::string_view digest, const FileDigestIndex::Record& record) {
          walk.entries.push_back(
              FileDigestEntry{record.id, std::string(digest), record.any_size, record.size});
        });
  }
  if (walk.next >= walk.entries.size()) return false;
  *entry = walk.entries[walk.next++];
  return true;
}

}  // namespace vellum

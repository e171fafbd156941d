/*
 * Turns decoded definition records into table entries, picking the table set by operation and the
 * table by section. Sections whose records share a key merge them, so that one entry gathers the
 * ids of all its records; the plainer tables take one entry per record and leave duplicates to the
 * list. Digest records may take a detour: they collect in stages_ while a section is read and
 * reach their list in OnSectionEnd, sorted, so that call has to follow the records. Header texts
 * wait as pending strings until the kind record decides which pair of header fields they fill.
 */
#include "definitions/table_handlers.h"

#include <algorithm>
#include <span>
#include <tuple>
#include <utility>

#include "cipher/md5.h"  // kDigestTextLength
#include "definitions/section_codes.h"
#include "records/item_record.h"
#include "text/caller_text.h"

namespace vellum {

namespace {

// Compared byte for byte in OnHeader, so another case or an empty kind counts as not full.
constexpr std::string_view kFullKind = "VOD";

// Changes the ASCII letters a to z and leaves other bytes as they are, whatever the locale. Probes
// and stored entries must be folded alike, or a later lookup misses the entry.
std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The "*"-separated sizes of an inclusion rule, each read by TextUnsigned.
SizeSet ParseSizes(std::string_view sizes) {
  // "10*20" gives 10 and 20. An empty text gives the empty set, but an empty part counts as a
  // number: "10*" gives 10 and 0, because TextUnsigned reads an empty text as 0.
  SizeSet set;
  if (sizes.empty()) return set;
  for (;;) {
    const size_t star = sizes.find('*');
    // Without a star, `star` is npos and substr takes the whole rest, so the last size needs no
    // separator after it.
    set.Insert(TextUnsigned(sizes.substr(0, star)));
    if (star == std::string_view::npos) break;
    sizes.remove_prefix(star + 1);
  }
  return set;
}

// The entry of `list` with the candidate's key gathers `id`; without one,
// the candidate (made with the id and the threat identifiers {id}) is added.
void Gather(ItemList& list, ItemRecord&& candidate, int32_t id) {
  // Find leaves the match as the list's current record, which is what Current then returns; no
  // other call on the list may come between the two.
  if (list.Find(candidate)) {
    list.Current()->AddThreatId(id);
    return;
  }
  list.Add(std::move(candidate));
}

void GatherByName(ItemList& list, std::string_view name, int32_t id) {
  ItemRecord candidate;
  // The type is set before the lookup because the candidate serves both as the probe and as the
  // new entry.
  candidate.SetType(6);
  candidate.SetId(id);
  candidate.SetName(name);
  candidate.AddThreatId(id);
  Gather(list, std::move(candidate), id);
}

void GatherByKeyText(ItemList& list, std::string_view key_text, int32_t id) {
  // The span covers the one parameter `id`, so a new entry starts with its own id as its single
  // threat identifier.
  Gather(list, ItemRecord(2, id, key_text, std::span<const int32_t>(&id, 1)), id);
}

// The two big-endian words of a digest text (32 upper-case hexadecimal
// digits, the text the reader gives); false for any other text.
bool ParseDigest(std::string_view text, uint64_t* high, uint64_t* low) {
  return Md5DigestTable::ParseText(text, high, low);
}

// The digest text of two big-endian words, into `text`.
void FormatDigest(uint64_t high, uint64_t low, char (&text)[kDigestTextLength]) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  // The shift runs from 60 down to 0, so the highest four bits come first: a high word of
  // 0x1F00000000000000 starts the text with "1F". The 32 digits are written without a closing
  // zero, so callers must pass the length along.
  for (size_t i = 0; i < 16; ++i) {
    text[i] = kDigits[(high >> (60 - 4 * i)) & 0xF];
    text[16 + i] = kDigits[(low >> (60 - 4 * i)) & 0xF];
  }
}

// Makes no lookup and attaches no threat identifier: a repeated record does not add its id to an
// existing entry, unlike in Gather.
void AddNamed(ItemList& list, int32_t type, int32_t id, std::string_view name) {
  ItemRecord record;
  record.SetType(type);
  record.SetId(id);
  record.SetName(name);
  list.Add(record);
}

}  // namespace

TableHandlers::TableHandlers(DefinitionTableSets& sets,
                             DefinitionsHeaderTexts& header)
    : sets_(sets), header_(header) {}

DefinitionsHandlers TableHandlers::Handlers() {
  // Starting from HeaderHandler binds the header slot as well. The lambdas hold `this`, so this
  // object must stay in place and alive while a reader uses them.
  DefinitionsHandlers handlers = HeaderHandler();
  handlers.on_spyware_info = [this](int32_t operation, int32_t id,
                                    std::string_view name, std::string_view data,
                                    int32_t code, std::string_view info) {
    OnSpywareInfo(operation, id, name, data, code, info);
  };
  handlers.on_id_text = [this](int32_t section, int32_t operation, int32_t id,
                               std::string_view text) {
    // Bound to the staging variant, not to OnIdText; a reader that uses this slot must also call
    // on_section_end, or staged digests stay out of their list.
    StageIdText(section, operation, id, text);
  };
  handlers.on_section_end = [this] { OnSectionEnd(); };
  handlers.on_small_id_text = [this](int32_t section, int32_t operation,
                                     uint8_t id, std::string_view text) {
    OnSmallIdText(section, operation, id, text);
  };
  handlers.on_root_text = [this](int32_t operation, uint32_t root_handle,
                                 std::string_view text) {
    OnRootText(operation, root_handle, text);
  };
  handlers.on_text = [this](int32_t section, int32_t operation,
                            std::string_view text) {
    OnText(section, operation, text);
  };
  handlers.on_inclusion = [this](int32_t operation, int32_t id,
                                 std::string_view file_name,
                                 std::string_view sizes, std::string_view folder) {
    OnInclusion(operation, id, file_name, sizes, folder);
  };
  handlers.on_registry = [this](int32_t operation, int32_t id,
                                uint32_t root_handle, std::string_view key,
                                std::string_view value) {
    OnRegistry(operation, id, root_handle, key, value);
  };
  handlers.on_file_digest = [this](int32_t section, int32_t operation, int32_t id,
                                   std::string_view digest, bool any_size, uint32_t size) {
    OnFileDigest(section, operation, id, digest, any_size, size);
  };
  return handlers;
}

// The slots other than on_header stay as DefinitionsHandlers makes them, so reading with this
// result fills no table.
DefinitionsHandlers TableHandlers::HeaderHandler() {
  DefinitionsHandlers handlers;
  handlers.on_header = [this](int32_t which, std::string_view value) {
    OnHeader(which, value);
  };
  return handlers;
}

std::string TableHandlers::RootText(uint32_t root_handle) {
  // For the local machine, 0x80000002 is 2147483650, and less 2067483648 that leaves 80000002. The
  // subtraction is unsigned.
  return std::to_string(root_handle - kRootTextBias);
}

void TableHandlers::OnHeader(int32_t which, std::string_view value) {
  if (which == 1) {
    pending_version_.assign(value);
  } else if (which == 0) {
    pending_date_.assign(value);
  } else if (which == 2) {
    // The kind has to arrive after the version and the date, since it copies whatever the pending
    // texts hold at this moment. Until then header_ is unchanged.
    if (value == kFullKind) {
      header_.version = pending_version_;
      header_.date = pending_date_;
    } else {
      header_.saved_version = pending_version_;
      header_.saved_date = pending_date_;
    }
  }
}

void TableHandlers::OnSpywareInfo(int32_t operation, int32_t id,
                                  std::string_view name, std::string_view data,
                                  int32_t code, std::string_view info) {
  // Null means that the set for this operation has not been created; the record is then dropped
  // before anything is stored. The other handlers start with the same test.
  DefinitionTables* tables = sets_.ForOperation(operation);
  if (tables == nullptr) return;
  // A threat name reaches hosts whole only when it fits their buffers: a
  // longer one is held cut, so that the name a host reads back finds it.
  AddNamed(tables->SpywareNameTable(), 7, id, CutText(name));

  ItemRecord data_entry;
  data_entry.SetType(1);
  data_entry.SetId(id);
  data_entry.SetName(data);
  data_entry.AddThreatId(id);
  tables->SpywareDataTable().Add(data_entry);

  // The mask keeps the low byte and makes it unsigned: a code of -1 is written as "255|" and 300
  // as "44|", each followed by the info text.
  std::string info_text = std::to_string(static_cast<uint32_t>(code) & 0xFFu);
  info_text += '|';
  info_text += info;
  AddNamed(tables->SpywareInfoTable(), 1, id, info_text);
}

void TableHandlers::OnIdText(int32_t section, int32_t operation, int32_t id,
                             std::string_view text) {
  DefinitionTables* tables = sets_.ForOperation(operation);
  if (tables == nullptr) return;
  switch (section) {
    case kSectionActiveX: {
      std::string threat_name;
      // The name comes from the main set even when the record goes to the additions or removals,
      // and it is looked up now, so the main set's threat names must be loaded before its ActiveX
      // records. Without a main set or a known id the name is empty.
      if (const DefinitionTables* main = sets_.Main()) {
        threat_name.assign(main->ThreatName(id).value_or(std::string_view()));
      }
      ItemList& list = tables->ActiveXTable();
      ItemRecord probe;
      probe.SetType(6);
      probe.SetName(text);
      if (list.Find(probe)) {
        ItemRecord* entry = list.Current();
        // A repeated id adds nothing, so its name is not repeated either.
        if (entry->ThreatIds().Contains(id)) return;
        entry->AddThreatId(id);
        std::string location(entry->Location().value_or(std::string_view()));
        // The comma is added even when the threat name is empty, so each new id contributes one
        // part: "A" followed by an id without a name becomes "A,".
        location += ',';
        location += threat_name;
        entry->SetLocation(location);
        return;
      }
      // The probe had just the type and name needed for the search; the id, threat identifier and
      // location are filled in once it is known to become a new entry.
      probe.SetId(id);
      probe.AddThreatId(id);
      probe.SetLocation(threat_name);
      list.Add(probe);
      return;
    }
    case kSectionAddRemove:
      GatherByName(tables->AddRemoveTable(), text, id);
      return;
    case kSectionClsid:
      GatherByKeyText(tables->ClsidTable(), text, id);
      return;
    case kSectionDoNotUnregister:
      GatherByKeyText(tables->DoNotUnregisterTable(), text, id);
      return;
    case kSectionMd5:
      GatherByKeyText(tables->Md5Table(), text, id);
      return;
    case kSectionStartup:
      GatherByKeyText(tables->StartupTable(), text, id);
      return;
    case kSectionCookies:
      // Cookies do not gather: the entry gets the record's id but no threat identifiers.
      AddNamed(tables->CookieTable(), 6, id, UpperCase(text));
      return;
    default:
      return;
  }
}

// Stages are told apart by the address of their list, so the additions and the main set each have
// their own. The pointer returned holds until stages_ grows or loses an element.
TableHandlers::Stage* TableHandlers::StageOf(const ItemList& list) {
  for (Stage& stage : stages_) {
    if (stage.list == &list) return &stage;
  }
  return nullptr;
}

void TableHandlers::StageIdText(int32_t section, int32_t operation, int32_t id,
                                std::string_view text) {
  if (section != kSectionMd5 && section != kSectionDoNotUnregister) {
    OnIdText(section, operation, id, text);
    return;
  }
  DefinitionTables* tables = sets_.ForOperation(operation);
  if (tables == nullptr) return;
  ItemList& list = section == kSectionMd5 ? tables->Md5Table()
                                          : tables->DoNotUnregisterTable();
  uint64_t high = 0;
  uint64_t low = 0;
  const bool digest = ParseDigest(text, &high, &low);
  // Flat digests skip both the list and the stages, so they need no OnSectionEnd. Texts that are
  // no digest, and records of the other sets, still take the path below.
  if (digest && flat_digests_ && section == kSectionMd5 && tables == sets_.Main()) {
    tables->Md5Digests().Add(high, low, id);
    return;
  }
  Stage* stage = StageOf(list);
  if (stage == nullptr) {
    // Staging can begin just with a digest bound for an empty list. Once a stage exists this test
    // is not repeated; Build checks again whether the list is still empty.
    if (!digest || !list.Empty()) {
      OnIdText(section, operation, id, text);
      return;
    }
    stages_.push_back(Stage{&list, {}});
    // Taken after push_back, which may move the elements of stages_.
    stage = &stages_.back();
  } else if (!digest) {
    // A text that is no digest text: what was staged goes in first, then
    // the records are taken one by one.
    Stage taken = std::move(*stage);
    stages_.erase(stages_.begin() + (stage - stages_.data()));
    Build(taken);
    OnIdText(section, operation, id, text);
    return;
  }
  // The count before the push gives the places 0, 1, 2 and so on within this stage.
  const auto order = static_cast<uint32_t>(stage->digests.size());
  stage->digests.push_back(StagedDigest{high, low, id, order});
}

void TableHandlers::OnSectionEnd() {
  // Taken first: a failure drops the stages not yet built.
  std::vector<Stage> stages;
  stages.swap(stages_);
  for (Stage& stage : stages) {
    Build(stage);
    // Swapping with an empty vector gives the memory back before the next stage is built; clear()
    // would keep the capacity.
    std::vector<StagedDigest>().swap(stage.digests);
  }
}

void TableHandlers::Build(Stage& stage) {
  ItemList& list = *stage.list;
  std::vector<StagedDigest>& digests = stage.digests;
  if (digests.empty()) return;
  // One buffer serves all calls of text_of, so a view it returns is good only until the next call.
  char text[kDigestTextLength];
  const auto text_of = [&text](const StagedDigest& digest) {
    FormatDigest(digest.high, digest.low, text);
    return std::string_view(text, sizeof text);
  };
  if (!list.Empty()) {
    // Something else filled the list meanwhile: the records one by one, in
    // the order read.
    for (const StagedDigest& digest : digests) {
      GatherByKeyText(list, text_of(digest), digest.id);
    }
    return;
  }
  // Copied before the sort, which moves the last record read away from the back.
  const StagedDigest last = digests.back();
  // Comparing high before low gives the order of the digest texts, as the digits sort before A to
  // F. std::sort is not stable, so `order` breaks ties and keeps the first record read at the head
  // of its run. Records A with id 5, B with 7 and A with 9 become A5, A9, B7: entry A has id 5 and
  // threat identifiers 5 and 9, entry B has 7.
  std::sort(digests.begin(), digests.end(),
            [](const StagedDigest& a, const StagedDigest& b) {
              return std::tie(a.high, a.low, a.order) <
                     std::tie(b.high, b.low, b.order);
            });
  std::vector<int32_t> ids;
  for (size_t first = 0; first < digests.size();) {
    const StagedDigest& head = digests[first];
    // [first, next) is the run of equal digests. It holds at least the head, so the outer loop
    // advances each time.
    size_t next = first + 1;
    while (next < digests.size() && digests[next].high == head.high &&
           digests[next].low == head.low) {
      ++next;
    }
    ids.clear();
    for (size_t i = first; i < next; ++i) ids.push_back(digests[i].id);
    // In key order, each entry goes at the end of the list.
    list.Add(ItemRecord(2, head.id, text_of(head), ids));
    first = next;
  }
  // Where the record-by-record path leaves the walk position and the
  // current record: on the entry of the last record read.
  list.Find(ItemRecord(2, last.id, text_of(last), {}));
}

void TableHandlers::OnSmallIdText(int32_t section, int32_t operation,
                                  uint8_t id, std::string_view text) {
  DefinitionTables* tables = sets_.ForOperation(operation);
  if (tables == nullptr) return;
  if (section == kSectionThreats) {
    // The 8-bit id is itself the index, from 0 to 255. Sections other than these two store
    // nothing.
    tables->ThreatKindNames()[id].assign(text);
  } else if (section == kSectionCategories) {
    tables->CategoryNames()[id].assign(text);
  }
}

void TableHandlers::OnRootText(int32_t operation, uint32_t root_handle,
                               std::string_view text) {
  DefinitionTables* tables = sets_.ForOperation(operation);
  if (tables == nullptr) return;
  std::string name = RootText(root_handle);
  name += '|';
  name += text;
  // These records carry no definition id, so the entry gets id 0 and the text, such as "80000002|"
  // and what follows, is what identifies it.
  AddNamed(tables->ClsidKeyTable(), 0, 0, name);
}

void TableHandlers::OnText(int32_t section, int32_t operation,
                           std::string_view text) {
  DefinitionTables* tables = sets_.ForOperation(operation);
  if (tables == nullptr) return;
  switch (section) {
    case kSectionExtensions:
      // Lower case here, while cookies and inclusion rules are held in upper case; a lookup has to
      // fold its text to match.
      AddNamed(tables->ExtensionTable(), 6, 0, LowerCase(text));
      return;
    case kSectionRestrictedIps:
      AddNamed(tables->RestrictedIpTable(), 0, 0, text);
      return;
    case kSectionRestrictedZones:
      AddNamed(tables->RestrictedZoneTable(), 0, 0, text);
      return;
    default:
      return;
  }
}

void TableHandlers::OnInclusion(int32_t operation, int32_t id,
                                std::string_view file_name,
                                std::string_view sizes, std::string_view folder) {
  DefinitionTables* tables = sets_.ForOperation(operation);
  if (tables == nullptr) return;
  ItemList& list = tables->InclusionTable();
  ItemRecord probe;
  probe.SetType(8);
  probe.SetName(UpperCase(file_name));
  if (folder.empty()) {
    // A fixed text stands for a missing folder, so rules without one share a location and can be
    // found by it.
    probe.SetLocation(DefinitionTables::kNoFolder);
  } else {
    probe.SetLocation(UpperCase(folder));
  }
  probe.SetSizes(ParseSizes(sizes));
  // The rules with this name and folder, in table order: the first with the
  // same sizes gathers the id.
  for (bool more = list.FindByName(probe); more; more = list.FindNextByName(probe)) {
    ItemRecord* rule = list.Current();
    if (rule->Sizes() == probe.Sizes()) {
      rule->AddThreatId(id);
      return;
    }
  }
  // The rule's own id is a number from the table; the definition id of the record is held just as
  // a threat identifier. Reaching this line means that no rule matched, so a number is taken for
  // new rules alone.
  probe.SetId(list.NextId());
  probe.AddThreatId(id);
  list.Add(probe);
}

void TableHandlers::OnRegistry(int32_t operation, int32_t id,
                               uint32_t root_handle, std::string_view key,
                               std::string_view value) {
  DefinitionTables* tables = sets_.ForOperation(operation);
  if (tables == nullptr) return;
  std::string key_text = RootText(root_handle);
  key_text += '|';
  key_text += key;
  // The second bar is written even when the value is empty, so a key without a value ends in "|".
  key_text += '|';
  key_text += value;
  GatherByKeyText(tables->RegistryTable(), key_text, id);
}

void TableHandlers::OnFileDigest(int32_t section, int32_t operation, int32_t id,
                                 std::string_view digest, bool any_size, uint32_t size) {
  DefinitionTables* tables = sets_.ForOperation(operation);
  if (tables == nullptr) return;
  const DigestKinds kind = section == kSectionFileMd5    ? kDigestMd5
                           : section == kSectionFileSha1 ? kDigestSha1
                           : section == kSectionFileSha256 ? kDigestSha256
                                                           : 0;
  // Repeated digests are not merged here: each record is passed on with its own id and size rule.
  // `size` goes along even when any_size is set.
  tables->FileDigests().Add(kind, digest, FileDigestIndex::Record{id, any_size, size});
}

}  // namespace vellum

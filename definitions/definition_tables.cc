/*
 * Answers lookups in one set of definitions and swaps whole sets in and out. A list lookup goes
 * through a few helpers that search by id, key text or name and return null or nullopt on a miss;
 * the digest lookups try the flat digest table before the MD5 list. Whichever public call changes
 * the main set, the exchange ends in ReplaceMain, which keeps the owning pointer, its raw copy and
 * the generation in step. The delta sets are plain owned pointers, changed with no lock.
 */
#include "definitions/definition_tables.h"

#include <utility>

#include "definitions/section_codes.h"

namespace vellum {

namespace {

struct ListDescription {
  std::string_view name;
  int32_t type;
};

// Indexed by ListIndex, so the rows must keep the order of that enum: index 9 is kInclusionTable
// and gives "InclusionTable" with type 8. A row left out would still compile, leaving the last one
// with an empty name and type 0.
constexpr ListDescription kLists[DefinitionTables::kListCount] = {
    {"SpywareNameTable", 7},     {"SpywareDataTable", 1},
    {"SpywareInfoTable", 1},     {"ActiveXTable", 6},
    {"AddRemoveTable", 6},       {"ClsidTable", 2},
    {"ClsidKeyTable", 0},        {"CookieTable", 6},
    {"DoNotUnregisterTable", 2}, {"InclusionTable", 8},
    {"ExtensionTable", 6},       {"Md5Table", 2},
    {"RegistryTable", 2},        {"RestrictedIpTable", 0},
    {"RestrictedZoneTable", 0},  {"StartupTable", 2},
};

// The same type 7 probe serves the name, data and info lists, although kLists gives type 1 for the
// last two.
ItemRecord IdProbe(int32_t id) {
  ItemRecord probe;
  probe.SetType(7);
  probe.SetId(id);
  return probe;
}

// An entry that has no name gives an empty view, so nullopt means only that no entry matched.
std::optional<std::string_view> NameById(const ItemList& list, int32_t id) {
  const ItemRecord* entry = list.FindConst(IdProbe(id));
  if (entry == nullptr) return std::nullopt;
  return entry->Name().value_or(std::string_view());
}

const ThreatIdSet* ThreatsByKeyText(const ItemList& list, std::string_view key_text) {
  const ItemRecord* entry = list.FindConstByText(2, key_text);
  return entry == nullptr ? nullptr : &entry->ThreatIds();
}

const ItemRecord* EntryByName(const ItemList& list, std::string_view name) {
  return list.FindConstByText(6, name);
}

// The view points into the map's own string and lasts only until that entry is changed or erased.
std::optional<std::string_view> MapName(const DefinitionTables::NameMap& map,
                                        uint8_t id) {
  const auto found = map.find(id);
  if (found == map.end()) return std::nullopt;
  return std::string_view(found->second);
}

}  // namespace

DefinitionTables::DefinitionTables() = default;
DefinitionTables::~DefinitionTables() = default;

std::string_view DefinitionTables::ListName(int index) {
  if (index < 0 || index >= kListCount) return {};
  return kLists[index].name;
}

int32_t DefinitionTables::ListType(int index) {
  // -1 marks a bad index because 0 is a real type, that of ClsidKeyTable for one.
  if (index < 0 || index >= kListCount) return -1;
  return kLists[index].type;
}

std::optional<std::string_view> DefinitionTables::ThreatName(int32_t id) const {
  return NameById(SpywareNameTable(), id);
}

std::optional<std::string_view> DefinitionTables::ThreatData(int32_t id) const {
  return NameById(SpywareDataTable(), id);
}

std::optional<std::string_view> DefinitionTables::ThreatInfo(int32_t id) const {
  return NameById(SpywareInfoTable(), id);
}

bool DefinitionTables::ExtensionListed(std::string_view extension) const {
  return EntryByName(ExtensionTable(), extension) != nullptr;
}

bool DefinitionTables::DigestThreats(std::string_view digest_text, ThreatIdSet* threats) const {
  // A hit in the flat table ends the search, so identifiers the list may hold for the same digest
  // are not added.
  if (md5_digests_.Threats(digest_text, threats)) return true;
  const ThreatIdSet* listed = ThreatsByKeyText(Md5Table(), digest_text);
  if (listed == nullptr) return false;
  for (int32_t id : *listed) threats->Insert(id);
  return true;
}

bool DefinitionTables::DigestKnown(std::string_view digest_text) const {
  return md5_digests_.Holds(digest_text) || ThreatsByKeyText(Md5Table(), digest_text) != nullptr;
}

const ThreatIdSet* DefinitionTables::StartupThreats(std::string_view entry) const {
  return ThreatsByKeyText(StartupTable(), entry);
}

const ThreatIdSet* DefinitionTables::RegistryThreats(std::string_view key_text) const {
  return ThreatsByKeyText(RegistryTable(), key_text);
}

const ThreatIdSet* DefinitionTables::ClsidThreats(std::string_view clsid) const {
  return ThreatsByKeyText(ClsidTable(), clsid);
}

ItemList::Range DefinitionTables::InclusionRules(std::string_view file_name,
                                                 std::string_view folder) const {
  ItemRecord probe;
  probe.SetType(8);
  probe.SetName(file_name);
  probe.SetLocation(folder);
  return InclusionTable().NameRange(probe);
}

bool DefinitionTables::NamesInclusionRule(std::string_view file_name) const {
  return InclusionTable().FindConstByText(8, file_name) != nullptr;
}

const ItemRecord* DefinitionTables::Cookie(std::string_view upper_case_name) const {
  return EntryByName(CookieTable(), upper_case_name);
}

std::optional<std::string_view> DefinitionTables::ThreatKindName(uint8_t id) const {
  return MapName(threat_kind_names_, id);
}

std::optional<std::string_view> DefinitionTables::CategoryName(uint8_t id) const {
  return MapName(category_names_, id);
}

DefinitionTableSets::DefinitionTableSets() = default;
DefinitionTableSets::~DefinitionTableSets() = default;

std::shared_ptr<const DefinitionTables> DefinitionTableSets::ShareMain(
    uint64_t* generation) const {
  std::lock_guard<std::mutex> guard(main_mutex_);
  // Read under the mutex that ReplaceMain holds while it changes both, so the number belongs to
  // the pointer returned.
  if (generation != nullptr) *generation = main_generation_.load();
  return main_;
}

void DefinitionTableSets::ReplaceMain(std::shared_ptr<DefinitionTables> fresh) {
  {
    std::lock_guard<std::mutex> guard(main_mutex_);
    // After the swap `fresh` owns the old set, which keeps it alive until the raw pointer and the
    // generation have moved on.
    main_.swap(fresh);
    main_now_.store(main_.get());
    main_generation_.fetch_add(1);
  }
  fresh.reset();  // the old set, outside the mutex
}

void DefinitionTableSets::ResetTables(int which) {
  if (which == kMainSet) {
    ReplaceMain(std::make_shared<DefinitionTables>());
    return;
  }
  // Both sets are built before either member changes; if the second allocation throws, the old
  // pair is still in place.
  auto additions = std::make_unique<DefinitionTables>();
  auto removals = std::make_unique<DefinitionTables>();
  additions_ = std::move(additions);
  removals_ = std::move(removals);
}

void DefinitionTableSets::ReleaseTables(int which) {
  if (which == kMainSet) {
    // Releasing also advances the generation, so holders of the old set can notice.
    ReplaceMain(nullptr);
  } else {
    additions_.reset();
    removals_.reset();
  }
}

void DefinitionTableSets::TakeMainSet(DefinitionTableSets& from) {
  // The two mutexes are held one after the other, never together, so two opposite transfers cannot
  // deadlock. In between, `taken` alone carries this object's share of the set. If `from` has no
  // main set, this one ends up without one too.
  std::shared_ptr<DefinitionTables> taken;
  {
    std::lock_guard<std::mutex> guard(from.main_mutex_);
    taken = std::move(from.main_);
    from.main_now_.store(nullptr);
  }
  ReplaceMain(std::move(taken));
}

// The pointer is not owned by the caller, and a later reset or release of that set can leave it
// dangling.
DefinitionTables* DefinitionTableSets::ForOperation(int32_t operation) {
  if (operation == kOperationFull) return Main();
  if (operation == kOperationRemove) return Removals();
  return Additions();
}

}  // namespace vellum

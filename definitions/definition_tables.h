// DefinitionTables: one set of the in-memory definitions, 16 ItemLists,
// 2 id-to-name maps, the index of the digests of files of any name
// (file_digest_index.h) and the flat table of the MD5 section's digests that
// a full load reads (md5_digest_table.h; the MD5 list keeps the section's
// other records), one or two per section of the definitions file, with
// the lookups the scanners and queries make in them. DefinitionTableSets:
// the three sets an engine owns (the main set the scanners use, and the
// additions and removals of delta files until they are merged), created and
// discarded as a whole. DefinitionsHeaderTexts: the version and date texts
// the header of a definitions file delivers.
//
// The entries of each list (their type, key and fields) are listed in
// docs/definitions_format.md beside the records they come from. The lists
// are filled by TableHandlers and read back by TableSources.
//
// The lookups are const: they move no walk position, so any number of
// threads may make them at once while nobody changes the set. Nothing here
// locks.
#ifndef VELLUM_DEFINITIONS_DEFINITION_TABLES_H_
#define VELLUM_DEFINITIONS_DEFINITION_TABLES_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "definitions/file_digest_index.h"
#include "definitions/md5_digest_table.h"
#include "records/item_list.h"
#include "records/item_record.h"

namespace vellum {

// The header texts of a definitions file, as the header handler leaves
// them: a full file ("VOD") sets the definitions version and date, any
// other kind (a delta file) the saved version and date.
struct DefinitionsHeaderTexts {
  std::string version;
  std::string date;
  std::string saved_version;
  std::string saved_date;
};

class DefinitionTables {
 public:
  // The 16 lists, in the order of a set.
  enum ListIndex : int {
    kSpywareNameTable,
    kSpywareDataTable,
    kSpywareInfoTable,
    kActiveXTable,
    kAddRemoveTable,
    kClsidTable,
    kClsidKeyTable,
    kCookieTable,
    kDoNotUnregisterTable,
    kInclusionTable,
    kExtensionTable,
    kMd5Table,
    kRegistryTable,
    kRestrictedIpTable,
    kRestrictedZoneTable,
    kStartupTable,
    kListCount,
  };

  // 1-byte id → name, ordered by the unsigned id.
  using NameMap = std::map<uint8_t, std::string>;

  // The location of an inclusion rule that names no folder.
  static constexpr std::string_view kNoFolder = "ZZZZZ";

  // Every list and both maps, empty.
  DefinitionTables();
  ~DefinitionTables();
  DefinitionTables(const DefinitionTables&) = delete;
  DefinitionTables& operator=(const DefinitionTables&) = delete;

  // --- the members --------------------------------------------------------
  ItemList& SpywareNameTable() { return lists_[kSpywareNameTable]; }
  ItemList& SpywareDataTable() { return lists_[kSpywareDataTable]; }
  ItemList& SpywareInfoTable() { return lists_[kSpywareInfoTable]; }
  ItemList& ActiveXTable() { return lists_[kActiveXTable]; }
  ItemList& AddRemoveTable() { return lists_[kAddRemoveTable]; }
  ItemList& ClsidTable() { return lists_[kClsidTable]; }
  ItemList& ClsidKeyTable() { return lists_[kClsidKeyTable]; }
  ItemList& CookieTable() { return lists_[kCookieTable]; }
  ItemList& DoNotUnregisterTable() { return lists_[kDoNotUnregisterTable]; }
  ItemList& InclusionTable() { return lists_[kInclusionTable]; }
  ItemList& ExtensionTable() { return lists_[kExtensionTable]; }
  ItemList& Md5Table() { return lists_[kMd5Table]; }
  ItemList& RegistryTable() { return lists_[kRegistryTable]; }
  ItemList& RestrictedIpTable() { return lists_[kRestrictedIpTable]; }
  ItemList& RestrictedZoneTable() { return lists_[kRestrictedZoneTable]; }
  ItemList& StartupTable() { return lists_[kStartupTable]; }
  NameMap& ThreatKindNames() { return threat_kind_names_; }
  NameMap& CategoryNames() { return category_names_; }
  FileDigestIndex& FileDigests() { return file_digests_; }
  Md5DigestTable& Md5Digests() { return md5_digests_; }

  const ItemList& SpywareNameTable() const { return lists_[kSpywareNameTable]; }
  const ItemList& SpywareDataTable() const { return lists_[kSpywareDataTable]; }
  const ItemList& SpywareInfoTable() const { return lists_[kSpywareInfoTable]; }
  const ItemList& ActiveXTable() const { return lists_[kActiveXTable]; }
  const ItemList& AddRemoveTable() const { return lists_[kAddRemoveTable]; }
  const ItemList& ClsidTable() const { return lists_[kClsidTable]; }
  const ItemList& ClsidKeyTable() const { return lists_[kClsidKeyTable]; }
  const ItemList& CookieTable() const { return lists_[kCookieTable]; }
  const ItemList& DoNotUnregisterTable() const { return lists_[kDoNotUnregisterTable]; }
  const ItemList& InclusionTable() const { return lists_[kInclusionTable]; }
  const ItemList& ExtensionTable() const { return lists_[kExtensionTable]; }
  const ItemList& Md5Table() const { return lists_[kMd5Table]; }
  const ItemList& RegistryTable() const { return lists_[kRegistryTable]; }
  const ItemList& RestrictedIpTable() const { return lists_[kRestrictedIpTable]; }
  const ItemList& RestrictedZoneTable() const { return lists_[kRestrictedZoneTable]; }
  const ItemList& StartupTable() const { return lists_[kStartupTable]; }
  const NameMap& ThreatKindNames() const { return threat_kind_names_; }
  const NameMap& CategoryNames() const { return category_names_; }
  const FileDigestIndex& FileDigests() const { return file_digests_; }
  const Md5DigestTable& Md5Digests() const { return md5_digests_; }

  // The list at `index` (0 to kListCount - 1), its member name
  // ("SpywareNameTable") and the record type of its entries.
  ItemList& List(int index) { return lists_[static_cast<size_t>(index)]; }
  const ItemList& List(int index) const { return lists_[static_cast<size_t>(index)]; }
  static std::string_view ListName(int index);
  static int32_t ListType(int index);

  // --- lookups (const; they move no walk position) ---------------------------
  // The threat name, data text and info text ("code|info") of definition
  // `id`; nullopt when no threat has that id.
  std::optional<std::string_view> ThreatName(int32_t id) const;
  std::optional<std::string_view> ThreatData(int32_t id) const;
  std::optional<std::string_view> ThreatInfo(int32_t id) const;
  // True when the extension (lower case, without the dot, as stored) is
  // listed for the digest test.
  bool ExtensionListed(std::string_view extension) const;
  // The threat identifiers of a digest text of the MD5 section (in the flat
  // table or the list) added to *threats; false (nothing added) when no
  // entry has it. DigestKnown: whether one has.
  bool DigestThreats(std::string_view digest_text, ThreatIdSet* threats) const;
  bool DigestKnown(std::string_view digest_text) const;
  // The threat identifiers of a startup entry (the
  // value name, exactly), of a registry key text ("80000002|key|value") and
  // of a class identifier; null when there is no such entry.
  const ThreatIdSet* StartupThreats(std::string_view entry) const;
  const ThreatIdSet* RegistryThreats(std::string_view key_text) const;
  const ThreatIdSet* ClsidThreats(std::string_view clsid) const;
  // The inclusion rules for an upper-case file name, in table order: every
  // rule with that name, or only those whose folder (upper case; kNoFolder
  // for the rules without folder) is `folder`. An empty `folder` means any.
  ItemList::Range InclusionRules(std::string_view file_name,
                                 std::string_view folder = {}) const;
  // True when an inclusion rule names the upper-case file name: one lookup
  // that builds no record, for the many files that no rule names.
  bool NamesInclusionRule(std::string_view file_name) const;
  // The cookie entry (upper-case name, its definition id), or null.
  const ItemRecord* Cookie(std::string_view upper_case_name) const;
  // The names of a threat kind and of a category; nullopt when absent.
  std::optional<std::string_view> ThreatKindName(uint8_t id) const;
  std::optional<std::string_view> CategoryName(uint8_t id) const;

 private:
  std::array<ItemList, kListCount> lists_;
  NameMap threat_kind_names_;
  NameMap category_names_;
  FileDigestIndex file_digests_;
  Md5DigestTable md5_digests_;
};

// The three sets of an engine. A set that has not been created is null; the
// handlers then do nothing with its records.
//
// The main set is shared: a check on a host thread holds it (ShareMain) for
// as long as it reads it, so that releasing or replacing the main set
// (ResetTables, ReleaseTables, TakeMainSet on another thread) never frees
// what a check is reading; the last holder frees it. The pointer itself is
// replaced under a mutex held only for the exchange, so checks never wait
// for one another. The delta sets belong to the loader alone.
class DefinitionTableSets {
 public:
  // The `which` of ResetTables and ReleaseTables.
  static constexpr int kMainSet = 0;
  static constexpr int kDeltaSets = 1;

  DefinitionTableSets();
  ~DefinitionTableSets();
  DefinitionTableSets(const DefinitionTableSets&) = delete;
  DefinitionTableSets& operator=(const DefinitionTableSets&) = delete;

  // `which` 0: discards the main set and creates it anew, every list and map
  // empty; any other value: the same for both delta sets. When memory runs
  // out std::bad_alloc propagates and the sets are left as they were.
  void ResetTables(int which);
  // Discards the main set (0) or both delta sets (any other value).
  void ReleaseTables(int which);
  // Discards the main set and puts the main set of `from` in its place;
  // `from` is left without a main set.
  void TakeMainSet(DefinitionTableSets& from);

  // The main set as it is now, for the loader and the scans' workers,
  // which nothing releases under them (the engine waits for its worker).
  DefinitionTables* Main() { return main_now_.load(); }
  DefinitionTables* Additions() { return additions_.get(); }
  DefinitionTables* Removals() { return removals_.get(); }
  const DefinitionTables* Main() const { return main_now_.load(); }
  // The main set held for the caller (null when there is none): it stays
  // whole while the holder keeps it, whatever replaces or releases it.
  // *generation (when not null) receives MainGeneration() as it was then.
  std::shared_ptr<const DefinitionTables> ShareMain(uint64_t* generation = nullptr) const;
  // Counts the replacements of the main set (each ResetTables(kMainSet),
  // ReleaseTables(kMainSet) and TakeMainSet): a holder that sees it moved
  // holds a set that is no longer the engine's.
  uint64_t MainGeneration() const { return main_generation_.load(); }
  const DefinitionTables* Additions() const { return additions_.get(); }
  const DefinitionTables* Removals() const { return removals_.get(); }
  // The set a record's operation fills: kOperationFull → main,
  // kOperationRemove → removals, any other (kOperationAdd) → additions.
  DefinitionTables* ForOperation(int32_t operation);

 private:
  // Puts `fresh` in place of the main set; the set it replaces is dropped
  // (freed here unless a check still holds it) after the exchange.
  void ReplaceMain(std::shared_ptr<DefinitionTables> fresh);

  mutable std::mutex main_mutex_;  // guards main_ (the pointer, not the set)
  std::shared_ptr<DefinitionTables> main_;
  std::atomic<DefinitionTables*> main_now_{nullptr};  // main_.get()
  std::atomic<uint64_t> main_generation_{0};
  std::unique_ptr<DefinitionTables> additions_;
  std::unique_ptr<DefinitionTables> removals_;
};

}  // namespace vellum

#endif  // VELLUM_DEFINITIONS_DEFINITION_TABLES_H_

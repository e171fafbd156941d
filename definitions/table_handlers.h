// TableHandlers: the section handlers that turn the records a
// DefinitionsReader decodes into entries of the definition tables. Each
// record fills the set its operation picks (a full file's records the main
// set, a delta file's "+" records the additions, its "-" records the
// removals); a set that has not been created takes nothing. The header
// handler delivers the version and date texts into a DefinitionsHeaderTexts
// that the caller owns.
//
// What each handler stores is listed in docs/definitions_format.md. Entries
// that a list refuses as duplicates are dropped silently. Their state is the
// pending version and date texts of the header being read and the staged
// digest records of the section being read (with the lists they are bound
// for); they keep no other pointer into a table across calls.
//
// Digest sections in bulk. Through Handlers(), the records of an MD5 or
// DoNotUnregister section bound for a list that is empty when the section's
// first record for it arrives are staged (the 16 digest bytes, the id and
// the order read) rather than looked up one by one, and OnSectionEnd (the
// reader's on_section_end slot, called at every marker and at the end of
// every read) builds them into the list in key order. The list then holds
// exactly what OnIdText record by record would have left: one entry per
// digest, with the id of its first record and every id of its records as
// threat identifiers, the same count, and its walk position and current
// record on the entry of the last record read. A list that is not empty
// (a delta read into a loaded set) takes its records one by one. Until
// OnSectionEnd the staged records are not in their list.
//
// The handlers run on the thread that reads; they move the walk positions of
// the lists they fill. Nothing here locks. The sets and the header texts
// must outlive the handlers, and the handlers every reader they are given to.
#ifndef VELLUM_DEFINITIONS_TABLE_HANDLERS_H_
#define VELLUM_DEFINITIONS_TABLE_HANDLERS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "definitions/definition_tables.h"
#include "definitions/definitions_reader.h"

namespace vellum {

class TableHandlers {
 public:
  TableHandlers(DefinitionTableSets& sets, DefinitionsHeaderTexts& header);
  TableHandlers(const TableHandlers&) = delete;
  TableHandlers& operator=(const TableHandlers&) = delete;

  // Every slot bound to these handlers; or only the header slot (for reading
  // the header of a file).
  DefinitionsHandlers Handlers();
  DefinitionsHandlers HeaderHandler();

  // which 1 keeps `value` as the pending version, 0 as the pending date.
  // which 2 is the kind: "VOD" makes the pending texts the definitions
  // version and date, any other kind the saved version and date.
  void OnHeader(int32_t which, std::string_view value);
  // Adds (id, name) to SpywareNameTable, (id, data, {id}) to
  // SpywareDataTable and (id, "<code & 0xFF>|<info>") to SpywareInfoTable;
  // a table that has the id already keeps its entry.
  void OnSpywareInfo(int32_t operation, int32_t id, std::string_view name,
                     std::string_view data, int32_t code, std::string_view info);
  // ActiveX: the control name gathers the ids and, in its location, the
  // main set's threat names of them joined with ",". AddRemove: the entry
  // name gathers the ids. CLSID, DoNotUnregister, MD5, Startup: the key text
  // gathers the ids. Cookies: the upper-case name keeps its first id.
  void OnIdText(int32_t section, int32_t operation, int32_t id,
                std::string_view text);
  // As OnIdText, except that MD5 and DoNotUnregister records bound for an
  // empty list are staged until OnSectionEnd (see above), and that with
  // SetFlatDigests(true) an MD5 record of the main set whose text is a
  // digest text (32 upper-case hexadecimal digits) goes to the main set's
  // Md5DigestTable instead of its list. The on_id_text slot of Handlers().
  void StageIdText(int32_t section, int32_t operation, int32_t id,
                   std::string_view text);
  // Off at first: the engine's load turns it on, the tools keep the list.
  void SetFlatDigests(bool on) { flat_digests_ = on; }
  // Builds every staged record into its list; the on_section_end slot of
  // Handlers(). When memory runs out the records not yet built are dropped
  // and std::bad_alloc propagates.
  void OnSectionEnd();
  // Threats → ThreatKindNames[id], Categories → CategoryNames[id]; a later
  // name for an id replaces the earlier one.
  void OnSmallIdText(int32_t section, int32_t operation, uint8_t id,
                     std::string_view text);
  // ClsidKeyTable gets "<root text>|<text>".
  void OnRootText(int32_t operation, uint32_t root_handle, std::string_view text);
  // Extensions (lower case), RestrictedIPs and RestrictedZones (as given).
  void OnText(int32_t section, int32_t operation, std::string_view text);
  // A rule (upper-case name, upper-case folder or ZZZZZ, sizes) gathers the
  // ids of the records that repeat it with equal sizes; other sizes make
  // another rule, numbered by the table's NextId.
  void OnInclusion(int32_t operation, int32_t id, std::string_view file_name,
                   std::string_view sizes, std::string_view folder);
  // FileMD5, FileSHA1, FileSHA256: a record of the set's FileDigests()
  // index (unordered until the loader seals it).
  void OnFileDigest(int32_t section, int32_t operation, int32_t id,
                    std::string_view digest, bool any_size, uint32_t size);
  // RegistryTable: the key text "<root text>|<key>|<value>" gathers the ids.
  void OnRegistry(int32_t operation, int32_t id, uint32_t root_handle,
                  std::string_view key, std::string_view value);

  // The root text of a root handle: the decimal text of
  // root_handle - kRootTextBias ("80000002").
  static std::string RootText(uint32_t root_handle);

 private:
  // A staged digest record: the digest as two big-endian words (so that
  // they order as its text does), its id and its place in the reading.
  struct StagedDigest {
    uint64_t high;
    uint64_t low;
    int32_t id;
    uint32_t order;
  };
  struct Stage {
    ItemList* list;
    std::vector<StagedDigest> digests;
  };
  // The stage of `list`, or null.
  Stage* StageOf(const ItemList& list);
  // Builds the entries of one stage into its list.
  static void Build(Stage& stage);

  DefinitionTableSets& sets_;
  DefinitionsHeaderTexts& header_;
  std::string pending_version_;
  std::string pending_date_;
  std::vector<Stage> stages_;
  bool flat_digests_ = false;
};

}  // namespace vellum

#endif  // VELLUM_DEFINITIONS_TABLE_HANDLERS_H_

// TableSources: the sources a DefinitionsWriter reads to write one table set
// back as records: every entry of every list and map, section by section, in
// table order. Give the sources of the main set to write a full file; for a
// delta file give the sources of the additions as the writer's main sources
// and those of the removals as its removal sources.
//
// The sources walk with positions of their own (the lists' walk positions
// do not move). Each section's walk starts at the first entry of its table
// when the sources are built and again after Rewind; once a section has
// yielded its last record it yields none until Rewind. The set (and the
// header texts, when given) must outlive the sources, and the sources every
// writer they are given to, and the set must not change while a walk runs.
#ifndef VELLUM_DEFINITIONS_TABLE_SOURCES_H_
#define VELLUM_DEFINITIONS_TABLE_SOURCES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "definitions/definition_tables.h"
#include "definitions/definitions_writer.h"
#include "definitions/section_codes.h"

namespace vellum {

class TableSources {
 public:
  // Sources of `tables`; the header source gives `header`'s version and
  // date texts, or empty texts when `header` is null.
  explicit TableSources(const DefinitionTables& tables,
                        const DefinitionsHeaderTexts* header = nullptr);
  TableSources(const TableSources&) = delete;
  TableSources& operator=(const TableSources&) = delete;

  // Every section's walk back at the first entry of its table.
  void Rewind();

  // Every slot bound to these sources.
  DefinitionsSources Sources();

  // which 1: the version text; 0: the date text.
  std::string Header(int32_t which) const;
  // SpywareNameTable in id order, with the data and the code and info of
  // the same id (empty, and code 0, where the other tables lack the id).
  bool NextSpywareInfo(SpywareInfoEntry* entry);
  // ActiveX, AddRemove (the name), CLSID, DoNotUnregister, MD5, Startup (the
  // key text): one record per entry and threat identifier, the entry's own
  // id first (so that a reader gives the entry the same id again), then the
  // others ascending. Cookies: one record per entry, with the entry's id.
  bool NextIdText(int32_t section, IdTextEntry* entry);
  // Threats (ThreatKindNames), Categories (CategoryNames), in id order.
  bool NextSmallIdText(int32_t section, SmallIdTextEntry* entry);
  // ClsidKeyTable: the root handle from the root text before the first "|"
  // (its number plus kRootTextBias), and the text after it.
  bool NextRootText(RootTextEntry* entry);
  // The names of ExtensionTable, RestrictedIpTable, RestrictedZoneTable.
  bool NextText(int32_t section, std::string* text);
  // InclusionTable: one record per rule and threat identifier (ascending);
  // the sizes in decimal joined with "*".
  bool NextInclusion(InclusionEntry* entry);
  // RegistryTable: one record per entry and threat identifier (its own id
  // first); the key text cut into root handle, key and value at its first
  // two "|".
  bool NextRegistry(RegistryEntry* entry);
  // FileMD5, FileSHA1, FileSHA256: the records of the FileDigests() index
  // of that kind, in digest order. Sources() sets this slot only when the
  // index holds a record.
  bool NextFileDigest(int32_t section, FileDigestEntry* entry);

 private:
  struct Walk {
    bool started = false;
    ItemList::const_iterator entry;
    size_t id_index = 0;  // the threat identifier of a pair walk
    int next_key = 0;     // the next id of a map walk
  };

  // The next entry of `list` in the walk of `section`, or null at the end.
  const ItemRecord* NextEntry(int32_t section, const ItemList& list);
  // The next (entry, threat identifier) pair; false at the end.
  bool NextPair(int32_t section, const ItemList& list, const ItemRecord** entry,
                int32_t* id);

  const DefinitionTables& tables_;
  const DefinitionsHeaderTexts* header_;
  std::array<Walk, kLastRecordSection + 1> walks_;
  // The records of each file digest section (MD5, SHA-1, SHA-256), taken
  // at its first call, and the next one to give.
  struct FileDigestWalk {
    bool started = false;
    std::vector<FileDigestEntry> entries;
    size_t next = 0;
  };
  std::array<FileDigestWalk, 3> file_digest_walks_;
  // The MD5 section when the tables hold a flat digest table: its entries
  // and the MD5 list's, merged in key order.
  struct Md5Walk {
    bool started = false;
    size_t flat_row = 0;             // the row of the flat entry after `flat`
    bool flat_held = false;          // `flat` is an entry not yet given
    Md5DigestTable::Entry flat;
    std::vector<int32_t> flat_ids;   // its ids, its own first
    size_t flat_next = 0;            // the next of flat_ids to give
    bool giving_flat = false;
    bool giving_list = false;
    ItemList::const_iterator list_entry;
    size_t list_index = 0;
  };
  bool NextMd5(IdTextEntry* entry);
  void TakeFlatEntry();
  Md5Walk md5_walk_;
};

}  // namespace vellum

#endif  // VELLUM_DEFINITIONS_TABLE_SOURCES_H_

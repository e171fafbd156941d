/*
 * Makes a delta from two full files, then checks it by applying it. DiffDefinitions loads both
 * files, has PlanDelta split their differences into additions and removals, and passes those to
 * WriteDelta. Merge then loads OLD from disk once more, reads the delta on top of it, and the
 * outcome is compared with NEW. File digests travel beside the tables as plain sets and are
 * differenced, written and merged on their own. A failure up to the write ends in an error;
 * whatever turns up after it is only a warning, because the delta already exists.
 */
#include "tools/defs/definitions_diff.h"

#include <memory>
#include <set>

#include "definitions/definition_tables.h"
#include "definitions/definitions_loader.h"
#include "definitions/definitions_reader.h"
#include "definitions/definitions_writer.h"
#include "definitions/table_handlers.h"
#include "definitions/table_sources.h"
#include "tools/defs/delta_plan.h"
#include "tools/defs/source_escapes.h"
#include "tools/defs/table_compare.h"
#include "tools/defs/table_file.h"

namespace vellum::defs {

namespace {

// Sets `error` on each path that returns false, so the caller can return its result as it stands.
bool Load(platform::Platform& platform, const std::string& path, std::string_view key,
          LoadedDefinitions* loaded, std::string* error) {
  switch (LoadDefinitionsFile(platform, path, key, loaded)) {
    case LoadStatus::kCannotOpen:
      *error = "cannot open " + path;
      return false;
    case LoadStatus::kDamaged:
      *error = path + " is not a whole definitions file";
      return false;
    case LoadStatus::kLoaded:
      break;
  }
  // A delta file also loads with status kLoaded, so its kind has to be tested separately, once the
  // load has filled in the flag.
  if (loaded->delta) {
    *error = path + " is a delta file; diff compares two full files";
    return false;
  }
  return true;
}

// The sources of a set, without the slots of sections it has nothing for.
DefinitionsSources SourcesOf(TableSources& table_sources, const DefinitionTables& tables,
                             bool main) {
  using Index = DefinitionTables::ListIndex;
  // Several tables can share one writer slot. The slot may be dropped only when every table in the
  // list is empty; a single entry in one of them keeps it.
  const auto empty = [&tables](std::initializer_list<int> lists) {
    for (int index : lists) {
      if (!tables.List(index).Empty()) return false;
    }
    return true;
  };
  DefinitionsSources sources = table_sources.Sources();
  // Only the main set carries a header. It also keeps its spyware info slot when that table is
  // empty, whereas a removal set loses the slot in that case.
  if (!main) {
    sources.header = nullptr;
    if (empty({Index::kSpywareNameTable})) sources.next_spyware_info = nullptr;
  }
  if (empty({Index::kActiveXTable, Index::kAddRemoveTable, Index::kClsidTable,
             Index::kCookieTable, Index::kDoNotUnregisterTable, Index::kMd5Table,
             Index::kStartupTable})) {
    sources.next_id_text = nullptr;
  }
  // This slot is fed by the two name collections, not by numbered lists, so the `empty` helper
  // cannot test it.
  if (tables.ThreatKindNames().empty() && tables.CategoryNames().empty()) {
    sources.next_small_id_text = nullptr;
  }
  if (empty({Index::kClsidKeyTable})) sources.next_root_text = nullptr;
  if (empty({Index::kExtensionTable, Index::kRestrictedIpTable,
             Index::kRestrictedZoneTable})) {
    sources.next_text = nullptr;
  }
  if (empty({Index::kInclusionTable})) sources.next_inclusion = nullptr;
  if (empty({Index::kRegistryTable})) sources.next_registry = nullptr;
  return sources;
}

bool WriteDelta(platform::Platform& platform, const std::string& path,
                std::string_view key, const DefinitionTables& additions,
                const DefinitionTables& removals, const DefinitionsHeaderTexts& header,
                const FileDigestSet& added_digests, const FileDigestSet& removed_digests) {
  // Both objects stay in scope until Write has returned, since the sources handed to the writer
  // are made from them. `removed` gets no header texts, which matches SourcesOf clearing the
  // header of a removal set.
  TableSources added(additions, &header);
  TableSources removed(removals);
  DefinitionsWriter writer(platform);
  if (!writer.SetKey(key)) return false;
  DefinitionsSources main = SourcesOf(added, additions, true);
  DefinitionsSources removal = SourcesOf(removed, removals, false);
  // SourcesOf looks at tables only, so the digest slot is filled in afterwards, and only for a set
  // that has digests.
  if (!added_digests.empty()) main.next_file_digest = FileDigestSource(added_digests);
  if (!removed_digests.empty()) removal.next_file_digest = FileDigestSource(removed_digests);
  writer.SetSources(std::move(main));
  writer.SetRemovalSources(std::move(removal));
  return writer.Write(path, true);
}

// OLD read again, the delta read and merged as a load merges it.
bool Merge(platform::Platform& platform, const std::string& old_path,
           const std::string& delta_path, std::string_view key,
           LoadedDefinitions* merged) {
  if (LoadDefinitionsFile(platform, old_path, key, merged) != LoadStatus::kLoaded)
    return false;
  // The handlers are built over the same object OLD was just loaded into, so the delta's records
  // land beside OLD's and ApplyDelta finds both in one place.
  TableHandlers handlers(merged->sets, merged->header);
  DefinitionsReader reader(platform);
  if (!reader.SetKey(key)) return false;
  DefinitionsHandlers slots = handlers.Handlers();
  slots.on_file_digest = merged->file_digests.Handler();
  reader.SetHandlers(std::move(slots));
  if (!reader.Read(delta_path, false)) return false;
  // ApplyDelta gets the table sets alone. The digests are merged by the lines after it; without
  // them `main` would still hold OLD's digests and the comparison would report every digest
  // change.
  ApplyDelta(merged->sets);
  FileDigestSets& digests = merged->file_digests;
  digests.main = MergedFileDigests(digests.main, digests.additions, digests.removals);
  return true;
}

}  // namespace

// Callers tell success by `written`, which stays false on every return before the delta is on
// disk.
DiffResult DiffDefinitions(platform::Platform& platform, const std::string& old_path,
                           const std::string& new_path, std::string_view key,
                           const std::string& delta_path) {
  DiffResult result;
  auto old_file = std::make_unique<LoadedDefinitions>();
  auto new_file = std::make_unique<LoadedDefinitions>();
  // NEW is not loaded when OLD fails, so the error names the first file that could not be used.
  if (!Load(platform, old_path, key, old_file.get(), &result.error) ||
      !Load(platform, new_path, key, new_file.get(), &result.error)) {
    return result;
  }
  // The version is settled before any planning or writing, so a refusal leaves nothing on disk. An
  // OLD of 2024.06.0001 gives a delta of 2024.06.0002, whatever version NEW has.
  result.version = VersionStep(old_file->header.version, 1);
  if (result.version.empty()) {
    result.error = old_path + ": its version \"" + EscapeText(old_file->header.version) +
                   "\" does not end in four digits, so no delta can follow it";
    return result;
  }

  DefinitionTables additions;
  DefinitionTables removals;
  std::vector<PlanWarning> plan;
  PlanDelta(*old_file->sets.Main(), *new_file->sets.Main(), additions, removals, &plan);
  DefinitionsHeaderTexts header;
  header.version = result.version;
  header.date = new_file->header.date;
  // File digests are compared as whole records: the delta adds those only
  // NEW has and removes those only OLD has, which is always exact.
  const FileDigestSet& old_digests = old_file->file_digests.main;
  const FileDigestSet& new_digests = new_file->file_digests.main;
  // FileDigestsMissing returns what its first set has and its second lacks, so the argument order
  // decides between adding and removing. With OLD holding A and B and NEW holding B and C, the
  // delta adds C and removes A.
  if (!WriteDelta(platform, delta_path, key, additions, removals, header,
                  FileDigestsMissing(new_digests, old_digests),
                  FileDigestsMissing(old_digests, new_digests))) {
    // A write that failed midway may have left part of a file, which must not be taken for a
    // usable delta.
    platform.DeleteFile(delta_path);
    result.error = "cannot write " + delta_path;
    return result;
  }
  result.written = true;

  // Tables PlanDelta has already warned about. The comparison after the merge skips them, so a
  // change that a delta cannot express is not reported twice.
  std::set<int> warned;
  for (const PlanWarning& warning : plan) {
    warned.insert(warning.index);
    result.warnings.push_back(warning.text);
  }
  // Happens when NEW is not exactly one step after OLD: from 0001 to 0003 the delta is numbered
  // 0002.
  if (new_file->header.version != result.version) {
    result.warnings.push_back("the delta brings OLD to version " +
                              EscapeText(result.version) +
                              " (the one after OLD's), where NEW has version " +
                              EscapeText(new_file->header.version));
  }
  auto merged = std::make_unique<LoadedDefinitions>();
  // `written` stays true here: the delta is kept, and the caller learns from the warning that it
  // could not be checked.
  if (!Merge(platform, old_path, delta_path, key, merged.get())) {
    result.warnings.push_back("the delta written to " + delta_path +
                              " could not be read back and merged");
    return result;
  }
  // Positions count from 0 and are printed from 1.
  for (const TableDifference& difference :
       CompareTables(*merged->sets.Main(), *new_file->sets.Main())) {
    if (warned.count(difference.index) != 0) continue;
    result.warnings.push_back("after the merge, " + difference.table +
                              " differs from NEW at entry " +
                              std::to_string(difference.position + 1) + ": " +
                              difference.first + " where NEW has " + difference.second);
  }
  const FileDigestSet& merged_digests = merged->file_digests.main;
  // One pass for each direction, since a single call would show only surplus digests or only lost
  // ones.
  for (const FileDigestRecord& record : FileDigestsMissing(merged_digests, new_digests)) {
    result.warnings.push_back("after the merge, the file digests hold " +
                              DescribeFileDigest(record) + ", which NEW lacks");
  }
  for (const FileDigestRecord& record : FileDigestsMissing(new_digests, merged_digests)) {
    result.warnings.push_back("after the merge, the file digests lack " +
                              DescribeFileDigest(record) + ", which NEW holds");
  }
  return result;
}

}  // namespace vellum::defs

#include "definitions/definitions_loader.h"

#include <cstdio>
#include <optional>
#include <tuple>
#include <memory>
#include <utility>

#include "definitions/definitions_reader.h"
#include "definitions/definitions_writer.h"
#include "definitions/id_ranges.h"
#include "definitions/table_handlers.h"
#include "definitions/table_sources.h"

namespace vellum {

std::string VersionStep(std::string_view text, int n) {
  if (text.size() < 4) return "";
  const std::string_view digits = text.substr(text.size() - 4);
  int number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return "";
    number = number * 10 + (c - '0');
  }
  char stepped[16];
  std::snprintf(stepped, sizeof stepped, "%04d", number + n);
  return std::string(text.substr(0, text.size() - 4)) + stepped;
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("/\\:") != std::string_view::npos) return false;
  return name.find("..") == std::string_view::npos;
}

std::string DataFilePath(const std::string& folder, std::string_view name) {
  std::string path = folder;
  path += platform::PathSeparator();
  path += name;
  return path;
}

void RecoverDefinitionsFile(platform::Platform& platform, const std::string& folder) {
  const std::string file = DataFilePath(folder, kDefinitionsFileName);
  const std::string backup = DataFilePath(folder, kDefinitionsBackupName);
  uint64_t size = 0;
  const bool file_present = platform.FileSize(file, &size) == platform::kOk;
  const bool backup_present = platform.FileSize(backup, &size) == platform::kOk;
  if (!backup_present) return;
  if (!file_present) {
    // The rewrite stopped between its renames: the backup is the last
    // complete file.
    platform.MoveFile(backup, file, platform::MoveMode::kLegacy);
  } else {
    // The new file was renamed in (and synced) before the backup could be
    // deleted.
    platform.DeleteFile(backup);
  }
  platform.SyncFolder(folder);
}

DefinitionsFileResult ReadDefinitionsFile(platform::Platform& platform,
                                          const std::string& folder, std::string_view key,
                                          DefinitionTableSets& sets,
                                          DefinitionsHeaderTexts& header) {
  // What the engine held stays until the new file has proved whole.
  const auto keep = [&sets](DefinitionsFileResult result) {
    if (sets.Main() == nullptr) sets.ResetTables(DefinitionTableSets::kMainSet);
    return result;
  };
  DefinitionTableSets read;
  read.ResetTables(DefinitionTableSets::kMainSet);
  DefinitionsHeaderTexts read_header = header;
  TableHandlers handlers(read, read_header);
  handlers.SetFlatDigests(true);
  DefinitionsReader reader(platform);
  if (!reader.SetKey(key)) return keep(DefinitionsFileResult::kCipherFailed);
  reader.SetHandlers(KeepIds(handlers.Handlers(), IdRange::kPublisher));
  if (!reader.Read(DataFilePath(folder, kDefinitionsFileName), false) ||
      !reader.Complete()) {
    return keep(DefinitionsFileResult::kNotRead);
  }
  read.Main()->FileDigests().Seal();
  read.Main()->Md5Digests().Seal();
  sets.TakeMainSet(read);
  header = std::move(read_header);
  return DefinitionsFileResult::kRead;
}

DeltaResult ApplyDeltaFiles(platform::Platform& platform, const std::string& folder,
                            std::string_view key, DefinitionTableSets& sets,
                            DefinitionsHeaderTexts& header) {
  std::string expected = VersionStep(header.version, 1);
  sets.ResetTables(DefinitionTableSets::kDeltaSets);
  TableHandlers handlers(sets, header);
  DefinitionsReader reader(platform);
  if (!reader.SetKey(key)) return DeltaResult::kCipherFailed;
  int applied = 0;
  // The date that goes with the saved version: that of the last delta read
  // in full (the definitions date before the first).
  std::string applied_date = header.saved_date;
  // A full file misnamed as a delta would set the definitions texts from
  // its header: each read keeps them.
  const auto read_keeping_texts = [&](const std::string& path, bool header_only) {
    const std::string version = header.version;
    const std::string date = header.date;
    const bool read = reader.Read(path, header_only);
    header.version = version;
    header.date = date;
    return read;
  };
  while (IsPlainFileName(expected)) {
    const std::string path = DataFilePath(folder, expected);
    reader.SetHandlers(handlers.HeaderHandler());
    if (!read_keeping_texts(path, true)) break;
    // Only a delta file's records carry operations; a file of any other
    // kind in the delta slot would put its records straight into the main
    // set. A delta cut short would be merged in part and then deleted: it
    // stays, and the chain stops before it.
    if (!reader.IsDelta() || header.saved_version != expected ||
        !read_keeping_texts(path, false) || !reader.Complete()) {
      header.saved_version = VersionStep(expected, -1);
      header.saved_date = applied_date;
      break;
    }
    reader.SetHandlers(KeepIds(handlers.Handlers(), IdRange::kPublisher));
    if (!read_keeping_texts(path, false) || !reader.Complete()) {
      // Found complete a moment ago: the file changed in between, and its
      // records cannot be told from those of the deltas before it.
      sets.ResetTables(DefinitionTableSets::kDeltaSets);
      header.saved_version = header.version;
      header.saved_date = header.date;
      return DeltaResult::kNone;
    }
    ++applied;
    applied_date = header.saved_date;
    expected = VersionStep(expected, 1);
  }
  return applied > 0 ? DeltaResult::kApplied : DeltaResult::kNone;
}

namespace {

bool IsIdOrderedByName(int index) {
  return index == DefinitionTables::kClsidKeyTable ||
         index == DefinitionTables::kRestrictedIpTable ||
         index == DefinitionTables::kRestrictedZoneTable;
}

// Removes from `target` the first entry whose name equals `name`.
void RemoveFirstNamed(ItemList& target, std::optional<std::string_view> name) {
  for (bool more = target.First(); more; more = target.Next()) {
    if (target.Current()->Name() == name) {
      target.RemoveCurrent();
      return;
    }
  }
}

}  // namespace

void ApplyDelta(DefinitionTableSets& sets) {
  DefinitionTables* main = sets.Main();
  DefinitionTables* additions = sets.Additions();
  DefinitionTables* removals = sets.Removals();
  if (main == nullptr || additions == nullptr || removals == nullptr) return;
  for (int index = 0; index < DefinitionTables::kListCount; ++index) {
    ItemList& target = main->List(index);
    if (index == DefinitionTables::kMd5Table && !main->Md5Digests().Empty()) {
      // The flat digest table and the list hold the MD5 entries between
      // them, each digest once: an addition of a digest either holds is
      // refused, and a removal takes the entry from whichever holds it.
      Md5DigestTable& flat = main->Md5Digests();
      for (const ItemRecord& added : additions->List(index)) {
        if (!flat.Holds(added.KeyText().value_or(std::string_view()))) target.Add(added);
      }
      RemoveAll(&target, &removals->List(index));
      std::vector<std::string_view> gone;
      for (const ItemRecord& removal : removals->List(index)) {
        gone.push_back(removal.KeyText().value_or(std::string_view()));
      }
      flat.Remove(gone);
      continue;
    }
    AddAll(&target, &additions->List(index));
    if (IsIdOrderedByName(index)) {
      for (const ItemRecord& removal : removals->List(index)) {
        RemoveFirstNamed(target, removal.Name());
      }
    } else {
      RemoveAll(&target, &removals->List(index));
    }
  }
  for (auto [main_map, added, removed] :
       {std::tuple{&main->ThreatKindNames(), &additions->ThreatKindNames(),
                   &removals->ThreatKindNames()},
        std::tuple{&main->CategoryNames(), &additions->CategoryNames(),
                   &removals->CategoryNames()}}) {
    for (const auto& [id, name] : *added) main_map->emplace(id, name);  // present ids stay
    for (const auto& [id, name] : *removed) main_map->erase(id);
  }
  main->FileDigests().Merge(additions->FileDigests(), removals->FileDigests());
  main->FileDigests().Seal();
}

LocalLayerResult MergeLocalLayer(platform::Platform& platform, const std::string& folder,
                                 std::string_view key, DefinitionTables& main) {
  const std::string path = DataFilePath(folder, kLocalDefinitionsFileName);
  uint64_t size = 0;
  const platform::Error present = platform.FileSize(path, &size);
  if (present == platform::kFileNotFound || present == platform::kPathNotFound) {
    return LocalLayerResult::kAbsent;
  }
  DefinitionTableSets read;
  read.ResetTables(DefinitionTableSets::kMainSet);
  DefinitionsHeaderTexts read_header;
  TableHandlers handlers(read, read_header);
  DefinitionsReader reader(platform);
  if (!reader.SetKey(key)) return LocalLayerResult::kCipherFailed;
  reader.SetHandlers(KeepIds(handlers.Handlers(), IdRange::kLocal));
  // Only a whole full file is merged; a delta in its place is no layer.
  if (!reader.Read(path, false) || !reader.Complete() || reader.IsDelta()) {
    return LocalLayerResult::kRefused;
  }
  DefinitionTables& layer = *read.Main();
  for (int index = 0; index < DefinitionTables::kListCount; ++index) {
    AddAll(&main.List(index), &layer.List(index));
  }
  for (const auto& [id, name] : layer.ThreatKindNames()) main.ThreatKindNames().emplace(id, name);
  for (const auto& [id, name] : layer.CategoryNames()) main.CategoryNames().emplace(id, name);
  main.FileDigests().Merge(layer.FileDigests(), FileDigestIndex());
  main.FileDigests().Seal();
  return LocalLayerResult::kMerged;
}

bool RewriteDefinitions(platform::Platform& platform, const std::string& folder,
                        std::string_view key, const DefinitionTables& main,
                        const DefinitionsHeaderTexts& header) {
  const std::string file = DataFilePath(folder, kDefinitionsFileName);
  const std::string temporary = DataFilePath(folder, kDefinitionsTemporaryName);
  const std::string backup = DataFilePath(folder, kDefinitionsBackupName);

  TableSources table_sources(main, &header);
  DefinitionsSources sources = table_sources.Sources();
  if (main.ClsidKeyTable().Empty()) sources.next_root_text = nullptr;
  if (main.InclusionTable().Empty()) sources.next_inclusion = nullptr;
  if (main.RegistryTable().Empty()) sources.next_registry = nullptr;
  if (main.ThreatKindNames().empty() && main.CategoryNames().empty()) {
    sources.next_small_id_text = nullptr;
  }
  DefinitionsWriter writer(platform);
  if (!writer.SetKey(key)) return false;
  writer.SetSources(std::move(sources));
  // A temporary file that is not whole and durable is never renamed in; it
  // is created new, never written through a link planted at its name.
  if (!writer.WriteTemporary(temporary, false)) {
    platform.DeleteFile(temporary);
    return false;
  }
  using platform::MoveMode;
  if (platform.MoveFile(file, backup, MoveMode::kLegacy) != platform::kOk) {
    platform.DeleteFile(temporary);
    return false;
  }
  if (platform.MoveFile(temporary, file, MoveMode::kLegacy) != platform::kOk) {
    platform.MoveFile(backup, file, MoveMode::kLegacy);
    platform.SyncFolder(folder);
    return false;
  }
  if (platform.SyncFolder(folder) != platform::kOk) return false;
  platform.DeleteFile(backup);
  platform.SyncFolder(folder);
  return true;
}

void DeleteAppliedDeltas(platform::Platform& platform, const std::string& folder,
                         const std::string& version) {
  for (std::string name = version; IsPlainFileName(name); name = VersionStep(name, -1)) {
    if (platform.DeleteFile(DataFilePath(folder, name)) != platform::kOk) return;
  }
}

}  // namespace vellum

#include "definitions/table_handlers.h"

#include "definitions/section_codes.h"
#include "detections/item_record.h"

namespace vellum {

namespace {

constexpr std::string_view kFullKind = "VOD";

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
  SizeSet set;
  if (sizes.empty()) return set;
  for (;;) {
    const size_t star = sizes.find('*');
    set.Insert(TextUnsigned(sizes.substr(0, star)));
    if (star == std::string_view::npos) break;
    sizes.remove_prefix(star + 1);
  }
  return set;
}

// The entry of `list` with the probe's key gathers `id`; without one, the
// probe is added with the threat identifiers {id}.
void Gather(ItemList& list, ItemRecord& probe, int32_t id) {
  if (list.Find(probe)) {
    list.Current()->AddThreatId(id);
    return;
  }
  probe.SetId(id);
  probe.AddThreatId(id);
  list.Add(probe);
}

void GatherByName(ItemList& list, std::string_view name, int32_t id) {
  ItemRecord probe;
  probe.SetType(6);
  probe.SetName(name);
  Gather(list, probe, id);
}

void GatherByKeyText(ItemList& list, std::string_view key_text, int32_t id) {
  ItemRecord probe;
  probe.SetType(2);
  probe.SetKeyText(key_text);
  Gather(list, probe, id);
}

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
  DefinitionsHandlers handlers = HeaderHandler();
  handlers.on_spyware_info = [this](int32_t operation, int32_t id,
                                    std::string_view name, std::string_view data,
                                    int32_t code, std::string_view info) {
    OnSpywareInfo(operation, id, name, data, code, info);
  };
  handlers.on_id_text = [this](int32_t section, int32_t operation, int32_t id,
                               std::string_view text) {
    OnIdText(section, operation, id, text);
  };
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
  return handlers;
}

DefinitionsHandlers TableHandlers::HeaderHandler() {
  DefinitionsHandlers handlers;
  handlers.on_header = [this](int32_t which, std::string_view value) {
    OnHeader(which, value);
  };
  return handlers;
}

std::string TableHandlers::RootText(uint32_t root_handle) {
  return std::to_string(root_handle - kRootTextBias);
}

void TableHandlers::OnHeader(int32_t which, std::string_view value) {
  if (which == 1) {
    pending_version_.assign(value);
  } else if (which == 0) {
    pending_date_.assign(value);
  } else if (which == 2) {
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
  DefinitionTables* tables = sets_.ForOperation(operation);
  if (tables == nullptr) return;
  AddNamed(tables->SpywareNameTable(), 7, id, name);

  ItemRecord data_entry;
  data_entry.SetType(1);
  data_entry.SetId(id);
  data_entry.SetName(data);
  data_entry.AddThreatId(id);
  tables->SpywareDataTable().Add(data_entry);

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
        location += ',';
        location += threat_name;
        entry->SetLocation(location);
        return;
      }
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
      AddNamed(tables->CookieTable(), 6, id, UpperCase(text));
      return;
    default:
      return;
  }
}

void TableHandlers::OnSmallIdText(int32_t section, int32_t operation,
                                  uint8_t id, std::string_view text) {
  DefinitionTables* tables = sets_.ForOperation(operation);
  if (tables == nullptr) return;
  if (section == kSectionThreats) {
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
  AddNamed(tables->ClsidKeyTable(), 0, 0, name);
}

void TableHandlers::OnText(int32_t section, int32_t operation,
                           std::string_view text) {
  DefinitionTables* tables = sets_.ForOperation(operation);
  if (tables == nullptr) return;
  switch (section) {
    case kSectionExtensions:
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
  key_text += '|';
  key_text += value;
  GatherByKeyText(tables->RegistryTable(), key_text, id);
}

}  // namespace vellum

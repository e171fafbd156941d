// Fuzz target: a trust file as an attacker may leave it, loaded as the trust
// list against a small threat-name table; then one threat untrusted, which
// rewrites the file from the list, and the file loaded again. Files come
// from the in-memory platform, so a run touches no disk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/memory_platform.h"
#include "records/item_list.h"
#include "trust/trust_list.h"

namespace {

// Threats 0 to 3, named "T0" to "T3".
const vellum::ItemList& Names() {
  static const vellum::ItemList* const names = [] {
    auto* table = new vellum::ItemList;
    for (int32_t id = 0; id < 4; ++id) {
      vellum::ItemRecord threat;
      threat.SetType(7);
      threat.SetId(id);
      threat.SetName("T" + std::to_string(id));
      table->Add(threat);
    }
    return table;
  }();
  return *names;
}

std::vector<int32_t> Ids(const std::unique_ptr<vellum::ItemList>& list) {
  std::vector<int32_t> ids;
  if (list != nullptr) {
    for (const vellum::ItemRecord& record : *list) ids.push_back(record.Id());
  }
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vellum::platform::testing::MemoryPlatform platform;
  platform.MakeFolder("data");
  std::unique_ptr<vellum::ItemList> list;
  vellum::TrustList trust(platform, "data", &list);
  platform.PutFile(trust.FilePath(), std::string(reinterpret_cast<const char*>(data), size));

  int32_t error_word = 3;
  const bool loaded = trust.LoadTrustList(&Names(), &error_word);
  if (error_word != -1 || loaded != (list != nullptr)) std::abort();
  if (loaded != (size >= 4)) std::abort();
  const std::vector<int32_t> ids = Ids(list);
  if (ids.size() > size / 4) std::abort();
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0 && ids[i - 1] >= ids[i]) std::abort();  // ascending, no repeats
  }
  if (!loaded) return 0;
  for (const vellum::ItemRecord& record : *list) {
    const std::string expected =
        record.Id() >= 0 && record.Id() < 4 ? "T" + std::to_string(record.Id()) : "Unknown";
    if (record.Name() != expected) std::abort();
    vellum::ItemRecord detection;
    detection.AddThreatId(record.Id());
    if (!vellum::IsTrusted(list.get(), detection)) std::abort();
  }

  // Untrusting threat 0 writes the list's ids without it and reloads them.
  std::vector<int32_t> rest;
  for (int32_t id : ids) {
    if (id != 0) rest.push_back(id);
  }
  if (trust.RemoveTrust("T0", &Names(), &error_word) != vellum::TrustList::kOk) std::abort();
  if (platform.GetFile(trust.FilePath())->size() != 4 * rest.size()) std::abort();
  if (Ids(list) != rest) std::abort();
  return 0;
}

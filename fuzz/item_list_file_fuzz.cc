// Fuzz target: a detection list file as an attacker may leave it, loaded
// into a list; then that list saved and loaded again, which must give the
// same entries (the form keeps every stored field). Files come from the
// in-memory platform, so a run touches no disk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "detections/item_list_file.h"
#include "platform/testing/memory_platform.h"
#include "records/item_list.h"

namespace {

bool SameStoredFields(const vellum::ItemRecord& a, const vellum::ItemRecord& b) {
  return a.Id() == b.Id() && a.Type() == b.Type() && a.DigestState() == b.DigestState() &&
         a.ObjectKind() == b.ObjectKind() && a.DiscoveryTime() == b.DiscoveryTime() &&
         a.Name() == b.Name() && a.KeyText() == b.KeyText() && a.Location() == b.Location() &&
         a.DataText() == b.DataText() && a.Sizes() == b.Sizes() &&
         a.ThreatIds() == b.ThreatIds();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vellum::platform::testing::MemoryPlatform platform;
  platform.PutFile("input", std::string(reinterpret_cast<const char*>(data), size));
  vellum::ItemListFile file(platform);

  vellum::ItemList loaded;
  if (!file.Load(loaded, "input")) std::abort();
  // Every entry took at least a record's 8 bytes of lengths and 8 of cipher.
  if (loaded.Size() > size / 16) std::abort();
  for (const vellum::ItemRecord& record : loaded) {
    // Nothing was read past a record: no text is longer than the input.
    for (auto text : {record.Name(), record.KeyText(), record.Location(), record.DataText()}) {
      if (text && text->size() > size) std::abort();
    }
    if (record.Sizes().size() + record.ThreatIds().size() > size / 4) std::abort();
    if (record.AutoStatus() != 0 || record.QuarantinePath()) std::abort();
  }

  if (file.Save(loaded, "again") != vellum::platform::kOk) std::abort();
  vellum::ItemList reloaded;
  if (!file.Load(reloaded, "again") || reloaded.Size() != loaded.Size()) std::abort();
  for (auto a = loaded.begin(), b = reloaded.begin(); a != loaded.end(); ++a, ++b) {
    if (!SameStoredFields(*a, *b)) std::abort();
  }
  return 0;
}

/*
 * Runs trust list loading and lookup against the engine's own state, holding its recursive lock
 * throughout, so a caller may already hold it.
 */
#include "engine/engine_trust.h"

#include <cstdint>
#include <mutex>

#include "trust/trust_list.h"

namespace vellum {

void LoadEngineTrustList(ScanEngine& engine, const ItemList* spyware_name_table) {
  std::lock_guard<std::recursive_mutex> guard(engine.Lock());
  // Starts from the current word, so the store below changes nothing unless LoadTrustList writes a
  // new one.
  int32_t error_word = engine.GetError();
  TrustList(engine.Platform(), engine.DataFolder(), &engine.TrustListSlot())
      .LoadTrustList(spyware_name_table, &error_word);
  engine.SetErrorWord(error_word);
}

bool EngineTrusts(ScanEngine& engine, const ItemRecord& detection) {
  std::lock_guard<std::recursive_mutex> guard(engine.Lock());
  return IsTrusted(engine.TrustList(), detection);
}

}  // namespace vellum

// An engine as a scan or a remediation meets it after a load, for the tests
// of what runs on a ready engine. MakeReady opens its data folder with the
// load key "key", gives it the empty main set of definition tables and
// sets state ready (the tests then fill the tables they need);
// KeyQuarantineCipher gives it the keyed quarantine cipher a load makes.
// Neither can fail.
#ifndef VELLUM_TESTS_SUPPORT_READY_ENGINE_H_
#define VELLUM_TESTS_SUPPORT_READY_ENGINE_H_

#include <memory>
#include <string_view>

#include "cipher/blowfish.h"
#include "definitions/definition_tables.h"
#include "engine/engine_state.h"
#include "engine/scan_engine.h"

namespace vellum::test_support {

inline void MakeReady(ScanEngine& engine, const char* data_folder) {
  engine.OpenDataFolder(data_folder, "key");
  engine.Tables().ResetTables(DefinitionTableSets::kMainSet);
  engine.SetState(kStateReady);
}

inline void KeyQuarantineCipher(ScanEngine& engine, std::string_view key) {
  auto cipher = std::make_unique<BlowfishCipher>();
  cipher->SetKey(key);
  engine.QuarantineCipherSlot() = std::move(cipher);
}

}  // namespace vellum::test_support

#endif  // VELLUM_TESTS_SUPPORT_READY_ENGINE_H_

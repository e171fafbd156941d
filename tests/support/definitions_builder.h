// WriteDefinitions and PutDefinitions: a definitions file as the engine's
// own writer makes it from tables, for the tests that load, read, rewrite
// or damage one. `fill` hands the entries to the handlers of fresh tables:
// with operation 0 for a full file, with "+" (43) and "-" (45) for a delta.
// WriteDefinitions answers what the writer answers (false: the cipher
// could not be made or the file not written); PutDefinitions fails the
// test instead.
#ifndef VELLUM_TESTS_SUPPORT_DEFINITIONS_BUILDER_H_
#define VELLUM_TESTS_SUPPORT_DEFINITIONS_BUILDER_H_

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "definitions/definition_tables.h"
#include "definitions/definitions_writer.h"
#include "definitions/table_handlers.h"
#include "definitions/table_sources.h"
#include "platform/platform.h"
#include "platform/testing/memory_platform.h"
#include "vellum/build_keys.h"

namespace vellum::test_support {

using FillTables = std::function<void(TableHandlers&)>;

// Writes `path` through `platform`, keyed with `key`, with the header's
// `version` and `date`.
inline bool WriteDefinitions(platform::Platform& platform, const std::string& path,
                             const std::string& version, const std::string& date, bool delta,
                             const FillTables& fill, std::string_view key = keys::kLoadKey) {
  DefinitionTableSets sets;
  sets.ResetTables(DefinitionTableSets::kMainSet);
  sets.ResetTables(DefinitionTableSets::kDeltaSets);
  DefinitionsHeaderTexts scratch;
  {
    TableHandlers handlers(sets, scratch);
    fill(handlers);
  }
  const DefinitionsHeaderTexts header{version, date, "", ""};
  TableSources main_sources(delta ? *sets.Additions() : *sets.Main(), &header);
  TableSources removal_sources(*sets.Removals(), &header);
  DefinitionsWriter writer(platform);
  if (!writer.SetKey(key)) return false;
  writer.SetSources(main_sources.Sources());
  if (delta) writer.SetRemovalSources(removal_sources.Sources());
  return writer.Write(path, delta);
}

// The same into the memory platform, its folder made first, and synced (a
// file that was there before the test's load).
inline void PutDefinitions(platform::testing::MemoryPlatform& platform, const std::string& path,
                           const std::string& version, const std::string& date, bool delta,
                           const FillTables& fill) {
  platform.MakeFolder(path.substr(0, path.rfind(platform::PathSeparator())));
  ASSERT_TRUE(WriteDefinitions(platform, path, version, date, delta, fill)) << path;
  platform.PutFile(path, *platform.GetFile(path));
}

}  // namespace vellum::test_support

#endif  // VELLUM_TESTS_SUPPORT_DEFINITIONS_BUILDER_H_

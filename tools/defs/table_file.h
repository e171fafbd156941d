// LoadDefinitionsFile: reads one definitions file into a fresh set of tables
// with the engine's own DefinitionsReader and TableHandlers, as a load does:
// a full file fills the main set and the definitions version and date, a
// delta file the additions and removals and the saved version and date;
// the file-digest records go to `file_digests` alike.
#ifndef VELLUM_TOOLS_DEFS_TABLE_FILE_H_
#define VELLUM_TOOLS_DEFS_TABLE_FILE_H_

#include <string>
#include <string_view>

#include "definitions/definition_tables.h"
#include "platform/platform.h"
#include "tools/defs/file_digest_set.h"

namespace vellum::defs {

struct LoadedDefinitions {
  DefinitionTableSets sets;
  // The file digests, which the tables do not take.
  FileDigestSets file_digests;
  DefinitionsHeaderTexts header;
  bool delta = false;
};

enum class LoadStatus {
  kLoaded,
  kCannotOpen,  // the file cannot be opened
  kDamaged,     // the reader did not get through it (cut short, or no header)
};

// Creates all three sets of `loaded` empty, then reads `path` keyed with `key`.
LoadStatus LoadDefinitionsFile(platform::Platform& platform, const std::string& path,
                               std::string_view key, LoadedDefinitions* loaded);

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_TABLE_FILE_H_

/*
 * Empties the caller's tables, header and digests, then runs one DefinitionsReader over the file,
 * whose handlers fill them in place. No rollback follows a failed read, so use the contents only
 * after kLoaded.
 */
#include "tools/defs/table_file.h"

#include <memory>

#include "definitions/definitions_reader.h"
#include "definitions/table_handlers.h"

namespace vellum::defs {

LoadStatus LoadDefinitionsFile(platform::Platform& platform, const std::string& path,
                               std::string_view key, LoadedDefinitions* loaded) {
  loaded->sets.ResetTables(DefinitionTableSets::kMainSet);
  loaded->sets.ResetTables(DefinitionTableSets::kDeltaSets);
  loaded->header = DefinitionsHeaderTexts();
  loaded->file_digests = FileDigestSets();
  // Opened only to tell a file that cannot be opened from a damaged one, since Read answers just
  // true or false; closed again before the reader gets the path.
  std::unique_ptr<platform::ReadableFile> file;
  if (platform.OpenForReading(path, &file) != platform::kOk || !file) {
    return LoadStatus::kCannotOpen;
  }
  file.reset();
  TableHandlers handlers(loaded->sets, loaded->header);
  DefinitionsReader reader(platform);
  if (!reader.SetKey(key)) return LoadStatus::kDamaged;
  DefinitionsHandlers slots = handlers.Handlers();
  slots.on_file_digest = loaded->file_digests.Handler();
  reader.SetHandlers(std::move(slots));
  const bool read = reader.Read(path, false);
  loaded->delta = reader.IsDelta();
  return read ? LoadStatus::kLoaded : LoadStatus::kDamaged;
}

}  // namespace vellum::defs

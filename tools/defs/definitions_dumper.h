// DumpDefinitions: a definitions file (full or delta) written back as a
// definitions source, record by record in file order: the header, every
// section marker, every record, every end marker, as they stand in the file.
// Because it follows the records and not the tables, the source compiles back
// to the same bytes even where the tables would merge or reorder records
// (two records of one digest, a repeated SpywareInfo id). Every file the
// engine's DefinitionsWriter produces comes back byte for byte; for other
// files the notes say which records would not.
#ifndef VELLUM_TOOLS_DEFS_DEFINITIONS_DUMPER_H_
#define VELLUM_TOOLS_DEFS_DEFINITIONS_DUMPER_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vellum::defs {

struct DumpResult {
  // False when the file could not be read whole; `error` says why
  // ("Vod.DAT: record 12 is cut short by the end of the file").
  bool read = false;
  std::string error;
  std::string source;
  // Where compiling `source` would not give the file's bytes back
  // ("record 7: warning: ..."), in file order.
  std::vector<std::string> notes;
};

// Reads `path` with the key `key` and writes its source.
DumpResult DumpDefinitions(platform::Platform& platform, const std::string& path,
                           std::string_view key);

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_DEFINITIONS_DUMPER_H_

// CompileSource: a definitions source (docs/definitions_source.md) turned
// into the records of a full or delta definitions file, line by line in
// source order; WriteCompiled writes them, enciphered, through the
// DefinitionsWriter's record level. A source line is one record, so the file
// holds exactly the records, sections and markers the source lists, in a
// file marked for its check and ended by its check record
// (definitions/definitions_check.h).
#ifndef VELLUM_TOOLS_DEFS_DEFINITIONS_COMPILER_H_
#define VELLUM_TOOLS_DEFS_DEFINITIONS_COMPILER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vellum::defs {

// One record as DefinitionsWriter::WriteRecord takes it.
struct CompiledRecord {
  size_t width = 2;     // 1 for the three header records
  bool binary = false;  // written with the binary handling on
  std::string bytes;    // plain, before padding
};

struct CompiledDefinitions {
  bool delta = false;
  std::vector<CompiledRecord> records;
};

struct CompileResult {
  bool compiled = false;  // no errors
  CompiledDefinitions file;
  // "name:12: MD5 record needs ..." and "name:3: warning: ...", in line order.
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// Compiles `source`; `source_name` starts every message.
CompileResult CompileSource(std::string_view source, std::string_view source_name);

// Writes the records to `path`, keyed with `key`, and the check record
// after them. False (and no file left
// behind) when the file cannot be written.
bool WriteCompiled(platform::Platform& platform, const std::string& path,
                   std::string_view key, const CompiledDefinitions& file);

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_DEFINITIONS_COMPILER_H_

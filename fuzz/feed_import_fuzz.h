// The body of the feed importers' fuzz targets: one input read as a feed of
// the format named (as `vellum-defs import --format F` reads it) from the
// in-memory platform, with small bounds so that the long-line, long-record,
// depth and size checks are reached. Whatever the input, the import ends
// with one of its three statuses; with 0 or 1 the source it wrote compiles
// without errors, and with 2 there is no source (nor any temporary).
#ifndef VELLUM_FUZZ_FEED_IMPORT_FUZZ_H_
#define VELLUM_FUZZ_FEED_IMPORT_FUZZ_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/testing/memory_platform.h"
#include "tools/defs/defs_command.h"
#include "tools/defs/definitions_compiler.h"
#include "tools/defs/import_command.h"

inline int FuzzFeedImport(const char* format, const uint8_t* data, size_t size) {
  vellum::platform::testing::MemoryPlatform platform;
  platform.PutFile("feed", std::string(reinterpret_cast<const char*>(data), size));
  vellum::defs::ImportLimits limits;
  limits.max_line = 512;
  limits.max_record = 1024;
  limits.max_json = 64 * 1024;
  limits.max_depth = 16;
  limits.max_name = 40;
  std::ostringstream err;
  const int status = vellum::defs::RunImport({"feed", "--format", format, "-o", "out.defs"},
                                             platform, err, limits);
  if (platform.Exists("out.defs.tmp")) std::abort();
  if (status == vellum::defs::kExitError) {
    if (platform.Exists("out.defs")) std::abort();
    return 0;
  }
  if (status != vellum::defs::kExitOk && status != vellum::defs::kExitInexact) std::abort();
  const auto source = platform.GetFile("out.defs");
  if (!source) std::abort();
  const vellum::defs::CompileResult compiled = vellum::defs::CompileSource(*source, "out.defs");
  if (!compiled.compiled || !compiled.warnings.empty()) std::abort();
  return 0;
}

#endif  // VELLUM_FUZZ_FEED_IMPORT_FUZZ_H_

// Whole-file reading and writing through the platform, for the sources and
// dumps the definitions tools take and give.
#ifndef VELLUM_TOOLS_DEFS_TOOL_FILES_H_
#define VELLUM_TOOLS_DEFS_TOOL_FILES_H_

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vellum::defs {

// The bytes of `path`; false when it cannot be opened or read.
bool ReadWholeFile(platform::Platform& platform, const std::string& path,
                   std::string* bytes);

// Creates or empties `path` and writes `bytes`; false when that fails.
bool WriteWholeFile(platform::Platform& platform, const std::string& path,
                    std::string_view bytes);

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_TOOL_FILES_H_

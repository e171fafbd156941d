// DiffDefinitions: the delta file that brings the definitions of OLD to
// those of NEW (two full files). Both are read into tables with the engine's
// reader; PlanDelta (delta_plan.h) decides the "+" and "-" records list by
// list; the engine's writer writes them with the version that follows OLD's
// and NEW's date. The delta is then checked the way the engine would use it:
// OLD read again, the delta read and merged with ApplyDelta, the result
// compared with NEW. Every difference left is a warning.
#ifndef VELLUM_TOOLS_DEFS_DEFINITIONS_DIFF_H_
#define VELLUM_TOOLS_DEFS_DEFINITIONS_DIFF_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vellum::defs {

struct DiffResult {
  bool written = false;  // the delta file was written
  std::string error;     // why not ("cannot open old.dat")
  std::string version;   // the delta's version
  // Where OLD with the delta merged is not NEW, one line each.
  std::vector<std::string> warnings;
};

DiffResult DiffDefinitions(platform::Platform& platform, const std::string& old_path,
                           const std::string& new_path, std::string_view key,
                           const std::string& delta_path);

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_DEFINITIONS_DIFF_H_

// SummarizeDefinitions: what `vellum-defs info` prints about a definitions
// file: its version, date and kind as the engine reads them, and how many
// records each section hands over (in a delta file also how many add and
// how many remove), the 19 sections in the order the writer writes them.
#ifndef VELLUM_TOOLS_DEFS_DEFINITIONS_SUMMARY_H_
#define VELLUM_TOOLS_DEFS_DEFINITIONS_SUMMARY_H_

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vellum::defs {

struct SummaryResult {
  bool read = false;
  std::string error;  // why not, naming the file
  std::string text;   // "version:         2024.06.0001\n..."
};

SummaryResult SummarizeDefinitions(platform::Platform& platform, const std::string& path,
                                   std::string_view key);

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_DEFINITIONS_SUMMARY_H_

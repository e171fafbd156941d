// The usage text of the vellum command, with the JSON Lines fields.
#ifndef VELLUM_TOOLS_VELLUM_USAGE_H_
#define VELLUM_TOOLS_VELLUM_USAGE_H_

#include <cstdio>
#include <string>

namespace vellum::cli {

void PrintUsage(std::FILE* stream, const std::string& program);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_USAGE_H_

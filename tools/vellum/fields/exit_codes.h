// The exit codes of the vellum command, the convention of scanners on this
// platform: 0 nothing found, 1 something found, 2 an error (a bad argument,
// a file that cannot be read, an engine that refuses).
#ifndef VELLUM_TOOLS_VELLUM_EXIT_CODES_H_
#define VELLUM_TOOLS_VELLUM_EXIT_CODES_H_

namespace vellum::cli {

inline constexpr int kExitClean = 0;
inline constexpr int kExitFound = 1;
inline constexpr int kExitError = 2;

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_EXIT_CODES_H_

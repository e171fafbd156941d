// The vellum-defs command line: "compile", "dump", "diff" and "info" over
// definitions sources and files, "import" of published indicators
// (import_command.h), "publish" and "verify" over a release repository
// (release_commands.h), with their arguments, messages and exit status.
// main.cc hands it the process's arguments, platform and streams; tests hand
// it a MemoryPlatform and string streams.
//
// Exit status: kExitOk when done; kExitInexact when done but not exactly
// (diff: the delta cannot bring OLD exactly to NEW; dump: the source would
// not compile back to the same bytes), with a warning for each place;
// kExitError on bad arguments (with the usage), unreadable or invalid input
// (naming the file, or the source line) and output that cannot be written.
#ifndef VELLUM_TOOLS_DEFS_DEFS_COMMAND_H_
#define VELLUM_TOOLS_DEFS_DEFS_COMMAND_H_

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vellum::defs {

inline constexpr int kExitOk = 0;
inline constexpr int kExitInexact = 1;
inline constexpr int kExitError = 2;

// The text of --help.
std::string_view DefsHelp();

// Runs one command. `arguments` are those after the program name; `key`
// keys every definitions file read or written; `key_password` (main.cc
// takes it from VELLUM_KEY_PASSWORD) decrypts publish's secret key when no
// --password-file is given.
int RunDefsCommand(const std::vector<std::string>& arguments,
                   platform::Platform& platform, std::string_view key, std::ostream& out,
                   std::ostream& err,
                   const std::optional<std::string>& key_password = std::nullopt);

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_DEFS_COMMAND_H_

// The subcommands of the vellum command. Each parses its own arguments (the
// words after the subcommand) and returns the exit code (exit_codes.h).
#ifndef VELLUM_TOOLS_VELLUM_COMMANDS_H_
#define VELLUM_TOOLS_VELLUM_COMMANDS_H_

#include <string>
#include <vector>

#include "tools/vellum/command_context.h"

namespace vellum::cli {

using Arguments = std::vector<std::string>;

// scan [PATH...] [--no-recursive] [--memory] [--cookies] [--action
// report|quarantine|remove] [--quarantine-dir DIR] [--threads N]
int RunScan(const CommandContext& context, const Arguments& arguments);
// list: the saved detections.
int RunList(const CommandContext& context, const Arguments& arguments);
// quarantine ID [--to FILE]; remove ID; restore ID | restore QUARANTINE_FILE
// PATH [--force]; quarantined.
int RunQuarantine(const CommandContext& context, const Arguments& arguments);
int RunRemove(const CommandContext& context, const Arguments& arguments);
int RunRestore(const CommandContext& context, const Arguments& arguments);
int RunQuarantined(const CommandContext& context, const Arguments& arguments);
// trust NAME; untrust NAME; trusted.
int RunTrust(const CommandContext& context, const Arguments& arguments);
int RunUntrust(const CommandContext& context, const Arguments& arguments);
int RunTrusted(const CommandContext& context, const Arguments& arguments);
// defs; threats; version.
int RunDefs(const CommandContext& context, const Arguments& arguments);
int RunThreats(const CommandContext& context, const Arguments& arguments);
int RunVersion(const CommandContext& context, const Arguments& arguments);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_COMMANDS_H_

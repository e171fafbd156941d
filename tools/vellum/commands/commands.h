// The subcommands of the vellum command. Each file declares its
// subcommands on the command line (their options and operands, in one
// place) with the runner that checks what was given and runs it, returning
// the exit code (exit_codes.h).
#ifndef VELLUM_TOOLS_VELLUM_COMMANDS_H_
#define VELLUM_TOOLS_VELLUM_COMMANDS_H_

#include "tools/vellum/commands/arguments.h"

namespace vellum::cli {

// scan [PATH...] [--no-recursive] [--memory [--modules main|hosts|all]] [--cookies] [--action
// report|quarantine|remove] [--quarantine-dir DIR] [--threads N] [--no-cache] [--whole-prefix]
void DeclareScan(CommandLine& line);
// list: the saved detections.
void DeclareList(CommandLine& line);
// quarantine ID...|all [--to FILE]; remove ID...|all; restore ID...|all |
// restore QUARANTINE_FILE PATH [--force]; quarantined.
void DeclareRemedyCommands(CommandLine& line);
// trust NAME; untrust NAME; trusted.
void DeclareTrustCommands(CommandLine& line);
// defs; threats; version.
void DeclareInfoCommands(CommandLine& line);
// cache clear.
void DeclareCacheCommands(CommandLine& line);
// update [--from URL] [--check]; keys [add FILE].
void DeclareUpdateCommands(CommandLine& line);
// feeds add FILE... [--name NAME] [--format FORMAT]; feeds list; feeds
// remove NAME (add and remove on Linux only).
void DeclareFeedsCommands(CommandLine& line);
// watch [PATH...] [--mount] [--deadline MS] [--fail-closed] [--exclude...] [--action ...].
void DeclareWatchCommands(CommandLine& line);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_COMMANDS_H_

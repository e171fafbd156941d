// vellum: the command-line host of the scan engine. `vellum help` (or
// --help) prints the usage; usage.cc holds its text.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "tools/vellum/commands/arguments.h"
#include "tools/vellum/commands/command_context.h"
#include "tools/vellum/commands/commands.h"
#include "tools/vellum/commands/usage.h"
#include "tools/vellum/fields/exit_codes.h"
#include "tools/vellum/host/host_files.h"
#include "tools/vellum/store/data_folder.h"
#include "tools/vellum/store/registry_in_use.h"

#ifndef VELLUM_COMMAND_VERSION
// Lets a build that names no version compile; --version then prints "unknown".
#define VELLUM_COMMAND_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  vellum::cli::CommandContext context;
  vellum::cli::CommandLine line;
  // The commands are declared on the one line before Parse sees the arguments; line.Run then gets
  // the context filled in below.
  vellum::cli::DeclareScan(line);
  vellum::cli::DeclareList(line);
  vellum::cli::DeclareRemedyCommands(line);
  vellum::cli::DeclareTrustCommands(line);
  vellum::cli::DeclareInfoCommands(line);
  vellum::cli::DeclareCacheCommands(line);
  vellum::cli::DeclareUpdateCommands(line);
  vellum::cli::DeclareFeedsCommands(line);
  vellum::cli::DeclareWatchCommands(line);

  std::string error;
  // The result is kept and not acted on at once, so that --help is answered even when another
  // argument is wrong.
  const bool parsed = line.Parse(std::vector<std::string>(argv + 1, argv + argc), &error);
  const vellum::cli::GlobalOptions& global = line.Global();
  if (global.help) {
    vellum::cli::PrintUsage(context.out, context.program);
    return vellum::cli::kExitClean;
  }
  if (!parsed) return context.Usage(error);
  // Answered before a command is required and before the data folder is worked out, so it depends
  // on neither.
  if (global.version) {
    // The command's own version alone; `vellum version` also loads the
    // definitions to show theirs and the engine's.
    std::fprintf(context.out, "%s %s\n", context.program.c_str(), VELLUM_COMMAND_VERSION);
    return vellum::cli::kExitClean;
  }
  if (line.Chosen().empty()) return context.Usage("no command given");
  context.json = global.json;
  context.quiet = global.quiet;
  if (global.wine_prefix) {
    // An option given with an empty value is a usage error, not the same as an option left out.
    if (global.wine_prefix->empty()) return context.Usage("--wine-prefix needs a folder");
#ifdef _WIN32
    return context.Usage(
        "--wine-prefix is for Linux: on Windows the registry is the system's");
#else
    if (!vellum::cli::host::IsDirectory(*global.wine_prefix)) {
      return context.Fail(*global.wine_prefix +
                          ": no such folder (--wine-prefix names a Wine "
                          "prefix, the folder of its system.reg)");
    }
    if (const std::string wrong = vellum::cli::NotAWinePrefix(*global.wine_prefix);
        !wrong.empty()) {
      return context.Fail(wrong);
    }
    context.wine_prefix = vellum::cli::host::AbsolutePath(*global.wine_prefix);
    // The engine reads the variables when it starts: the prefix is its
    // machine, the registry and the running programs alike.
    setenv("VELLUM_WINE_PREFIX", context.wine_prefix.c_str(), 1);
    // A value inherited from the caller's environment would otherwise stay in force beside the
    // prefix set here.
    unsetenv("VELLUM_WINE_PREFIX_SCOPE");
#endif
  }
  if (global.data_folder) {
    if (global.data_folder->empty()) return context.Usage("--defs needs a folder");
    context.data_folder = *global.data_folder;
    context.data_folder_given = true;
  } else {
    // The default is worked out only without --defs. An empty result means failure, with the
    // reason in `error`.
    context.data_folder = vellum::cli::DefaultDataFolder(&error);
    if (context.data_folder.empty()) return context.Fail(error);
  }
  // Turns a standard exception from a command into a message and an exit code, where it would
  // otherwise end the process through std::terminate.
  try {
    return line.Run(context);
  } catch (const std::exception& failure) {
    return context.Fail(std::string("unexpected failure: ") + failure.what());
  }
}

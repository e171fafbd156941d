// CommandContext: what every subcommand of the vellum command is given: the
// options that come before or after any subcommand (--defs DIR, --json,
// --quiet), the output streams, and a way to open the engine on the data
// folder, prepared on first use.
#ifndef VELLUM_TOOLS_VELLUM_COMMAND_CONTEXT_H_
#define VELLUM_TOOLS_VELLUM_COMMAND_CONTEXT_H_

#include <cstdio>
#include <memory>
#include <string>

#include "tools/vellum/session/engine_session.h"

namespace vellum::cli {

struct CommandContext {
  // --wine-prefix DIR: the registry commands act on that Wine prefix.
  std::string wine_prefix;
  std::string program = "vellum";
  std::string data_folder;       // as given with --defs, else the default
  bool data_folder_given = false;
  bool json = false;             // JSON Lines on standard output
  bool quiet = false;            // no progress, no notices
  std::FILE* out = stdout;
  std::FILE* err = stderr;

  // Prints "vellum: MESSAGE" on standard error; returns kExitError.
  int Fail(const std::string& message) const;
  // A bad argument: prints "vellum: MESSAGE" and the usage on standard
  // error; returns kExitError.
  int Usage(const std::string& message) const;
  // Prints a notice line on standard error unless quiet.
  void Notice(const std::string& message) const;

  // Prepares the data folder, creates the engine on it and, when `load`,
  // loads the definitions. nullptr after printing the error.
  std::unique_ptr<EngineSession> OpenEngine(bool load) const;
};

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_COMMAND_CONTEXT_H_

// vellum: the command-line host of the scan engine. `vellum help` (or
// --help) prints the usage; usage.cc holds its text.
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "tools/vellum/command_context.h"
#include "tools/vellum/commands.h"
#include "tools/vellum/data_folder.h"
#include "tools/vellum/exit_codes.h"
#include "tools/vellum/usage.h"

namespace {

using vellum::cli::Arguments;
using vellum::cli::CommandContext;

struct Subcommand {
  const char* name;
  int (*run)(const CommandContext&, const Arguments&);
};

constexpr Subcommand kSubcommands[] = {
    {"scan", vellum::cli::RunScan},
    {"list", vellum::cli::RunList},
    {"quarantine", vellum::cli::RunQuarantine},
    {"remove", vellum::cli::RunRemove},
    {"restore", vellum::cli::RunRestore},
    {"quarantined", vellum::cli::RunQuarantined},
    {"trust", vellum::cli::RunTrust},
    {"untrust", vellum::cli::RunUntrust},
    {"trusted", vellum::cli::RunTrusted},
    {"defs", vellum::cli::RunDefs},
    {"threats", vellum::cli::RunThreats},
    {"version", vellum::cli::RunVersion},
};

int UsageError(const CommandContext& context, const std::string& message) {
  std::fprintf(context.err, "%s: %s\n", context.program.c_str(), message.c_str());
  vellum::cli::PrintUsage(context.err, context.program);
  return vellum::cli::kExitError;
}

}  // namespace

int main(int argc, char** argv) {
  CommandContext context;
  // The options every subcommand takes, wherever they stand; the rest goes
  // to the subcommand ("--" passes everything after it on unread).
  std::string subcommand;
  Arguments rest;
  bool help = false;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (!options_ended && argument == "--") {
      options_ended = true;
      rest.push_back(argument);
    } else if (!options_ended && (argument == "--help" || argument == "-h")) {
      help = true;
    } else if (!options_ended && argument == "--json") {
      context.json = true;
    } else if (!options_ended && argument == "--quiet") {
      context.quiet = true;
    } else if (!options_ended && (argument == "--defs" || argument.rfind("--defs=", 0) == 0)) {
      if (argument == "--defs") {
        if (i + 1 >= argc) return UsageError(context, "--defs needs a folder");
        context.data_folder = argv[++i];
      } else {
        context.data_folder = argument.substr(7);
      }
      if (context.data_folder.empty()) return UsageError(context, "--defs needs a folder");
      context.data_folder_given = true;
    } else if (subcommand.empty() && !options_ended && argument[0] != '-') {
      subcommand = argument;
    } else {
      rest.push_back(argument);
    }
  }
  if (help || subcommand == "help") {
    vellum::cli::PrintUsage(context.out, context.program);
    return vellum::cli::kExitClean;
  }
  if (subcommand.empty()) return UsageError(context, "no command given");
  if (!context.data_folder_given) {
    std::string error;
    context.data_folder = vellum::cli::DefaultDataFolder(&error);
    if (context.data_folder.empty()) return context.Fail(error);
  }
  for (const Subcommand& entry : kSubcommands) {
    if (subcommand == entry.name) {
      try {
        return entry.run(context, rest);
      } catch (const std::exception& failure) {
        return context.Fail(std::string("unexpected failure: ") + failure.what());
      }
    }
  }
  return UsageError(context, "unknown command " + subcommand);
}

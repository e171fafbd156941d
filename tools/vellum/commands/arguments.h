// CommandLine: the vellum command's arguments, parsed by CLI11. It holds the
// options of every command (--defs DIR, --json, --quiet, --help), which may
// stand before or after the subcommand (a subcommand's own options may
// stand before it too: `vellum --threads 1 scan`); each subcommand's file declares the
// subcommand with its options and operands, and the runner that runs it.
// "--" ends the options: every word after it is an operand. A bad argument
// is one line of text naming it ("unknown option --foo", "--threads needs a
// value", "--memory takes no value", "unknown command frob").
#ifndef VELLUM_TOOLS_VELLUM_ARGUMENTS_H_
#define VELLUM_TOOLS_VELLUM_ARGUMENTS_H_

#include <CLI/CLI.hpp>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/vellum/commands/command_context.h"

namespace vellum::cli {

// Runs a subcommand with what the parse gave it; returns the exit code.
using Runner = std::function<int(const CommandContext&)>;

// The options of every command.
struct GlobalOptions {
  std::optional<std::string> data_folder;  // --defs DIR
  bool json = false;
  bool quiet = false;
  bool help = false;  // --help, -h or the subcommand help
  bool version = false;  // --version
  std::optional<std::string> wine_prefix;  // --wine-prefix DIR
};

class CommandLine {
 public:
  CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // Adds the subcommand `name`, run by `run`; the words that are not
  // options go to `*operands`, in order. Its options are declared on the
  // returned command (AddFlag, AddValue).
  CLI::App& Add(const std::string& name, std::vector<std::string>* operands, Runner run);

  // Parses the words after the program's name; false with `*error` set on
  // a bad argument.
  bool Parse(const std::vector<std::string>& arguments, std::string* error);

  const GlobalOptions& Global() const { return global_; }
  // The subcommand given, "" when none was.
  std::string Chosen() const;
  // Runs the subcommand given.
  int Run(const CommandContext& context) const;

 private:
  struct Subcommand {
    CLI::App* command;
    std::vector<std::string>* operands;
    Runner run;
  };

  // True for "--name" (without "=VALUE") of an option of any command that
  // takes a value: the word after it is that value.
  bool TakesValue(const std::string& word) const;

  CLI::App root_;
  CLI::Option* help_option_ = nullptr;
  GlobalOptions global_;
  std::vector<std::string> help_operands_;  // "vellum help" takes any
  std::map<std::string, Subcommand> subcommands_;
};

// Declares "--name" on `command`, a flag that takes no value; `*given` is
// set when it is given.
CLI::Option* AddFlag(CLI::App& command, const std::string& name, bool* given);
// Declares "--name VALUE" (or "--name=VALUE") on `command`; when it is
// given more than once, the last value counts.
CLI::Option* AddValue(CLI::App& command, const std::string& name,
                      std::optional<std::string>* value);
// Declares "--name VALUE" that may be given again: every value is kept,
// in order.
CLI::Option* AddValues(CLI::App& command, const std::string& name,
                       std::vector<std::string>* values);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_ARGUMENTS_H_

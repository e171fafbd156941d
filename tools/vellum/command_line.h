// CommandLine: the arguments of one subcommand. Each subcommand declares the
// options it takes (a flag, or an option with a value, given as "--name
// VALUE" or "--name=VALUE") and then parses; everything that is not an
// option is an operand, in order ("--" ends the options). A parse error is
// one line of text naming the argument ("unknown option --foo", "--threads
// needs a value").
#ifndef VELLUM_TOOLS_VELLUM_COMMAND_LINE_H_
#define VELLUM_TOOLS_VELLUM_COMMAND_LINE_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellum::cli {

class CommandLine {
 public:
  // Declares "--name" as an option without a value.
  void Flag(const std::string& name);
  // Declares "--name" as an option that takes a value; may repeat, the last
  // one counts.
  void Option(const std::string& name);

  // Parses `arguments`; false with `*error` set on an unknown option, a
  // missing value or a value given to a flag.
  bool Parse(const std::vector<std::string>& arguments, std::string* error);

  bool Has(const std::string& name) const;
  std::optional<std::string> Value(const std::string& name) const;
  const std::vector<std::string>& Operands() const { return operands_; }

 private:
  std::map<std::string, bool> declared_;  // name -> takes a value
  std::map<std::string, std::string> given_;
  std::vector<std::string> operands_;
};

// Parses a whole decimal number in [minimum, maximum] (up to the full 64
// bits); false otherwise.
bool ParseNumber(const std::string& text, long long minimum, long long maximum,
                 long long* value);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_COMMAND_LINE_H_

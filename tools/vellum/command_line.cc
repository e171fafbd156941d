/*
 * Parses one subcommand's arguments against the options declared beforehand. Flag and Option fill
 * a table that Parse consults to decide whether a name takes a value; Has, Value and Operands then
 * report what Parse stored. ParseNumber stands apart and checks the text of a numeric value.
 */
#include "tools/vellum/command_line.h"

#include <cerrno>
#include <cstdlib>

namespace vellum::cli {

void CommandLine::Flag(const std::string& name) { declared_[name] = false; }

void CommandLine::Option(const std::string& name) { declared_[name] = true; }

bool CommandLine::Parse(const std::vector<std::string>& arguments, std::string* error) {
  bool options_ended = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" is an operand, while "-5" is refused as an unknown option unless "--" came before
    // it.
    if (options_ended || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
      if (!options_ended && argument.size() > 1 && argument[0] == '-') {
        *error = "unknown option " + argument;
        return false;
      }
      operands_.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    std::string name = argument.substr(2);
    std::optional<std::string> inline_value;
    // "--threads=4" splits into the name "threads" and the value "4"; "--threads=" gives an empty
    // value, which still counts as given.
    if (const size_t equals = name.find('='); equals != std::string::npos) {
      inline_value = name.substr(equals + 1);
      name.resize(equals);
    }
    const auto found = declared_.find(name);
    if (found == declared_.end()) {
      *error = "unknown option --" + name;
      return false;
    }
    if (!found->second) {
      if (inline_value) {
        *error = "--" + name + " takes no value";
        return false;
      }
      given_[name] = "";
      continue;
    }
    if (inline_value) {
      given_[name] = *inline_value;
    } else if (i + 1 < arguments.size()) {
      // The next word is taken whatever it looks like, even one that starts with "--".
      given_[name] = arguments[++i];
    } else {
      *error = "--" + name + " needs a value";
      return false;
    }
  }
  return true;
}

bool CommandLine::Has(const std::string& name) const { return given_.count(name) != 0; }

std::optional<std::string> CommandLine::Value(const std::string& name) const {
  const auto found = given_.find(name);
  if (found == given_.end()) return std::nullopt;
  return found->second;
}

bool ParseNumber(const std::string& text, long long minimum, long long maximum,
                 long long* value) {
  // Twenty characters fit the longest 64-bit value, -9223372036854775808.
  if (text.empty() || text.size() > 20) return false;  // strtoll reports overflow
  // Checking every character first keeps out what strtoll would accept: leading spaces, a plus
  // sign, or trailing text as in "12x".
  for (size_t i = 0; i < text.size(); ++i) {
    const bool sign = i == 0 && text[i] == '-' && text.size() > 1;
    if (!sign && (text[i] < '0' || text[i] > '9')) return false;
  }
  errno = 0;
  const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
  if (errno != 0 || parsed < minimum || parsed > maximum) return false;
  *value = parsed;
  return true;
}

}  // namespace vellum::cli

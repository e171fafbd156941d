#include "tools/vellum/commands/arguments.h"

#include <algorithm>

namespace vellum::cli {

namespace {

bool IsOption(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

// "--name" for an option's name as CLI11's errors give it ("name",
// "--name").
std::string OptionName(std::string name) {
  if (!name.empty() && name[0] != '-') name = "--" + name;
  return name;
}

// An argument count error of CLI11 in the command's words: "NAME: 1
// required TEXT missing" and "NAME was given a disallowed flag override".
std::string MismatchText(const std::string& message) {
  const size_t end = message.find_first_of(": ");
  const std::string name = OptionName(message.substr(0, end));
  if (message.find("flag override") != std::string::npos) return name + " takes no value";
  if (message.find("missing") != std::string::npos) return name + " needs a value";
  return message;
}

}  // namespace

CommandLine::CommandLine()
    : root_("Scans for spyware with the Vellum engine.", "vellum") {
  // The usage text is the command's own (usage.cc); CLI11 prints nothing.
  root_.set_help_flag();
  // One subcommand: after it, a subcommand's name is an operand like any
  // other word (a folder named "list").
  root_.require_subcommand(0, 1);
  AddValue(root_, "--defs", &global_.data_folder);
  AddFlag(root_, "--json", &global_.json);
  AddFlag(root_, "--quiet", &global_.quiet);
  AddValue(root_, "--wine-prefix", &global_.wine_prefix);
  help_option_ = root_.add_flag("-h,--help", global_.help)->disable_flag_override();
  AddFlag(root_, "--version", &global_.version);
  Add("help", &help_operands_, nullptr);
}

CLI::App& CommandLine::Add(const std::string& name, std::vector<std::string>* operands,
                           Runner run) {
  CLI::App* command = root_.add_subcommand(name);
  // The options of every command are taken after the subcommand too.
  command->fallthrough();
  command->add_option("operands", *operands);
  subcommands_[name] = Subcommand{command, operands, std::move(run)};
  return *command;
}

bool CommandLine::Parse(const std::vector<std::string>& arguments, std::string* error) {
  // CLI11 is given the words before "--"; those after it are operands of
  // the subcommand, whatever they look like.
  const auto marker = std::find(arguments.begin(), arguments.end(), "--");
  std::vector<std::string> words(arguments.begin(), marker);
  for (const std::string& word : words) {
    // "--name=" names no value (CLI11 would take the next word for it).
    if (word.size() > 3 && word.compare(0, 2, "--") == 0 && word.back() == '=') {
      *error = word.substr(0, word.size() - 1) + " needs a value";
      return false;
    }
  }
  // The first word that is neither an option nor the value of one names
  // the subcommand, and the subcommand's own options may stand before it
  // (`vellum --memory scan`, `vellum --threads 1 scan`): CLI11 is given
  // that name first.
  for (size_t i = 0; i < words.size(); ++i) {
    if (TakesValue(words[i])) {
      ++i;
      continue;
    }
    if (!IsOption(words[i])) {
      std::rotate(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(i),
                  words.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      break;
    }
  }
  // CLI11 takes the words last first.
  std::reverse(words.begin(), words.end());
  try {
    root_.parse(words);
  } catch (const CLI::ParseError& failure) {
    const std::string chosen = Chosen();
    global_.help = help_option_->count() > 0 || chosen == "help";
    const std::string prefix = chosen.empty() ? "" : chosen + ": ";
    if (dynamic_cast<const CLI::ExtrasError*>(&failure) != nullptr) {
      const std::vector<std::string> extras = root_.remaining(true);
      const auto option = std::find_if(extras.begin(), extras.end(), IsOption);
      if (chosen.empty() && !extras.empty() && !IsOption(extras.front())) {
        *error = "unknown command " + extras.front();
      } else if (option != extras.end()) {
        *error = prefix + "unknown option " + *option;
      } else {
        *error = prefix + failure.what();
      }
    } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&failure) != nullptr) {
      *error = prefix + MismatchText(failure.what());
    } else {
      *error = prefix + failure.what();
    }
    return false;
  }
  const std::string chosen = Chosen();
  if (chosen == "help") global_.help = true;
  if (marker != arguments.end()) {
    if (chosen.empty()) {
      *error = "no command given";
      return false;
    }
    std::vector<std::string>* operands = subcommands_.at(chosen).operands;
    operands->insert(operands->end(), marker + 1, arguments.end());
  }
  return true;
}

bool CommandLine::TakesValue(const std::string& word) const {
  if (word.size() < 3 || word.compare(0, 2, "--") != 0 || word.find('=') != std::string::npos) {
    return false;
  }
  const auto takes = [&word](const CLI::App& command) {
    const CLI::Option* option = command.get_option_no_throw(word);
    return option != nullptr && option->get_expected_min() > 0;
  };
  if (takes(root_)) return true;
  for (const auto& [name, subcommand] : subcommands_) {
    if (takes(*subcommand.command)) return true;
  }
  return false;
}

std::string CommandLine::Chosen() const {
  for (const auto& [name, subcommand] : subcommands_) {
    if (subcommand.command->parsed()) return name;
  }
  return "";
}

int CommandLine::Run(const CommandContext& context) const {
  return subcommands_.at(Chosen()).run(context);
}

CLI::Option* AddFlag(CLI::App& command, const std::string& name, bool* given) {
  return command.add_flag(name, *given)->disable_flag_override();
}

CLI::Option* AddValue(CLI::App& command, const std::string& name,
                      std::optional<std::string>* value) {
  return command
      .add_option_function<std::string>(
          name, [value](const std::string& text) { *value = text; })
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

CLI::Option* AddValues(CLI::App& command, const std::string& name,
                       std::vector<std::string>* values) {
  // One value per occurrence (an operand after it stays an operand); every
  // occurrence kept.
  return command.add_option(name, *values)
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

}  // namespace vellum::cli

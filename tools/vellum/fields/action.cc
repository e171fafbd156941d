/*
 * Gives each Action its two written forms and reads them back. The switches hold the words; the
 * parsers have no table of their own but run through kActions and compare the text with what the
 * switches return, so both directions agree.
 */
#include "tools/vellum/fields/action.h"

namespace vellum::cli {

namespace {

// An action left out here would still be written but no longer parsed.
constexpr Action kActions[] = {Action::kReport, Action::kQuarantine, Action::kRemove,
                               Action::kRestore};

}  // namespace

std::string ActionName(Action action) {
  switch (action) {
    case Action::kReport:
      return "report";
    case Action::kQuarantine:
      return "quarantine";
    case Action::kRemove:
      return "remove";
    case Action::kRestore:
      return "restore";
  }
  return "report";
}

std::optional<Action> ParseActionName(std::string_view text) {
  for (const Action action : kActions) {
    if (text == ActionName(action)) return action;
  }
  return std::nullopt;
}

std::optional<Action> ParseScanAction(std::string_view text) {
  const std::optional<Action> action = ParseActionName(text);
  // An empty optional never equals kRestore, so unknown text passes on to the return as none.
  if (action == Action::kRestore) return std::nullopt;
  return action;
}

std::string DoneText(Action action) {
  switch (action) {
    case Action::kReport:
      return "";
    case Action::kQuarantine:
      return "quarantined";
    case Action::kRemove:
      return "removed";
    case Action::kRestore:
      return "restored";
  }
  return "";
}

std::optional<Action> ParseDoneText(std::string_view text) {
  for (const Action action : kActions) {
    // Empty text matches kReport, whose done text is empty, so it parses as an action.
    if (text == DoneText(action)) return action;
  }
  return std::nullopt;
}

}  // namespace vellum::cli

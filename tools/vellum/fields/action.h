// Action: what the command does to a detection or a catalogue entry, and
// what a detection's state records was done to it. Two text forms each:
//   ActionName   "report", "quarantine", "remove", "restore": the word of
//                --action, of the subcommands and of the JSON objects
//   DoneText     "", "quarantined", "removed", "restored": the action
//                field of detections.state and of the detection's output
//                (report stands for nothing done, written empty)
// The parsers take exactly those words (case as written) and give none for
// any other text.
#ifndef VELLUM_TOOLS_VELLUM_ACTION_H_
#define VELLUM_TOOLS_VELLUM_ACTION_H_

#include <optional>
#include <string>
#include <string_view>

namespace vellum::cli {

enum class Action { kReport, kQuarantine, kRemove, kRestore };

std::string ActionName(Action action);
std::optional<Action> ParseActionName(std::string_view text);
// The --action of scan and watch: report, quarantine or remove (never
// restore).
std::optional<Action> ParseScanAction(std::string_view text);

std::string DoneText(Action action);
std::optional<Action> ParseDoneText(std::string_view text);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_ACTION_H_

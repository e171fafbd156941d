// vellum update and vellum keys on Windows: this build has no libsodium
// nor libcurl, so both say so.
#include <memory>

#include "tools/vellum/commands/commands.h"

namespace vellum::cli {

void DeclareUpdateCommands(CommandLine& line) {
  struct UpdateOptions {
    std::vector<std::string> operands;
    std::vector<std::string> from;
    std::optional<std::string> timeout;
    std::optional<std::string> ca_file;
    bool check = false;
  };
  // The options live as long as the runners that CLI11 keeps.
  auto update = std::make_shared<UpdateOptions>();
  CLI::App& command =
      line.Add("update", &update->operands, [update](const CommandContext& context) {
        return context.Fail(
            "update is not built into the Windows vellum.exe: update the "
            "definitions on Linux, or copy a Vod.DAT into the data folder");
      });
  AddValues(command, "--from", &update->from);
  AddValue(command, "--timeout", &update->timeout);
  AddValue(command, "--ca-file", &update->ca_file);
  AddFlag(command, "--check", &update->check);
  auto keys = std::make_shared<std::vector<std::string>>();
  line.Add("keys", keys.get(), [keys](const CommandContext& context) {
    return context.Fail(
        "keys is not built into the Windows vellum.exe (no update there)");
  });
}

}  // namespace vellum::cli

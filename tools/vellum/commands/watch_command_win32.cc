// vellum watch on Windows: the watcher is built on Linux's fanotify, so the
// Windows vellum.exe says so.
#include <memory>

#include "tools/vellum/commands/commands.h"

namespace vellum::cli {

void DeclareWatchCommands(CommandLine& line) {
  auto operands = std::make_shared<std::vector<std::string>>();
  line.Add("watch", operands.get(), [operands](const CommandContext& context) {
    return context.Fail("watch is not built into the Windows vellum.exe: it watches with "
                        "Linux's fanotify");
  });
}

}  // namespace vellum::cli

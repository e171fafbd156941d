// vellum list: the detections of the last scan as the data folder keeps
// them, with what the command has done to each since.
#include <memory>

#include "tools/vellum/commands/commands.h"
#include "tools/vellum/fields/exit_codes.h"
#include "tools/vellum/output/detection_output.h"
#include "tools/vellum/output/json_lines.h"
#include "tools/vellum/store/detection_store.h"

namespace vellum::cli {

namespace {

// The session has to be open before the store is read, because Load takes it. All detections are
// loaded before the first is printed, so a failed load leaves no partial list.
int RunList(const CommandContext& context, const std::vector<std::string>& operands) {
  if (!operands.empty())
    return context.Usage("list takes no operands (" + operands[0] + ")");
  std::string error;
  std::unique_ptr<EngineSession> session = context.OpenEngine(true);
  if (session == nullptr) return kExitError;
  DetectionStore store(context.data_folder);
  std::vector<StoredDetection> detections;
  if (!store.Load(*session, &detections, &error)) return context.Fail(error);
  for (const StoredDetection& stored : detections) {
    if (context.json) {
      WriteJsonLine(context.out, DetectionObject(stored));
    } else {
      std::fprintf(context.out, "%s\n", DetectionLine(stored, true).c_str());
    }
  }
  // This note is for text output only; with --json an empty store prints nothing.
  if (detections.empty() && !context.json) {
    std::fprintf(context.out, "no saved detections (vellum scan saves what it finds)\n");
  }
  std::fflush(context.out);
  // Exit code 0 means the list could be shown, even when it holds threats.
  return kExitClean;
}

}  // namespace

void DeclareList(CommandLine& line) {
  auto operands = std::make_shared<std::vector<std::string>>();
  // The captured shared pointer keeps the operands alive for the raw pointer given to Add.
  line.Add("list", operands.get(), [operands](const CommandContext& context) {
    return RunList(context, *operands);
  });
}

}  // namespace vellum::cli

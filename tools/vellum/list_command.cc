// vellum list: the detections of the last scan as the data folder keeps
// them, with what the command has done to each since.
#include "tools/vellum/command_line.h"
#include "tools/vellum/commands.h"
#include "tools/vellum/detection_output.h"
#include "tools/vellum/detection_store.h"
#include "tools/vellum/exit_codes.h"
#include "tools/vellum/json_writer.h"

namespace vellum::cli {

int RunList(const CommandContext& context, const Arguments& arguments) {
  CommandLine line;
  std::string error;
  if (!line.Parse(arguments, &error)) return context.Usage(error);
  if (!line.Operands().empty()) {
    return context.Usage("list takes no operands (" + line.Operands()[0] + ")");
  }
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
  if (detections.empty() && !context.json) {
    std::fprintf(context.out, "no saved detections (vellum scan saves what it finds)\n");
  }
  std::fflush(context.out);
  return kExitClean;
}

}  // namespace vellum::cli

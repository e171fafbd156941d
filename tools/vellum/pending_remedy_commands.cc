// Placeholder until the quarantine, remove and restore commands land.
#include "tools/vellum/commands.h"
#include "tools/vellum/remedy_actions.h"

namespace vellum::cli {
// The value Fail returns becomes the command's result. The arguments stay unnamed because they are
// not read.
int RunQuarantine(const CommandContext& c, const Arguments&) { return c.Fail("not built yet"); }
int RunRemove(const CommandContext& c, const Arguments&) { return c.Fail("not built yet"); }
int RunRestore(const CommandContext& c, const Arguments&) { return c.Fail("not built yet"); }
int RunQuarantined(const CommandContext& c, const Arguments&) { return c.Fail("not built yet"); }
// Touches neither the engine, the store nor the detection; the caller gets a value-initialized
// outcome.
ActionOutcome QuarantineDetection(EngineSession&, const std::string&, DetectionStore&,
                                  const StoredDetection&, const std::string&,
                                  const std::string&) {
  return {};
}
// Like QuarantineDetection, changes nothing and returns a value-initialized outcome.
ActionOutcome RemoveDetection(EngineSession&, DetectionStore&, const StoredDetection&) {
  return {};
}
}  // namespace vellum::cli

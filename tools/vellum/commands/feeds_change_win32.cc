// vellum feeds add and remove on Windows: this build has no importer, so
// both say so (feeds list reads the feed list all the same).
#include "tools/vellum/commands/feeds_change.h"

namespace vellum::cli {

int RunFeedsAdd(const CommandContext& context, const FeedsOptions&) {
  return context.Fail(
      "feeds add is not built into the Windows vellum.exe: add feeds on Linux, or copy "
      "a data folder's Local.DAT and feeds folder beside Vod.DAT");
}

int RunFeedsRemove(const CommandContext& context, const FeedsOptions&) {
  return context.Fail("feeds remove is not built into the Windows vellum.exe (no feeds add there)");
}

}  // namespace vellum::cli

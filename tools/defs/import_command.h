// `vellum-defs import FEED... -o SOURCE [--format F] [--first-id N]`: the
// published indicators of each FEED read (its format told from its content
// by feed_format.h, or named by --format) into one IndicatorSet, and the
// definitions source of them written to SOURCE (feed_indicators.h), which
// `vellum-defs compile` compiles.
//
// Exit status: kExitOk when every indicator was used (or skipped, being of
// another kind); kExitInexact when SOURCE was written but lines or objects
// were refused (each named on the error stream); kExitError on bad
// arguments, a feed that cannot be read or whose format cannot be told, a
// feed that gives no usable indicator, or a SOURCE that cannot be written;
// no SOURCE is written then.
#ifndef VELLUM_TOOLS_DEFS_IMPORT_COMMAND_H_
#define VELLUM_TOOLS_DEFS_IMPORT_COMMAND_H_

#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/defs/feed_format.h"
#include "tools/defs/feed_indicators.h"

namespace vellum::defs {

// Reads the feed `path` into `set`, its format told from its content unless
// `forced` names one (FeedFormat::kUnknown: told), `name` naming the feed in
// its threats' descriptions (empty: its file name). False, after a message
// on `err`, when the feed cannot be read, its format cannot be told, or it
// gives no usable indicator. `vellum feeds add` imports through this too.
bool ImportFeed(platform::Platform& platform, const std::string& path, FeedFormat forced,
                IndicatorSet& set, std::ostream& err, std::string_view name = {});

// `arguments` are those after "import".
int RunImport(const std::vector<std::string>& arguments, platform::Platform& platform,
              std::ostream& err, const ImportLimits& limits = ImportLimits());

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_IMPORT_COMMAND_H_

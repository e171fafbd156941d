// Placeholder until the scan, list, trust and definitions commands land.
#include "tools/vellum/commands.h"
#include "tools/vellum/data_folder.h"
#include "tools/vellum/usage.h"

namespace vellum::cli {
// Like the other Run functions here, reads no arguments and returns what Fail returns.
int RunScan(const CommandContext& c, const Arguments&) { return c.Fail("not built yet"); }
int RunList(const CommandContext& c, const Arguments&) { return c.Fail("not built yet"); }
int RunTrust(const CommandContext& c, const Arguments&) { return c.Fail("not built yet"); }
int RunUntrust(const CommandContext& c, const Arguments&) { return c.Fail("not built yet"); }
int RunTrusted(const CommandContext& c, const Arguments&) { return c.Fail("not built yet"); }
int RunDefs(const CommandContext& c, const Arguments&) { return c.Fail("not built yet"); }
int RunThreats(const CommandContext& c, const Arguments&) { return c.Fail("not built yet"); }
int RunVersion(const CommandContext& c, const Arguments&) { return c.Fail("not built yet"); }
// The stream is the caller's choice; main passes context.out when help is asked for.
void PrintUsage(std::FILE* stream, const std::string& program) {
  std::fprintf(stream, "usage: %s COMMAND ...\n", program.c_str());
}
// Leaves the error string alone. The path is not empty, which main would take as a failure.
std::string DefaultDataFolder(std::string*) { return "/tmp/vellum-data"; }
std::string BundledDefinitions() { return ""; }
// Reports success without writing through either string pointer, so the caller's strings keep
// their contents.
bool PrepareDataFolder(const std::string&, bool, std::string*, std::string*) { return true; }
// Joins with a slash: "/data" gives "/data/quarantine". QuarantineCatalogue makes the result
// absolute and keeps its file in that folder.
std::string QuarantineFolder(const std::string& data_folder) { return data_folder + "/quarantine"; }
}  // namespace vellum::cli

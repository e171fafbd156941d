// The notes a scan's summary carries beside its counts, one line each, for
// what the counts cannot show: that the loaded definitions are only the
// bundled samples (a scan with them finds nothing real).
//
// The samples are told by what they hold, not by where the file lies: every
// threat of the bundled sample definitions is named in the
// "Vellum.Sample." namespace, which no real definitions use.
#ifndef VELLUM_TOOLS_VELLUM_SCAN_NOTICES_H_
#define VELLUM_TOOLS_VELLUM_SCAN_NOTICES_H_

#include <string>
#include <vector>

namespace vellum::cli {

// True when the loaded definitions hold threats and every one of them is a
// sample threat.
bool AreSampleDefinitions(const std::vector<std::string>& threats);

// The line that says the samples alone are loaded and where real
// definitions come from.
std::string SampleDefinitionsNotice(size_t threats);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_SCAN_NOTICES_H_

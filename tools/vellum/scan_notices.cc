/*
 * Tells from threat names alone whether only samples are loaded, and words the summary's notice.
 */
#include "tools/vellum/scan_notices.h"

namespace vellum::cli {

namespace {

constexpr char kSampleNamespace[] = "Vellum.Sample.";

}  // namespace

bool AreSampleDefinitions(const std::vector<std::string>& threats) {
  // An empty list would pass the loop below and count as samples.
  if (threats.empty()) return false;
  for (const std::string& threat : threats) {
    // Position 0 limits rfind to a prefix match.
    if (threat.rfind(kSampleNamespace, 0) != 0) return false;
  }
  return true;
}

std::string SampleDefinitionsNotice(size_t threats) {
  return "only the bundled sample definitions are loaded (" + std::to_string(threats) +
         (threats == 1 ? " harmless test threat" : " harmless test threats") +
         "): real threats are not detected; docs/installing.md (Definitions) says how real "
         "definitions are put in the data folder";
}

}  // namespace vellum::cli

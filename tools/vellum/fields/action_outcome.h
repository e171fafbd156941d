// ActionOutcome: what one action on a detection (a quarantine or a remove)
// came to, as the remedies return it and the detection's output shows it.
// Plain data: it holds no handle and cannot fail.
#ifndef VELLUM_TOOLS_VELLUM_FIELDS_ACTION_OUTCOME_H_
#define VELLUM_TOOLS_VELLUM_FIELDS_ACTION_OUTCOME_H_

#include <cstdint>
#include <optional>
#include <string>

namespace vellum::cli {

struct ActionOutcome {
  bool done = false;
  std::string quarantine_file;      // where the sealed copy is, when quarantined
  std::optional<int64_t> entry_id;  // its quarantine catalogue entry, when quarantined
  std::string message;              // one line: what was done, or why not
};

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_FIELDS_ACTION_OUTCOME_H_

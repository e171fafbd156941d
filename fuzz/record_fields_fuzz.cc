// Fuzz target: the line form of the vellum command's record files
// (detections.state, the quarantine catalogue) as anyone who can write the
// data folder may leave them. Every record read is written again and must
// read back the same, and so must a comma list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/vellum/fields/record_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::vector<std::string>> records = vellum::cli::SplitRecords(text);
  std::string written;
  for (const std::vector<std::string>& fields : records) {
    if (fields.empty()) std::abort();  // a line holds one field at least
    const std::string line = vellum::cli::JoinRecord(fields);
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1)
      std::abort();
    written += line;
  }
  if (vellum::cli::SplitRecords(written) != records) std::abort();
  const std::vector<std::string> items = vellum::cli::SplitList(text);
  for (const std::string& item : items) {
    if (item.empty() || item.find(',') != std::string::npos || item.front() == ' ' ||
        item.back() == ' ') {
      std::abort();
    }
  }
  if (vellum::cli::SplitList(vellum::cli::JoinList(items)) != items) std::abort();
  return 0;
}

/*
 * Turns a run's lines into one string for AppendToLog; the stamp is computed once, so all lines
 * share it.
 */
#include "tools/vellum/scan_log.h"

#include "tools/vellum/detection_output.h"

namespace vellum::cli {

std::string LogRecord(int64_t seconds, const std::vector<std::string>& lines) {
  const std::string stamp = UtcTimeText(seconds);
  std::string record;
  for (const std::string& line : lines) record += stamp + " " + PrintableText(line) + "\n";
  return record;
}

}  // namespace vellum::cli

/*
 * Builds the scan log's text, the stamped record of a run and the "found" line of a detection,
 * replacing or escaping control characters so that each entry stays on one line.
 */
#include "tools/vellum/output/scan_log.h"

#include "tools/vellum/output/detection_output.h"

namespace vellum::cli {

std::string LogRecord(int64_t seconds, const std::vector<std::string>& lines) {
  const std::string stamp = UtcTimeText(seconds);
  std::string record;
  for (const std::string& line : lines)
    record += stamp + " " + PrintableText(line) + "\n";
  return record;
}

std::string FoundLine(const std::string& path, const std::string& threat) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string safe;
  for (size_t i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    // "a: b" becomes "a%3A b", while the colon in "C:/x" stays as it is.
    const bool colon_space = byte == ':' && i + 1 < path.size() && path[i + 1] == ' ';
    if (byte == '%' || byte < 0x20 || byte == 0x7f || colon_space) {
      safe += '%';
      safe += kHex[byte >> 4];
      safe += kHex[byte & 0xf];
    } else {
      safe += path[i];
    }
  }
  return safe + ": " + PrintableText(threat) + " FOUND";
}

}  // namespace vellum::cli

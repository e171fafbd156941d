/*
 * Parses a decimal number strictly: the characters are checked first, so strtoll never meets the
 * blanks, plus signs or trailing text it would accept.
 */
#include "tools/vellum/fields/number_text.h"

#include <cerrno>
#include <cstdlib>

namespace vellum::cli {

bool ParseNumber(const std::string& text, long long minimum, long long maximum,
                 long long* value) {
  // The longest 64-bit value, -9223372036854775808, has 20 characters.
  if (text.empty() || text.size() > 20) return false;  // strtoll reports overflow
  for (size_t i = 0; i < text.size(); ++i) {
    const bool sign = i == 0 && text[i] == '-' && text.size() > 1;
    if (!sign && (text[i] < '0' || text[i] > '9')) return false;
  }
  // strtoll leaves errno alone on success, so an old value would read as overflow.
  errno = 0;
  const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
  if (errno != 0 || parsed < minimum || parsed > maximum) return false;
  *value = parsed;
  return true;
}

}  // namespace vellum::cli

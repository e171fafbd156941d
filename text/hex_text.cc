/*
 * Builds the number in one pass from left to right. It has no error result, so a caller cannot
 * tell "0" from a text without digits.
 */
#include "text/hex_text.h"

namespace vellum {

uint32_t HexTextValue(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  uint32_t value = 0;
  for (char c : text) {
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      break;
    }
    // "1F" gives 1, then 1 * 16 + 15 = 31.
    value = (value << 4) | digit;  // keeps the low 32 bits
  }
  return value;
}

}  // namespace vellum

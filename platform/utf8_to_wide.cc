#include "platform/utf8_to_wide.h"

#include <cstdint>
#include <cstring>

namespace vellum::platform {

namespace {

// Decodes one character at text[i] (n bytes remain); returns its length in
// bytes and the code point. An invalid sequence gives length 1 and the byte.
int DecodeOne(const unsigned char* text, int n, uint32_t* code) {
  const unsigned char lead = text[0];
  int length;
  uint32_t value;
  uint32_t minimum;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2; value = lead & 0x1F; minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3; value = lead & 0x0F; minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4; value = lead & 0x07; minimum = 0x10000;
  } else {
    *code = lead;
    return 1;
  }
  // Tested before the continuation bytes are read, so a sequence cut off by the end never reads
  // past it.
  if (length > n) {
    *code = lead;
    return 1;
  }
  for (int k = 1; k < length; ++k) {
    if ((text[k] & 0xC0) != 0x80) {
      *code = lead;
      return 1;
    }
    value = (value << 6) | (text[k] & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80, so C0 stands for itself.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    *code = lead;
    return 1;
  }
  *code = value;
  return length;
}

}  // namespace

int Utf8ToWide(const char* text, int length, char16_t* out, int capacity) {
  if (text == nullptr || length < -1) return 0;
  const int n = length == -1 ? static_cast<int>(std::strlen(text)) + 1 : length;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  int units = 0;
  for (int i = 0; i < n;) {
    // A run of ASCII, the whole of most paths, a unit a byte, measured
    // first and then widened in one loop.
    if (bytes[i] < 0x80) {
      int end = i + 1;
      while (end < n && bytes[end] < 0x80) ++end;
      const int run = end - i;
      if (out != nullptr) {
        if (run > capacity - units) return 0;
        for (int k = 0; k < run; ++k) out[units + k] = static_cast<char16_t>(bytes[i + k]);
      }
      units += run;
      i = end;
      continue;
    }
    uint32_t code;
    i += DecodeOne(bytes + i, n - i, &code);
    const int needed = code >= 0x10000 ? 2 : 1;
    if (out != nullptr) {
      if (units + needed > capacity) return 0;  // as the system: too small fails
      if (needed == 2) {
        code -= 0x10000;
        out[units] = static_cast<char16_t>(0xD800 + (code >> 10));
        out[units + 1] = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
      } else {
        out[units] = static_cast<char16_t>(code);
      }
    }
    units += needed;
  }
  return units;
}

}  // namespace vellum::platform

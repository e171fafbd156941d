#include "text/caller_text.h"

#include <cstring>

namespace vellum {

std::string_view CutText(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  // text[end] is the first byte left out; while it continues a sequence, the
  // sequence's lead byte is left out too (a sequence is at most four bytes).
  for (int back = 0; back < 3 && end > 0; ++back) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) break;
    --end;
  }
  return text.substr(0, end);
}

std::string_view CutNameList(std::string_view list, size_t limit) {
  if (list.size() <= limit) return list;
  const size_t comma = list.rfind(',', limit);
  if (comma == std::string_view::npos) return CutText(list, limit);
  return list.substr(0, comma);
}

size_t CallerTextLength(const char* buffer) {
  if (buffer == nullptr) return 0;
  const size_t length = strnlen(buffer, kCallerTextSize);
  return length < kCallerTextSize ? length : kCallerTextMax;
}

}  // namespace vellum

// ItemRecord: the order by type and the threat identifier text.
#include "detections/item_record.h"

#include <charconv>
#include <cstring>

namespace vellum {
namespace {

// Byte-by-byte comparison as unsigned characters, a prefix first; an absent
// text compares as an empty one.
int CompareTexts(std::optional<std::string_view> a,
                 std::optional<std::string_view> b) {
  return a.value_or(std::string_view()).compare(b.value_or(std::string_view()));
}

// Writes `value` in decimal at `out` and returns the end of what it wrote.
char* WriteDecimal(int32_t value, char* out) {
  char digits[12];  // "-2147483648"
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  size_t length = static_cast<size_t>(result.ptr - digits);
  std::memcpy(out, digits, length);
  return out + length;
}

}  // namespace

bool ItemRecord::PrecedesByType(int32_t type, const ItemRecord& a,
                                const ItemRecord& b) {
  switch (type) {
    case 2:
      return CompareTexts(a.KeyText(), b.KeyText()) < 0;
    case 3:
    case 4:
    case 5:
    case 6:
      return CompareTexts(a.Name(), b.Name()) < 0;
    case 8: {
      int by_name = CompareTexts(a.Name(), b.Name());
      if (by_name != 0) return by_name < 0;
      return CompareTexts(a.Location(), b.Location()) < 0;
    }
    case 9: {
      int by_key = CompareTexts(a.KeyText(), b.KeyText());
      if (by_key != 0) return by_key < 0;
      return CompareTexts(a.Name(), b.Name()) < 0;
    }
    default:  // 0, 1, 7 and every other type
      return a.Id() < b.Id();
  }
}

bool ItemRecord::ThreatIdText(char* destination) const {
  if (destination == nullptr) return false;
  char* out = destination;
  bool first = true;
  for (int32_t id : threat_ids_) {
    if (!first) *out++ = ',';
    first = false;
    out = WriteDecimal(id, out);
  }
  *out = '\0';
  return true;
}

std::string ItemRecord::ThreatIdText() const {
  std::string text;
  char digits[12];
  for (int32_t id : threat_ids_) {
    if (!text.empty()) text.push_back(',');
    char* end = WriteDecimal(id, digits);
    text.append(digits, static_cast<size_t>(end - digits));
  }
  return text;
}

}  // namespace vellum

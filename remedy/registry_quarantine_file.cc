/*
 * Builds the tails a registry quarantine appends, and takes them apart again from the last bytes
 * of a file. Each record ends in the same trailer, so the parser works backwards: trailer first,
 * then the length it gives, then the bytes just before it. Numbers are written and read byte by
 * byte, which keeps the layout independent of the processor's byte order. Nothing here opens a
 * file.
 */
#include "remedy/registry_quarantine_file.h"

namespace vellum {

namespace {

void AppendNumber(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Makes no bounds check: the caller must have made sure that four bytes exist from `at` on.
uint32_t NumberAt(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    // Without the unsigned cast, a byte of 0x80 or more could sign-extend and overwrite the higher
    // bytes already gathered.
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  }
  return value;
}

}  // namespace

std::string RegistryTrailer(uint32_t marker, uint32_t root, uint32_t length) {
  std::string out;
  AppendNumber(&out, marker);
  AppendNumber(&out, root);
  AppendNumber(&out, length);
  return out;
}

std::string WholeKeyTail(std::string_view key_path, uint32_t root) {
  std::string out(key_path);
  out += RegistryTrailer(kWholeKeyMarker, root, static_cast<uint32_t>(key_path.size()));
  return out;
}

std::string StartupValueRecord(std::string_view value_text, uint32_t root) {
  std::string out(value_text);
  out += RegistryTrailer(kStartupValueMarker, root, static_cast<uint32_t>(value_text.size()));
  return out;
}

std::string ValueRecord(uint32_t type, std::string_view data,
                        std::string_view value_text, uint32_t root) {
  std::string out;
  AppendNumber(&out, type);
  AppendNumber(&out, static_cast<uint32_t>(data.size()));
  out.append(data);
  out.append(value_text);
  // The 8 covers the type and size numbers in front: 6 bytes of data and a 20-byte text give
  // length 34.
  out += RegistryTrailer(kValueMarker, root,
                         static_cast<uint32_t>(data.size() + value_text.size() + 8));
  return out;
}

bool ParseRegistryQuarantine(std::string_view tail, uint64_t file_size,
                             RegistryQuarantineRecord* record) {
  *record = RegistryQuarantineRecord{};
  if (tail.size() < kRegistryTrailerSize || file_size < tail.size()) return false;
  const size_t trailer_at = tail.size() - kRegistryTrailerSize;
  const uint32_t marker = NumberAt(tail, trailer_at);
  const uint32_t root = NumberAt(tail, trailer_at + 4);
  const uint64_t length = NumberAt(tail, trailer_at + 8);
  if (marker != kWholeKeyMarker && marker != kStartupValueMarker && marker != kValueMarker) {
    return false;
  }
  // The record part lies before the trailer, inside the file and the bytes
  // at hand.
  if (length > trailer_at) return false;
  const std::string_view part = tail.substr(trailer_at - length, length);
  // A later false return leaves marker and root set, so the record counts only when the result is
  // true.
  record->marker = marker;
  record->root = root;
  if (marker == kWholeKeyMarker) {
    if (part.empty()) return false;
    record->key_path = std::string(part);
    // Cannot wrap, since the length fits before the trailer and the tail fits in the file: 1000
    // bytes with a 20-byte path leave 968.
    record->saved_key_size = file_size - kRegistryTrailerSize - length;
    return true;
  }
  if (length > kValueRecordBuffer) return false;
  if (marker == kStartupValueMarker) {
    record->value_text = std::string(part);
    return true;
  }
  if (length < 8) return false;
  const uint32_t type = NumberAt(part, 0);
  const uint64_t size = NumberAt(part, 4);
  // The subtraction relies on the check for 8 above. With length 34 and size 6, the remaining 20
  // bytes are the value text.
  if (size > length - 8) return false;
  record->type = type;
  record->data = std::string(part.substr(8, size));
  record->value_text = std::string(part.substr(8 + size));
  return true;
}

}  // namespace vellum

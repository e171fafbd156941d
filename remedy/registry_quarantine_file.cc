/*
 * Builds the bytes that the registry quarantine puts around a saved key or a value, and reads them
 * back from the end of a file. The builders lay out the record part, close it with a trailer and,
 * for values, put a digest block in front; a whole key's block is made separately, since it also
 * covers the saved key. The parser works backwards: trailer first, then the record part its length
 * gives, then a possible digest block. No state is kept between calls.
 */
#include "remedy/registry_quarantine_file.h"

#include "cipher/md5.h"
#include "platform/little_endian.h"

namespace vellum {

namespace {

// Checks no bounds itself: each caller must first make sure that four bytes exist at `at`.
uint32_t NumberAt(std::string_view bytes, size_t at) { return LoadLittle32(bytes.data() + at); }

// The 16 bytes of the MD5 digest of `first` followed by `second`.
std::string DigestBytes(std::string_view first, std::string_view second = {}) {
  Md5Context context;
  context.Update(first.data(), first.size());
  context.Update(second.data(), second.size());
  const std::string text = context.FinishHex();
  std::string bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    // Handles upper-case hex only: "4F" gives 4 << 4 | 15 = 0x4F, while a lower-case 'a' would
    // come out as 42.
    const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    bytes.push_back(static_cast<char>(digit(text[i]) << 4 | digit(text[i + 1])));
  }
  return bytes;
}

std::string DigestBlock(std::string_view first, std::string_view second = {}) {
  std::string block = DigestBytes(first, second);
  AppendLittle32(kRecordDigestMarker, &block);
  return block;
}

}  // namespace

std::string RegistryTrailer(uint32_t marker, uint32_t root, uint32_t length) {
  std::string out;
  AppendLittle32(marker, &out);
  AppendLittle32(root, &out);
  AppendLittle32(length, &out);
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
  return DigestBlock(out) + out;
}

std::string WholeKeyDigest(std::string_view saved_key, std::string_view tail) {
  return DigestBlock(saved_key, tail);
}

std::string ValueRecord(uint32_t type, std::string_view data,
                        std::string_view value_text, uint32_t root) {
  std::string out;
  AppendLittle32(type, &out);
  AppendLittle32(static_cast<uint32_t>(data.size()), &out);
  out.append(data);
  out.append(value_text);
  // The 8 counts the type and size fields: 4 bytes of data and 10 of text give 22. The digest
  // block is not counted, so the parser finds the record with or without one.
  out += RegistryTrailer(kValueMarker, root,
                         static_cast<uint32_t>(data.size() + value_text.size() + 8));
  return DigestBlock(out) + out;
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
  // Cannot wrap after the check above. With a 64-byte tail and length 22, the trailer is at 52,
  // the part at 30 and a digest block would fill 10 to 29.
  const size_t part_at = trailer_at - length;
  const std::string_view part = tail.substr(part_at, length);
  // A later false return leaves these fields set, so only the return value tells whether the
  // record is usable.
  record->marker = marker;
  record->root = root;
  // A digest block right before the record part.
  const bool digested = part_at >= kRecordDigestSize &&
                        NumberAt(tail, part_at - 4) == kRecordDigestMarker;
  const std::string_view digest =
      digested ? tail.substr(part_at - kRecordDigestSize, 16) : std::string_view();
  const std::string_view record_bytes = tail.substr(part_at);
  if (marker == kWholeKeyMarker) {
    if (part.empty()) return false;
    record->key_path = std::string(part);
    // Counted from the file size because `tail` may be only the file's end.
    record->saved_key_size = file_size - kRegistryTrailerSize - length;
    if (digested) {
      if (tail.size() != file_size) return false;
      record->saved_key_size -= kRecordDigestSize;
      const std::string_view saved = tail.substr(0, part_at - kRecordDigestSize);
      record->digest = DigestBytes(saved, record_bytes) == digest
                           ? RegistryQuarantineRecord::Digest::kMatches
                           : RegistryQuarantineRecord::Digest::kDiffers;
    }
    return true;
  }
  if (digested) {
    // A differing digest does not fail the parse; the caller has to look at `digest`.
    record->digest = DigestBytes(record_bytes) == digest
                         ? RegistryQuarantineRecord::Digest::kMatches
                         : RegistryQuarantineRecord::Digest::kDiffers;
  }
  if (length > kValueRecordBuffer) return false;
  if (marker == kStartupValueMarker) {
    record->value_text = std::string(part);
    return true;
  }
  if (length < 8) return false;
  const uint32_t type = NumberAt(part, 0);
  const uint64_t size = NumberAt(part, 4);
  // With length 22 at most 14 data bytes fit; the text may then be empty.
  if (size > length - 8) return false;
  record->type = type;
  record->data = std::string(part.substr(8, size));
  record->value_text = std::string(part.substr(8 + size));
  return true;
}

}  // namespace vellum

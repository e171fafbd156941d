/*
 * Reads length-prefixed records in one loop, deciphers each in place and classifies it by the
 * state that earlier records left behind. The third header record fixes the prefix length; markers
 * switch the section, the binary handling and the offset at which the next marker is looked for,
 * so a record cannot be classified out of order. The visitor gets views into a single buffer that
 * the next read overwrites, so it must copy what it wants to keep. A failure ends the walk after
 * the records before it have been visited.
 */
#include "tools/defs/record_scanner.h"

#include <memory>
#include <vector>

#include "cipher/blowfish.h"
#include "definitions/definitions_check.h"
#include "definitions/record_cipher.h"
#include "definitions/section_codes.h"

namespace vellum::defs {

namespace {

constexpr size_t kBlock = kRecordBlock;
constexpr size_t kIdLength = kRecordIdLength;
constexpr std::string_view kDeltaKind = "DELTA";

enum class Fetch { kRecord, kEnd, kCutShort, kFailed };

// Reads until `count` bytes are in `buffer` or the file ends.
bool ReadFully(platform::ReadableFile& file, char* buffer, size_t count, size_t* done) {
  *done = 0;
  // A read may return fewer bytes than asked for, so it is repeated for the rest.
  while (*done < count) {
    size_t got = 0;
    if (file.Read(buffer + *done, count - *done, &got) != platform::kOk) return false;
    // Zero bytes mean the end of the file. That still counts as success; the caller learns of a
    // short read by comparing *done with the count it wanted.
    if (got == 0) break;
    *done += got < count - *done ? got : count - *done;
  }
  return true;
}

// The length comes first, low byte first, in `width` bytes: 0x2C 0x01 with width 2 gives 0x2C +
// 0x100 = 300. Width 1 allows at most 255 bytes, width 2 at most 65535.
Fetch FetchRecord(platform::ReadableFile& file, size_t width, std::string* record) {
  char length_bytes[2] = {};
  size_t got = 0;
  if (!ReadFully(file, length_bytes, width, &got)) return Fetch::kFailed;
  // One leftover byte where a two-byte length should stand ends the file just as no byte does; it
  // is not reported as a cut record.
  if (got < width) return got == 0 || width == 2 ? Fetch::kEnd : Fetch::kCutShort;
  size_t length = static_cast<unsigned char>(length_bytes[0]);
  if (width == 2) length |= size_t{static_cast<unsigned char>(length_bytes[1])} << 8;
  record->assign(length, '\0');
  if (!ReadFully(file, record->data(), length, &got)) return Fetch::kFailed;
  return got < length ? Fetch::kCutShort : Fetch::kRecord;
}

}  // namespace

RecordScanner::RecordScanner(platform::Platform& platform, std::string_view key)
    : platform_(platform), key_(key) {}

RecordScanner::~RecordScanner() = default;

RecordScanner::Status RecordScanner::Scan(
    const std::string& path, const std::function<void(const ScannedRecord&)>& visit) {
  delta_ = false;
  number_ = 0;
  std::unique_ptr<platform::ReadableFile> file;
  if (platform_.OpenForReading(path, &file) != platform::kOk || !file) {
    return Status::kCannotOpen;
  }
  BlowfishCipher cipher;
  cipher.SetKey(key_);
  size_t prefix_length = 0;  // K
  size_t marker_offset = 0;  // P
  bool binary = false;
  int32_t section = kSectionNone;
  std::string record;
  for (;;) {
    const bool header = number_ < 3;
    const Fetch fetched = FetchRecord(*file, header ? 1 : 2, &record);
    // Counted before the outcome is looked at, so that LastNumber() names the record that failed.
    // A normal end takes the count back, as no record began there.
    ++number_;
    if (fetched == Fetch::kFailed) return Status::kReadFailed;
    if (fetched == Fetch::kEnd && !header) {
      --number_;
      return Status::kRead;
    }
    if (fetched != Fetch::kRecord) return header ? Status::kNoHeader : Status::kCutShort;

    ScannedRecord scanned;
    scanned.number = number_;
    scanned.binary = binary;
    scanned.prefix_length = prefix_length;
    const size_t plain = RecordPlainLength(binary, prefix_length);
    // The first test also keeps the unsigned subtraction from wrapping when the record is shorter
    // than its plain part. Such a record changes no state, and the walk goes on with the next one.
    if (record.size() < plain || (record.size() - plain) % kBlock != 0) {
      scanned.kind = ScannedRecord::Kind::kUndecipherable;
      scanned.section = section;
      visit(scanned);
      continue;
    }
    cipher.DecipherBuffer(record.data() + plain, record.data() + plain,
                          record.size() - plain);
    scanned.bytes = record;
    if (header) {
      scanned.kind = ScannedRecord::Kind::kHeader;
      if (number_ == 3) {
        const std::string_view kind = scanned.bytes.substr(0, scanned.bytes.find('\0'));
        delta_ = kind == kDeltaKind;
        // Takes effect from the fourth record on; the header records themselves are reported with
        // a prefix length of 0.
        prefix_length = delta_ ? 1 : 0;
      }
      visit(scanned);
      continue;
    }
    const std::string_view marker = MarkerIn(record, marker_offset, binary);
    if (!marker.empty()) {
      section = SectionCodeOf(marker);
      // The new handling applies to the records after the marker, which itself was deciphered and
      // reported under the old one. A marker that neither opens a binary section nor ends one
      // leaves the handling as it is.
      if (IsBinarySection(section)) {
        binary = true;
        marker_offset = prefix_length + kIdLength;
      } else if (section == kSectionEnd) {
        binary = false;
        marker_offset = 0;
      }
      scanned.kind = ScannedRecord::Kind::kMarker;
      scanned.section = section;
      scanned.marker = marker;
    } else if (CarriesRecords(section)) {
      scanned.kind = ScannedRecord::Kind::kData;
      scanned.section = section;
    } else if (!CheckDigestIn(record).empty()) {
      scanned.kind = ScannedRecord::Kind::kCheck;
      scanned.section = section;
    } else {
      scanned.kind = ScannedRecord::Kind::kOutside;
      scanned.section = section;
    }
    visit(scanned);
  }
}

}  // namespace vellum::defs

#include "definitions/definitions_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <new>

#include "definitions/definitions_check.h"
#include "definitions/record_cipher.h"
#include "platform/little_endian.h"

namespace vellum {

namespace {

constexpr size_t kHeaderWidth = kRecordHeaderWidth;
constexpr size_t kBodyWidth = kRecordBodyWidth;
constexpr size_t kBlock = kRecordBlock;
constexpr size_t kIdLength = kRecordIdLength;
constexpr size_t kDigestLength = 16;
constexpr size_t kAddressLength = 4;
constexpr std::string_view kVersionPrefix = "Ver=";
constexpr std::string_view kDatePrefix = "Date=";
constexpr std::string_view kDeltaKind = "DELTA";

// The fields of a text separated by "|", left to right; each ends at the
// next "|" or at the end of the text. Missing fields are empty; text after
// the last field is ignored.
template <size_t kCount>
std::array<std::string_view, kCount> SplitFields(std::string_view text) {
  // Value-initialised, so fields that the text does not reach stay empty: "a|b" split into three
  // gives "a", "b" and "".
  std::array<std::string_view, kCount> fields{};
  for (size_t i = 0; i < kCount; ++i) {
    const size_t bar = text.find('|');
    fields[i] = text.substr(0, bar);
    if (bar == std::string_view::npos) break;
    text.remove_prefix(bar + 1);
  }
  return fields;
}

// Writes the eight upper-case hexadecimal digits of `word` at `out`.
void WriteHexWord(uint32_t word, char* out) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 28; shift >= 0; shift -= 4) {
    *out++ = kDigits[(word >> shift) & 0xF];
  }
}

// Pads with zeros to a fixed width, so 7 becomes "007" and 192 stays "192".
void AppendThreeDigits(uint8_t value, std::string* text) {
  text->push_back(static_cast<char>('0' + value / 100));
  text->push_back(static_cast<char>('0' + value / 10 % 10));
  text->push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

DefinitionsReader::DefinitionsReader(platform::Platform& platform)
    : platform_(platform) {}

DefinitionsReader::~DefinitionsReader() = default;

bool DefinitionsReader::SetKey(std::string_view key_text) {
  cipher_ = NewRecordCipher(key_text);
  return cipher_ != nullptr;
}

bool DefinitionsReader::Read(const std::string& path, bool header_only) {
  complete_ = false;
  if (!cipher_) return false;
  std::unique_ptr<platform::ReadableFile> file;
  if (platform_.OpenForReading(path, &file) != platform::kOk || !file) {
    return false;
  }
  section_ = kSectionNone;
  binary_ = false;
  closed_ = true;
  checked_ = false;
  marked_ = false;
  checks_ = 0;
  last_is_check_ = false;
  digest_ = Md5Context();
  marker_offset_ = 0;
  chunk_begin_ = 0;
  chunk_end_ = 0;
  bool read = false;
  try {
    chunk_.resize(kChunkSize);
    read = ReadHeader(*file) && (header_only || ReadBody(*file));
  } catch (const std::exception&) {
    read = false;
  }
  // What a handler gathered is stored even when the read failed: the
  // records were handed over.
  try {
    EndSection();
  } catch (const std::exception&) {
    read = false;
  }
  complete_ = complete_ && read;
  checked_ = checked_ && complete_;
  record_.clear();
  record_.shrink_to_fit();
  chunk_.clear();
  chunk_.shrink_to_fit();
  chunk_begin_ = 0;
  chunk_end_ = 0;
  return read;
}

void DefinitionsReader::EndSection() {
  if (handlers_.on_section_end) handlers_.on_section_end();
}

bool DefinitionsReader::Take(platform::ReadableFile& file, uint8_t* out,
                             size_t count, size_t* done) {
  *done = 0;
  for (;;) {
    // Takes what the chunk can give now. With 10 bytes wanted, 4 done and 3 unread, it copies 3
    // and the next round refills the chunk for the other 3.
    const size_t held = std::min(count - *done, chunk_end_ - chunk_begin_);
    if (held != 0) {
      std::memcpy(out + *done, chunk_.data() + chunk_begin_, held);
      chunk_begin_ += held;
      *done += held;
    }
    // Tested before a refill, so a request that the chunk satisfies, or one for zero bytes, does
    // not touch the file.
    if (*done == count) return true;
    // The chunk is used up: read the next one.
    chunk_begin_ = 0;
    chunk_end_ = 0;
    size_t got = 0;
    if (file.Read(chunk_.data(), chunk_.size(), &got) != platform::kOk) {
      return false;
    }
    // Nothing more to read is not an error here: the caller sees the shortage by comparing *done
    // with the count it asked for.
    if (got == 0) return true;
    chunk_end_ = std::min(got, chunk_.size());
  }
}

DefinitionsReader::Fetch DefinitionsReader::FetchRecord(
    platform::ReadableFile& file, size_t width) {
  uint8_t length_bytes[kBodyWidth] = {};
  size_t got = 0;
  if (!Take(file, length_bytes, width, &got)) return Fetch::kFailed;
  if (got == 0) return Fetch::kEnd;
  if (got < width) return Fetch::kCut;
  size_t length = length_bytes[0];
  if (width == kBodyWidth) length |= size_t{length_bytes[1]} << 8;
  // The record and a zero byte after it, so that every text ends inside.
  if (record_.size() < length + 1) record_.resize(length + 1);
  record_length_ = length;
  if (!Take(file, record_.data(), length, &got) || got < length) {
    return Fetch::kFailed;
  }
  record_[length] = 0;
  // The digest of the bytes before a record that may be the check record.
  check_candidate_ = width == kBodyWidth && length == kCheckRecordLength;
  if (check_candidate_) digest_before_ = digest_;
  digest_.Update(length_bytes, width);
  digest_.Update(record_.data(), length);
  return Fetch::kRecord;
}

bool DefinitionsReader::DecipherRecord() {
  const size_t plain = RecordPlainLength(binary_, prefix_length_);
  if (record_length_ < plain) return false;
  const size_t enciphered = record_length_ - plain;
  if (enciphered % kBlock != 0) return false;
  cipher_->DecipherBuffer(record_.data() + plain, record_.data() + plain,
                          enciphered);
  return true;
}

// Stopping at the first zero byte drops the block padding: "DELTA" is stored as 8 bytes and comes
// back as 5. An offset at or past the end gives an empty text, so callers need not test for one.
std::string_view DefinitionsReader::TextAt(size_t offset) const {
  if (offset >= record_length_) return {};
  const auto* begin = record_.data() + offset;
  const auto* end = std::find(begin, record_.data() + record_length_, 0);
  return std::string_view(reinterpret_cast<const char*>(begin),
                          static_cast<size_t>(end - begin));
}

uint32_t DefinitionsReader::WordAt(size_t offset) const {
  return LoadLittle32(record_.data() + offset);
}

std::string_view DefinitionsReader::HeaderValue(size_t prefix_length) const {
  const std::string_view text = TextAt(0);
  if (text.size() < prefix_length) return {};
  return text.substr(prefix_length);
}

bool DefinitionsReader::ReadHeader(platform::ReadableFile& file) {
  // Header records are never in a binary section.
  binary_ = false;
  if (FetchRecord(file, kHeaderWidth) != Fetch::kRecord) return false;
  const bool version_whole = DecipherRecord();
  if (handlers_.on_header) {
    handlers_.on_header(1, version_whole ? HeaderValue(kVersionPrefix.size())
                                         : std::string_view());
  }
  if (FetchRecord(file, kHeaderWidth) != Fetch::kRecord) return false;
  const bool date_whole = DecipherRecord();
  if (handlers_.on_header) {
    handlers_.on_header(0, date_whole ? HeaderValue(kDatePrefix.size())
                                      : std::string_view());
  }
  if (FetchRecord(file, kHeaderWidth) != Fetch::kRecord) return false;
  const bool kind_whole = DecipherRecord();
  const std::string_view kind = kind_whole ? TextAt(0) : std::string_view();
  marked_ = kind_whole &&
            HasCheckMark(std::string_view(reinterpret_cast<const char*>(record_.data()),
                                          record_length_));
  delta_ = kind == kDeltaKind;
  prefix_length_ = delta_ ? kDeltaPrefixLength : 0;
  if (handlers_.on_header) handlers_.on_header(2, kind);
  return true;
}

bool DefinitionsReader::ReadBody(platform::ReadableFile& file) {
  for (;;) {
    switch (FetchRecord(file, kBodyWidth)) {
      case Fetch::kEnd:
        // A file with a check is whole when its last record is the check
        // and matches; a marked file must have one; a file of the older
        // form (no mark, no check) is judged by its framing alone.
        checked_ = checks_ == 1 && last_is_check_;
        complete_ = closed_ && (checks_ == 0 ? !marked_ : checked_);
        return true;
      case Fetch::kCut:
        // The read ends here as at the end of the file, but a record was
        // cut short: the file is not complete.
        return true;
      case Fetch::kFailed:
        return false;
      case Fetch::kRecord:
        HandleRecord();
        break;
    }
  }
}

void DefinitionsReader::HandleRecord() {
  // A record that cannot be deciphered within its own bytes is skipped: it
  // is neither a marker nor a record of the section.
  const bool deciphered = DecipherRecord();
  last_is_check_ = false;
  if (deciphered && check_candidate_ && closed_) {
    // Where records are ignored: the check record when its text is one.
    const std::string_view digest = CheckDigestIn(
        std::string_view(reinterpret_cast<const char*>(record_.data()), record_length_));
    if (!digest.empty()) {
      ++checks_;
      last_is_check_ = digest_before_.FinishHex() == digest;
      return;
    }
  }
  const std::string_view marker =
      deciphered
          ? MarkerIn(std::string_view(reinterpret_cast<const char*>(record_.data()),
                                      record_length_),
                     marker_offset_, binary_)
          : std::string_view();
  if (marker.empty()) {
    // A record after an end marker is ignored and leaves the file closed;
    // any other leaves it open until the next end marker (a record of a
    // section, or one outside any, which no writer writes).
    if (section_ != kSectionEnd) closed_ = false;
    if (deciphered && CarriesRecords(section_)) DecodeRecord();
    return;
  }
  EndSection();
  section_ = SectionCodeOf(marker);
  closed_ = section_ == kSectionEnd;
  if (IsBinarySection(section_)) {
    binary_ = true;
    marker_offset_ = prefix_length_ + kIdLength;
  } else if (section_ == kSectionEnd) {
    binary_ = false;
    marker_offset_ = 0;
  }
}

void DefinitionsReader::DecodeRecord() {
  const size_t k = prefix_length_;
  // Every layout needs the operation byte of a delta record.
  if (record_length_ < k) return;
  const int32_t operation =
      k == 0 ? kOperationFull
             : (record_[0] == '-' ? kOperationRemove : kOperationAdd);
  const auto fits = [&](size_t fixed) { return record_length_ >= k + fixed; };
  const auto id_at = [&](size_t offset) {
    return static_cast<int32_t>(LoadLittle16(record_.data() + offset));
  };

  switch (section_) {
    case kSectionSpywareInfo: {
      if (!handlers_.on_spyware_info || !fits(kIdLength)) return;
      const auto fields = SplitFields<4>(TextAt(k + kIdLength));
      handlers_.on_spyware_info(operation, id_at(k), fields[0], fields[3],
                                TextNumber(fields[1]), fields[2]);
      return;
    }
    case kSectionActiveX:
    case kSectionAddRemove:
    case kSectionClsid:
    case kSectionCookies:
    case kSectionStartup:
      if (!handlers_.on_id_text || !fits(kIdLength)) return;
      handlers_.on_id_text(section_, operation, id_at(k), TextAt(k + kIdLength));
      return;
    case kSectionDoNotUnregister:
    case kSectionMd5: {
      if (!handlers_.on_id_text || !fits(kIdLength + kDigestLength)) return;
      char digest[2 * kDigestLength];
      for (size_t word = 0; word < 4; ++word) {
        WriteHexWord(WordAt(k + kIdLength + 4 * word), digest + 8 * word);
      }
      handlers_.on_id_text(section_, operation, id_at(k),
                           std::string_view(digest, sizeof digest));
      return;
    }
    case kSectionCategories:
    case kSectionThreats:
      if (!handlers_.on_small_id_text || !fits(1)) return;
      handlers_.on_small_id_text(section_, operation, record_[k], TextAt(k + 1));
      return;
    case kSectionClsidKey:
      if (!handlers_.on_root_text || !fits(1)) return;
      handlers_.on_root_text(operation, kRootBase + record_[k], TextAt(k + 1));
      return;
    case kSectionExtensions:
    case kSectionRestrictedZones:
      if (!handlers_.on_text) return;
      handlers_.on_text(section_, operation, TextAt(k));
      return;
    case kSectionRestrictedIps: {
      if (!handlers_.on_text || !fits(kAddressLength)) return;
      std::string address;
      for (size_t i = 0; i < kAddressLength; ++i) {
        if (i != 0) address.push_back('.');
        AppendThreeDigits(record_[k + i], &address);
      }
      handlers_.on_text(section_, operation, address);
      return;
    }
    case kSectionInclusions: {
      if (!handlers_.on_inclusion || !fits(kIdLength)) return;
      const auto fields = SplitFields<3>(TextAt(k + kIdLength));
      handlers_.on_inclusion(operation, id_at(k), fields[0], fields[1], fields[2]);
      return;
    }
    case kSectionRegistry: {
      if (!handlers_.on_registry || !fits(kIdLength + 1)) return;
      const auto fields = SplitFields<2>(TextAt(k + kIdLength + 1));
      handlers_.on_registry(operation, id_at(k), kRootBase + record_[k + kIdLength],
                            fields[0], fields[1]);
      return;
    }
    case kSectionFileMd5:
    case kSectionFileSha1:
    case kSectionFileSha256: {
      // The size-rule byte, the id, the size, the digest bytes.
      const size_t length = FileDigestLength(section_);
      if (!handlers_.on_file_digest || !fits(1 + kIdLength + 4 + length)) return;
      const uint8_t rule = record_[k];
      if (rule > 1) return;
      constexpr char kDigits[] = "0123456789ABCDEF";
      char digest[64];
      for (size_t i = 0; i < length; ++i) {
        digest[2 * i] = kDigits[record_[k + 7 + i] >> 4];
        digest[2 * i + 1] = kDigits[record_[k + 7 + i] & 0xF];
      }
      handlers_.on_file_digest(section_, operation, id_at(k + 1),
                               std::string_view(digest, 2 * length), rule == 0,
                               rule == 0 ? 0 : WordAt(k + 3));
      return;
    }
    default:
      return;
  }
}

}  // namespace vellum

/*
 * Turns records pulled one at a time from source callbacks into a framed, enciphered file. Write
 * and WriteTemporary open a file, then run header, sections and check in that order. Each section
 * method pulls entries until its source returns false, builds the record bytes and passes them
 * through WriteDataRecord to WriteRecord, where all output meets. The open file, the prefix
 * length, the binary flag and the running digest are shared state: Adopt resets them for each
 * file, and WriteRecord reads them, so the flag must be right before each record. A key must be
 * set before anything can be written.
 */
#include "definitions/definitions_writer.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <new>

#include "definitions/definitions_check.h"
#include "definitions/record_cipher.h"
#include "platform/atomic_file.h"
#include "platform/little_endian.h"

namespace vellum {

namespace {

constexpr size_t kHeaderWidth = kRecordHeaderWidth;
constexpr size_t kBodyWidth = kRecordBodyWidth;
constexpr size_t kBlock = kRecordBlock;
constexpr size_t kIdLength = kRecordIdLength;
// Only a placeholder: RecordStart drops the operation when the prefix length is 0, so this byte
// does not reach a full file.
constexpr char kNoOperation = 0;

// Rounds up to whole blocks of 8: 13 becomes 16, 16 stays 16, and 0 stays 0, so an empty part
// gains no block.
size_t Padded(size_t length) { return (length + kBlock - 1) / kBlock * kBlock; }

// The cast keeps the id modulo 65536, so 65537 is stored as 1.
void AppendId(int32_t id, std::string* record) {
  AppendLittle16(static_cast<uint16_t>(id), record);
}

// The result -1 keeps a character that is no digit apart from the digit 0; callers must test for
// it before shifting.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One group of eight digits of a digest text: its leading hexadecimal digits
// as a number (0 when none).
uint32_t DigestWord(std::string_view group) {
  // The first digit is the most significant, so "0000001F" gives 31. Callers pass at most eight
  // digits, which just fill the 32 bits.
  uint32_t word = 0;
  for (char c : group) {
    const int digit = HexDigitValue(c);
    // A stray character ends the number instead of counting as 0: "12G4" gives 0x12.
    if (digit < 0) break;
    word = word << 4 | static_cast<uint32_t>(digit);
  }
  return word;
}

// The four address bytes of a RestrictedIPs text: its "."-separated parts,
// each read by TextNumber, low 8 bits.
void AppendAddress(std::string_view text, std::string* record) {
  // The loop runs four times whatever the text holds, so the record gains exactly four bytes:
  // missing parts are read from empty text and parts after the fourth are ignored.
  for (int part = 0; part < 4; ++part) {
    const size_t dot = text.find('.');
    record->push_back(static_cast<char>(TextNumber(text.substr(0, dot)) & 0xFF));
    // Without a dot the text must become empty: npos + 1 wraps to 0, and the same last part would
    // be read again for the next byte.
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
}

// Undoes the reader's addition of kRootBase: a handle of kRootBase + 2 is stored as 2.
uint8_t RootIndex(uint32_t root_handle) {
  return static_cast<uint8_t>((root_handle - kRootBase) & 0xFF);
}

// Several sections share one slot, so setting next_text, for example, turns on three sections at
// once. The cases must agree with the dispatch in WriteSections: calling a section method whose
// slot is empty would throw std::bad_function_call.
bool HasSlot(const DefinitionsSources& sources, int32_t section) {
  switch (section) {
    case kSectionSpywareInfo:
      return static_cast<bool>(sources.next_spyware_info);
    case kSectionActiveX:
    case kSectionAddRemove:
    case kSectionClsid:
    case kSectionCookies:
    case kSectionDoNotUnregister:
    case kSectionMd5:
    case kSectionStartup:
      return static_cast<bool>(sources.next_id_text);
    case kSectionCategories:
    case kSectionThreats:
      return static_cast<bool>(sources.next_small_id_text);
    case kSectionClsidKey:
      return static_cast<bool>(sources.next_root_text);
    case kSectionExtensions:
    case kSectionRestrictedIps:
    case kSectionRestrictedZones:
      return static_cast<bool>(sources.next_text);
    case kSectionInclusions:
      return static_cast<bool>(sources.next_inclusion);
    case kSectionRegistry:
      return static_cast<bool>(sources.next_registry);
    case kSectionFileMd5:
    case kSectionFileSha1:
    case kSectionFileSha256:
      return static_cast<bool>(sources.next_file_digest);
    default:
      return false;
  }
}

}  // namespace

DefinitionsWriter::DefinitionsWriter(platform::Platform& platform)
    : platform_(platform) {}

DefinitionsWriter::~DefinitionsWriter() = default;

bool DefinitionsWriter::SetKey(std::string_view key_text) {
  // A failed call also drops the key set before, and WriteRecord then refuses every record.
  cipher_ = NewRecordCipher(key_text);
  return cipher_ != nullptr;
}

bool DefinitionsWriter::Open(const std::string& path, bool delta) {
  std::unique_ptr<platform::WritableFile> file;
  const bool opened = platform_.OpenForWriting(path, platform::WriteMode::kTruncate,
                                               &file) == platform::kOk;
  // A failed open still goes through Adopt with null, so that a file held from earlier is let go
  // and later records are not written into it.
  return Adopt(opened ? std::move(file) : nullptr, delta);
}

bool DefinitionsWriter::Adopt(std::unique_ptr<platform::WritableFile> file, bool delta) {
  file_.reset();
  binary_ = false;
  prefix_length_ = delta ? 1 : 0;
  // The digest must start afresh with each file, because the check covers that file's bytes alone.
  digest_ = Md5Context();
  if (!file) return false;
  file_ = std::move(file);
  return true;
}

bool DefinitionsWriter::Close() {
  if (!file_) return false;
  const bool closed = file_->Close() == platform::kOk;
  // The file is let go even when closing failed, so a second Close returns false.
  file_.reset();
  binary_ = false;
  return closed;
}

// Builds length, plain part and enciphered part in one buffer and appends it in a single call. A
// delta MD5 record of 19 bytes has 3 plain and 16 enciphered bytes, and takes 21 bytes in the file
// with its 2-byte length.
bool DefinitionsWriter::WriteRecord(size_t width, const void* bytes,
                                    size_t length) {
  if (!file_ || !cipher_ || (width != kHeaderWidth && width != kBodyWidth)) {
    return false;
  }
  // The minimum keeps length - plain from wrapping below zero when a record is shorter than the
  // plain part.
  const size_t plain = std::min(length, RecordPlainLength(binary_, prefix_length_));
  const size_t enciphered = Padded(length - plain);
  const size_t total = plain + enciphered;
  // The limit applies to the padded size. A header record of 248 bytes fits, while one of 249 pads
  // to 256 and is refused, since one byte can hold at most 255.
  if (total > (width == kHeaderWidth ? kMaxHeaderRecord : kMaxBodyRecord)) {
    return false;
  }
  // The zero fill supplies the padding after the copied bytes.
  std::string out(width + total, '\0');
  // The stored length counts the padding but not the length bytes themselves, low byte first: 300
  // is written as 44, 1.
  out[0] = static_cast<char>(total & 0xFF);
  if (width == kBodyWidth) out[1] = static_cast<char>((total >> 8) & 0xFF);
  const auto* source = static_cast<const char*>(bytes);
  std::copy(source, source + plain, out.begin() + static_cast<ptrdiff_t>(width));
  char* cipher_bytes = out.data() + width + plain;
  std::copy(source + plain, source + length, cipher_bytes);
  // Enciphers in place; the buffer already extends to the padded length, so a partial last block
  // has its full eight bytes.
  cipher_->EncipherBuffer(cipher_bytes, cipher_bytes, length - plain);
  if (file_->Append(out.data(), out.size()) != platform::kOk) return false;
  // The digest takes the bytes as they stand in the file, length bytes included, and only after
  // the append succeeded.
  digest_.Update(out.data(), out.size());
  return true;
}

bool DefinitionsWriter::WriteCheck() {
  if (!file_) return false;
  const bool binary = binary_;
  binary_ = false;
  // CheckText runs before WriteRecord adds this record to the digest, so the text covers just the
  // bytes ahead of it. Binary handling is off so that no part of the check stays plain.
  const bool written = WriteRecord(kBodyWidth, CheckText(digest_));
  binary_ = binary;
  return written;
}

std::string DefinitionsWriter::RecordStart(char operation) const {
  return prefix_length_ == 0 ? std::string() : std::string(1, operation);
}

bool DefinitionsWriter::Write(const std::string& path, bool delta) {
  // Tested before opening, because opening would already empty an existing file.
  if (!cipher_ || !sources_.header || !sources_.next_spyware_info) return false;
  if (!Open(path, delta)) return false;
  const bool written = WriteHeader(delta) && WriteSections(delta) && WriteCheck();
  // Close runs even after a failed write; joining the two calls with && would leave the file open.
  const bool closed = Close();
  return written && closed;
}

bool DefinitionsWriter::WriteTemporary(const std::string& path, bool delta) {
  if (!cipher_ || !sources_.header || !sources_.next_spyware_info) return false;
  std::unique_ptr<platform::WritableFile> file;
  const bool created =
      platform::CreateTemporaryFile(platform_, path, &file) == platform::kOk;
  if (!Adopt(created ? std::move(file) : nullptr, delta)) return false;
  // Sync comes after the check record, so the whole file is covered, and before Close, which gives
  // up the file.
  const bool written =
      WriteHeader(delta) && WriteSections(delta) && WriteCheck() &&
      file_->Sync() == platform::kOk;
  const bool closed = Close();
  return written && closed;
}

bool DefinitionsWriter::WriteHeader(bool delta) {
  // The order is fixed by the reader: version, date, kind. With the 1-byte length and the padding,
  // a version text can have at most 244 characters after "Ver=".
  return WriteRecord(kHeaderWidth, "Ver=" + sources_.header(1)) &&
         WriteRecord(kHeaderWidth, "Date=" + sources_.header(0)) &&
         WriteRecord(kHeaderWidth, MarkedKindRecord(delta));
}

bool DefinitionsWriter::WriteSections(bool delta) {
  // SpywareInfo first, then the other sections in the byte order of their
  // marker texts, which is the order of kSectionMarkers.
  int32_t order[std::size(kSectionMarkers)] = {kSectionSpywareInfo};
  size_t count = 1;
  for (const SectionMarker& marker : kSectionMarkers) {
    if (marker.code != kSectionSpywareInfo && marker.code != kSectionEnd) {
      order[count++] = marker.code;
    }
  }
  // Null in a full file, which keeps the removal set out even when its slots are set.
  const DefinitionsSources* removals = delta ? &removal_sources_ : nullptr;
  for (size_t i = 0; i < count; ++i) {
    const int32_t section = order[i];
    const bool main_slot = HasSlot(sources_, section);
    const bool removal_slot = removals != nullptr && HasSlot(*removals, section);
    if (!main_slot && !removal_slot) continue;
    if (!WriteMarker(section)) return false;
    // Turned on only after the opening marker, which must be enciphered whole: the reader is not
    // yet in the section when it meets it.
    binary_ = IsBinarySection(section);
    const auto write = [&](const DefinitionsSources& sources, char operation) {
      switch (section) {
        case kSectionSpywareInfo:
          return WriteSpywareInfo(sources, operation);
        case kSectionCategories:
        case kSectionThreats:
          return WriteSmallIdTexts(section, sources, operation);
        case kSectionClsidKey:
          return WriteRootTexts(sources, operation);
        case kSectionExtensions:
        case kSectionRestrictedIps:
        case kSectionRestrictedZones:
          return WriteTexts(section, sources, operation);
        case kSectionInclusions:
          return WriteInclusions(sources, operation);
        case kSectionRegistry:
          return WriteRegistry(sources, operation);
        case kSectionFileMd5:
        case kSectionFileSha1:
        case kSectionFileSha256:
          return WriteFileDigests(section, sources, operation);
        default:
          return WriteIdTexts(section, sources, operation);
      }
    };
    // Additions and removals share one pair of markers; the operation byte alone tells them apart.
    if (main_slot && !write(sources_, delta ? '+' : kNoOperation)) return false;
    if (removal_slot && !write(*removals, '-')) return false;
    // The end marker is written while binary handling is still on, because the reader still splits
    // records that way. The flag is cleared before the result is tested, so it is off on failure
    // too.
    const bool ended = WriteEndMarker(section);
    binary_ = false;
    if (!ended) return false;
  }
  return true;
}

bool DefinitionsWriter::WriteDataRecord(std::string_view record) {
  // In a binary section the text to test lies behind the plain bytes: at offset 3 in a delta file,
  // 2 in a full one.
  const size_t marker_offset = binary_ ? prefix_length_ + kIdLength : 0;
  // A record the reader would take for a marker would end or switch the
  // section there: it is left out.
  if (!MarkerIn(record, marker_offset, binary_).empty()) return true;
  return WriteRecord(kBodyWidth, record);
}

bool DefinitionsWriter::WriteMarker(int32_t section) {
  return WriteRecord(kBodyWidth, MarkerText(section));
}

bool DefinitionsWriter::WriteEndMarker(int32_t section) {
  std::string marker;
  // The filler takes the place of prefix and id, so "~~[End]" starts the enciphered part. In a
  // full file the record is 2 plain bytes plus 7 padded to 8, 10 in all.
  if (IsBinarySection(section)) marker.assign(prefix_length_ + kIdLength, 'a');
  marker += MarkerText(kSectionEnd);
  return WriteRecord(kBodyWidth, marker);
}

bool DefinitionsWriter::WriteSpywareInfo(const DefinitionsSources& sources,
                                         char operation) {
  // A fresh entry for each call keeps fields the source leaves unset from carrying over from the
  // record before.
  for (SpywareInfoEntry entry; sources.next_spyware_info(&entry);
       entry = SpywareInfoEntry()) {
    std::string record = RecordStart(operation);
    AppendId(entry.id, &record);
    // The field order differs from the struct's: in a full file id 5, name "X", code 2, info "i"
    // and data "d" become the bytes 5, 0 and then "X|2|i|d".
    record += entry.name;
    record += '|';
    record += std::to_string(entry.code);
    record += '|';
    record += entry.info;
    record += '|';
    record += entry.data;
    if (!WriteDataRecord(record)) return false;
  }
  return true;
}

bool DefinitionsWriter::WriteIdTexts(int32_t section,
                                     const DefinitionsSources& sources,
                                     char operation) {
  for (IdTextEntry entry; sources.next_id_text(section, &entry);
       entry = IdTextEntry()) {
    if (entry.id == 0) continue;
    std::string record = RecordStart(operation);
    AppendId(entry.id, &record);
    if (IsBinarySection(section)) {
      const std::string_view digest = entry.text;
      // Writes 16 bytes whatever the text's length, a missing group counting as 0. The position is
      // tested first because substr throws when it starts past the end. Each word goes out low
      // byte first, so "01234567" is stored as 67 45 23 01.
      for (size_t word = 0; word < 4; ++word) {
        AppendLittle32(DigestWord(word * 8 < digest.size() ? digest.substr(word * 8, 8)
                                                       : std::string_view()),
                   &record);
      }
    } else {
      record += entry.text;
    }
    if (!WriteDataRecord(record)) return false;
  }
  return true;
}

bool DefinitionsWriter::WriteSmallIdTexts(int32_t section,
                                          const DefinitionsSources& sources,
                                          char operation) {
  for (SmallIdTextEntry entry; sources.next_small_id_text(section, &entry);
       entry = SmallIdTextEntry()) {
    std::string record = RecordStart(operation);
    // The id is a single byte here, and 0 is written like any other id.
    record.push_back(static_cast<char>(entry.id));
    record += entry.text;
    if (!WriteDataRecord(record)) return false;
  }
  return true;
}

bool DefinitionsWriter::WriteRootTexts(const DefinitionsSources& sources,
                                       char operation) {
  for (RootTextEntry entry; sources.next_root_text(&entry);
       entry = RootTextEntry()) {
    std::string record = RecordStart(operation);
    record.push_back(static_cast<char>(RootIndex(entry.root_handle)));
    record += entry.text;
    if (!WriteDataRecord(record)) return false;
  }
  return true;
}

bool DefinitionsWriter::WriteTexts(int32_t section,
                                   const DefinitionsSources& sources,
                                   char operation) {
  for (std::string text; sources.next_text(section, &text); text.clear()) {
    std::string record = RecordStart(operation);
    // Addresses are stored as four raw bytes, the other texts as they come.
    if (section == kSectionRestrictedIps) {
      AppendAddress(text, &record);
    } else {
      record += text;
    }
    if (!WriteDataRecord(record)) return false;
  }
  return true;
}

bool DefinitionsWriter::WriteInclusions(const DefinitionsSources& sources,
                                        char operation) {
  for (InclusionEntry entry; sources.next_inclusion(&entry);
       entry = InclusionEntry()) {
    if (entry.id == 0) continue;
    std::string record = RecordStart(operation);
    AppendId(entry.id, &record);
    record += entry.file_name;
    record += '|';
    record += entry.sizes;
    record += '|';
    record += entry.folder;
    if (!WriteDataRecord(record)) return false;
  }
  return true;
}

bool DefinitionsWriter::WriteRegistry(const DefinitionsSources& sources,
                                      char operation) {
  for (RegistryEntry entry; sources.next_registry(&entry);
       entry = RegistryEntry()) {
    if (entry.id == 0) continue;
    std::string record = RecordStart(operation);
    AppendId(entry.id, &record);
    // The root index sits between the id and the key at a fixed place, so it needs no separator;
    // only key and value are parted by "|".
    record.push_back(static_cast<char>(RootIndex(entry.root_handle)));
    record += entry.key;
    record += '|';
    record += entry.value;
    if (!WriteDataRecord(record)) return false;
  }
  return true;
}

bool DefinitionsWriter::WriteFileDigests(int32_t section,
                                         const DefinitionsSources& sources,
                                         char operation) {
  for (FileDigestEntry entry; sources.next_file_digest(section, &entry);
       entry = FileDigestEntry()) {
    if (entry.id == 0) continue;
    std::string record = RecordStart(operation);
    // The size flag comes before the id here. A full-file FileMD5 record is 1 + 2 + 4 + 16 = 23
    // bytes, padded to 24.
    record.push_back(entry.any_size ? 0 : 1);
    AppendId(entry.id, &record);
    AppendLittle32(entry.any_size ? 0 : entry.size, &record);
    const std::string_view digest = entry.digest;
    for (size_t i = 0; i < FileDigestLength(section); ++i) {
      // Both digits of a byte must be present and valid, or the whole byte is 0: "ABC" gives AB
      // and then 00. Unlike in DigestWord, a bad digit does not stop the bytes after it from being
      // read.
      const int high = 2 * i < digest.size() ? HexDigitValue(digest[2 * i]) : -1;
      const int low = 2 * i + 1 < digest.size() ? HexDigitValue(digest[2 * i + 1]) : -1;
      record.push_back(static_cast<char>(
          (high < 0 || low < 0) ? 0 : high << 4 | low));
    }
    if (!WriteDataRecord(record)) return false;
  }
  return true;
}

}  // namespace vellum

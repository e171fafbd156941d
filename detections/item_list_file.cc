// ItemListFile: the serialised record, the writer that builds the whole file
// in memory and replaces it atomically, and the bounded reader.
#include "detections/item_list_file.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cipher/blowfish.h"
#include "cipher/cipher_record_frame.h"
#include "cipher/cipher_records.h"
#include "platform/atomic_file.h"
#include "platform/little_endian.h"
#include "vellum/build_keys.h"

namespace vellum {

namespace {

constexpr uint32_t kAbsentText = 0xFFFFFFFFu;
constexpr size_t kRecordHeader = kCipherRecordHeaderSize;

using Text = std::optional<std::string_view>;

void AppendText(std::string* bytes, Text text) {
  if (!text) {
    AppendLittle32(kAbsentText, bytes);
    return;
  }
  AppendLittle32(static_cast<uint32_t>(text->size()), bytes);
  bytes->append(text->data(), text->size());
}

// Takes fields from the front of a record's plain bytes, never past them.
// Each call returns false, taking nothing, when its field does not fit.
class FieldReader {
 public:
  explicit FieldReader(std::string_view plain) : rest_(plain) {}

  bool Word(uint32_t* word) {
    if (rest_.size() < 4) return false;
    *word = LoadLittle32(rest_.data());
    rest_.remove_prefix(4);
    return true;
  }
  bool Signed(int32_t* value) {
    uint32_t word = 0;
    if (!Word(&word)) return false;
    *value = static_cast<int32_t>(word);
    return true;
  }
  // A length and its bytes (std::nullopt for an absent text). The view
  // points into the record's bytes.
  bool TakeText(Text* text) {
    uint32_t length = 0;
    if (!Word(&length)) return false;
    if (length == kAbsentText) {
      *text = std::nullopt;
      return true;
    }
    if (length > rest_.size()) return false;
    *text = rest_.substr(0, length);
    rest_.remove_prefix(length);
    return true;
  }
  // A count. Numbers are then taken one by one with Word, so a count far
  // beyond the record stops at the record's end.
  bool Count(int32_t* count) { return Signed(count); }

 private:
  std::string_view rest_;
};

// A text field of ItemRecord: its setter of a text, and its setter that
// takes null as "absent".
struct TextField {
  void (ItemRecord::*set)(std::string_view);
  void (ItemRecord::*set_or_absent)(const char*);
};
// In the order of the serialised record.
constexpr TextField kTextFields[] = {
    {&ItemRecord::SetName, &ItemRecord::SetName},
    {&ItemRecord::SetKeyText, &ItemRecord::SetKeyText},
    {&ItemRecord::SetLocation, &ItemRecord::SetLocation},
    {&ItemRecord::SetDataText, &ItemRecord::SetDataText},
};

// Reads until `count` bytes are in `buffer`, the file ends or a read fails;
// returns the number of bytes read.
size_t ReadFully(platform::ReadableFile& file, uint8_t* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    size_t got = 0;
    if (file.Read(buffer + done, count - done, &got) != platform::kOk || got == 0) {
      break;
    }
    done += std::min(got, count - done);
  }
  return done;
}


}  // namespace

ItemListFile::ItemListFile(platform::Platform& platform) : platform_(platform) {}

std::string ItemListFile::SerializeRecord(const ItemRecord& record) {
  std::string bytes;
  AppendLittle32(static_cast<uint32_t>(record.Id()), &bytes);
  AppendLittle32(static_cast<uint32_t>(record.Type()), &bytes);
  AppendLittle32(static_cast<uint32_t>(record.DigestState()), &bytes);
  AppendLittle32(static_cast<uint32_t>(record.ObjectKind()), &bytes);
  AppendLittle32(static_cast<uint32_t>(record.DiscoveryTime()), &bytes);
  AppendText(&bytes, record.Name());
  AppendText(&bytes, record.KeyText());
  AppendText(&bytes, record.Location());
  AppendText(&bytes, record.DataText());
  AppendLittle32(static_cast<uint32_t>(record.Sizes().size()), &bytes);
  for (uint32_t size : record.Sizes()) AppendLittle32(size, &bytes);
  AppendLittle32(static_cast<uint32_t>(record.ThreatIds().size()), &bytes);
  for (int32_t id : record.ThreatIds()) AppendLittle32(static_cast<uint32_t>(id), &bytes);
  return bytes;
}

bool ItemListFile::ParseRecord(std::string_view plain, ItemRecord* record) {
  FieldReader reader(plain);
  record->ClearSizes();
  record->ClearThreatIds();

  int32_t value = 0;
  void (ItemRecord::*const number_setters[])(int32_t) = {
      &ItemRecord::SetId, &ItemRecord::SetType, &ItemRecord::SetDigestState,
      &ItemRecord::SetObjectKind, &ItemRecord::SetDiscoveryTime};
  for (auto setter : number_setters) {
    if (!reader.Signed(&value)) return false;
    (record->*setter)(value);
  }

  for (const TextField& field : kTextFields) {
    Text text;
    if (!reader.TakeText(&text)) return false;
    if (text) {
      (record->*field.set)(*text);
    } else {
      (record->*field.set_or_absent)(nullptr);
    }
  }

  int32_t count = 0;
  uint32_t word = 0;
  if (!reader.Count(&count)) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (!reader.Word(&word)) return false;
    record->AddSize(word);
  }
  if (!reader.Count(&count)) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (!reader.Word(&word)) return false;
    record->AddThreatId(static_cast<int32_t>(word));
  }
  return true;
}

platform::Error ItemListFile::Save(ItemList& list, const std::string& path) {
  BlowfishCipher cipher;
  cipher.SetKey(keys::kListKey);
  // The whole file is built in memory and then replaces the old one, so
  // that a failed or interrupted save never leaves part of a list behind.
  std::string file;
  for (bool more = list.First(); more; more = list.Next()) {
    const std::string plain = SerializeRecord(*list.Current());
    // Only an entry of more than 4 GiB of text could not be framed.
    if (plain.size() > CipherRecords::kMaxRecordLength) {
      return platform::kInvalidParameter;
    }
    AppendCipherRecord(cipher, plain, &file);
  }
  return platform::WriteFileAtomically(platform_, path, file);
}

bool ItemListFile::Load(ItemList& list, const std::string& path) {
  BlowfishCipher cipher;
  cipher.SetKey(keys::kListKey);
  list.Clear();
  std::unique_ptr<platform::ReadableFile> file;
  if (platform_.OpenForReading(path, &file) != platform::kOk || !file) {
    return false;
  }

  std::vector<uint8_t> buffer;  // grows to the largest record read
  std::optional<int32_t> list_type;  // the type of the first record read
  for (;;) {
    uint8_t header[kRecordHeader];
    if (ReadFully(*file, header, kRecordHeader) != kRecordHeader) break;
    const CipherRecordLengths lengths = LoadCipherRecordHeader(header);
    const uint32_t padded = lengths.padded;
    const uint32_t plain = lengths.plain;
    // An empty record ends the list, as do broken lengths and a record
    // above the bound; none of their cipher bytes is read.
    if (plain == 0 || !CipherRecordLengthsAreSound(lengths) || padded > kMaxRecordLength) {
      break;
    }
    if (buffer.size() < padded) buffer.resize(padded);
    if (ReadFully(*file, buffer.data(), padded) != padded) break;  // cut short
    cipher.DecipherBuffer(buffer.data(), buffer.data(), padded);
    ItemRecord record;
    ParseRecord(std::string_view(reinterpret_cast<const char*>(buffer.data()), plain),
                &record);
    // A list orders all its entries by one type's order; a record of
    // another type (only a foreign or forged file holds one) would break
    // that order, and is left out.
    if (!list_type) list_type = record.Type();
    if (record.Type() == *list_type) list.Add(record);
  }
  return true;
}

}  // namespace vellum

#include "cipher/cipher_records.h"

#include <algorithm>

#include "cipher/cipher_record_frame.h"

namespace vellum {

namespace {

constexpr size_t kHeaderSize = kCipherRecordHeaderSize;

// Reads until `count` bytes are in `buffer`, the file ends or a read fails;
// returns the number of bytes read.
size_t ReadFully(platform::ReadableFile& file, uint8_t* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    size_t got = 0;
    if (file.Read(buffer + done, count - done, &got) != platform::kOk ||
        got == 0) {
      break;
    }
    done += std::min(got, count - done);
  }
  return done;
}

// Reads the two lengths of the next record. False when the file ends or
// fails before both are read whole.
bool ReadLengths(platform::ReadableFile& file, uint32_t* padded,
                 uint32_t* plain) {
  uint8_t header[kHeaderSize];
  if (ReadFully(file, header, kHeaderSize) != kHeaderSize) return false;
  const CipherRecordLengths lengths = LoadCipherRecordHeader(header);
  *padded = lengths.padded;
  *plain = lengths.plain;
  return true;
}

}  // namespace

CipherRecords::CipherRecords(platform::Platform& platform,
                             const BlowfishCipher& cipher)
    : platform_(platform), cipher_(cipher) {}

CipherRecords::~CipherRecords() = default;

bool CipherRecords::WriteRecord(const std::string& path, const void* plain,
                                size_t length, bool append) {
  if (length > kMaxRecordLength) return false;
  std::unique_ptr<platform::WritableFile> file;
  const auto mode =
      append ? platform::WriteMode::kAppend : platform::WriteMode::kTruncate;
  if (platform_.OpenForWriting(path, mode, &file) != platform::kOk || !file) {
    return false;
  }

  const auto plain_length = static_cast<uint32_t>(length);
  uint8_t header[kHeaderSize];
  StoreCipherRecordHeader(
      {static_cast<uint32_t>(CipherRecordPadded(plain_length)), plain_length}, header);
  file->Append(header, kHeaderSize);

  // ECB enciphers every block by itself, so the record is enciphered and
  // written a chunk at a time (chunks of whole blocks; the last one is zero
  // padded by EncipherBuffer) and needs no buffer of its own length.
  const auto* in = static_cast<const uint8_t*>(plain);
  uint8_t chunk[kFileChunk];
  for (size_t done = 0; done < length;) {
    const size_t count = std::min(kFileChunk, length - done);
    const size_t padded = cipher_.EncipherBuffer(in + done, chunk, count);
    file->Append(chunk, padded);
    done += count;
  }
  file->Close();
  return true;
}

void CipherRecords::OpenRecords(const std::string& path) {
  records_.reset();
  records_opened_ = true;
  records_ended_ = false;
  if (platform_.OpenForReading(path, &records_) != platform::kOk) {
    records_.reset();
  }
}

bool CipherRecords::ReadRecord(void* buffer, size_t capacity,
                               uint32_t* plain_length) {
  *plain_length = 0;
  if (!records_ || records_ended_) return false;
  auto* bytes = static_cast<uint8_t*>(buffer);
  uint32_t padded = 0;
  uint32_t plain = 0;
  // Each failure below ends the data for good: the end of the file, broken
  // lengths, a record the caller's buffer cannot hold (nothing of it is read),
  // or one cut short by the end of the file. After any of them the stream's
  // position no longer marks the start of a record.
  if (!ReadLengths(*records_, &padded, &plain) ||
      !CipherRecordLengthsAreSound({padded, plain}) || padded > capacity ||
      ReadFully(*records_, bytes, padded) != padded) {
    records_ended_ = true;
    return false;
  }
  cipher_.DecipherBuffer(bytes, bytes, padded);
  *plain_length = plain;
  return true;
}

bool CipherRecords::CloseRecords() {
  if (!records_opened_) return false;
  records_.reset();
  records_opened_ = false;
  records_ended_ = false;
  return true;
}

bool CipherRecords::EncipherFile(const std::string& source,
                                 const std::string& destination) {
  std::unique_ptr<platform::ReadableFile> in;
  if (platform_.OpenForReading(source, &in) != platform::kOk || !in) {
    return false;
  }
  std::unique_ptr<platform::WritableFile> out;
  if (platform_.OpenForWriting(destination, platform::WriteMode::kTruncate,
                               &out) != platform::kOk ||
      !out) {
    return false;
  }

  // One buffer: the record's lengths, then the chunk enciphered in place.
  uint8_t record[kHeaderSize + kFileChunk];
  uint8_t* chunk = record + kHeaderSize;
  for (;;) {
    // A short read (the end of the file, or a failed read taken as its end)
    // makes the last record; an empty one writes nothing more.
    const size_t count = ReadFully(*in, chunk, kFileChunk);
    if (count == 0) break;
    out->Append(record, FrameCipherRecord(cipher_, record, count));
    if (count < kFileChunk) break;
  }
  out->Close();
  return true;
}

bool CipherRecords::DecipherFile(const std::string& source,
                                 const std::string& destination) {
  std::unique_ptr<platform::ReadableFile> in;
  if (platform_.OpenForReading(source, &in) != platform::kOk || !in) {
    return false;
  }
  std::unique_ptr<platform::WritableFile> out;
  if (platform_.OpenForWriting(destination, platform::WriteMode::kTruncate,
                               &out) != platform::kOk ||
      !out) {
    return false;
  }

  uint8_t chunk[kFileChunk];
  uint32_t padded = 0;
  uint32_t plain = 0;
  // The loop ends at the end of the file, at a record with P = 0, and, taken
  // as the end of the data, at broken lengths, at a record larger than any
  // EncipherFile writes (it would not fit the buffer), and at a record cut
  // short, of which nothing is written.
  while (ReadLengths(*in, &padded, &plain) && padded != 0 &&
         CipherRecordLengthsAreSound({padded, plain}) && padded <= kFileChunk &&
         ReadFully(*in, chunk, padded) == padded) {
    cipher_.DecipherBuffer(chunk, chunk, padded);
    out->Append(chunk, plain);
  }
  out->Close();
  return true;
}

void AppendCipherRecord(const BlowfishCipher& cipher, std::string_view plain,
                        std::string* file) {
  const size_t padded = CipherRecordPadded(plain.size());
  const size_t start = file->size();
  file->resize(start + kHeaderSize + padded);
  StoreCipherRecordHeader(
      {static_cast<uint32_t>(padded), static_cast<uint32_t>(plain.size())},
      reinterpret_cast<uint8_t*>(file->data() + start));
  cipher.EncipherBuffer(plain.data(), file->data() + start + kHeaderSize, plain.size());
}

}  // namespace vellum

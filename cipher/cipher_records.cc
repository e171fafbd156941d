#include "cipher/cipher_records.h"

#include <algorithm>

namespace vellum {

namespace {

constexpr size_t kHeaderSize = 8;

void StoreLittle(uint32_t word, uint8_t* bytes) {
  bytes[0] = static_cast<uint8_t>(word);
  bytes[1] = static_cast<uint8_t>(word >> 8);
  bytes[2] = static_cast<uint8_t>(word >> 16);
  bytes[3] = static_cast<uint8_t>(word >> 24);
}

uint32_t LoadLittle(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 |
         uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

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
  *padded = LoadLittle(header);
  *plain = LoadLittle(header + 4);
  return true;
}

// The framing rules a reader relies on: whole blocks, and no more plain bytes
// than cipher bytes. (A plain length that is shorter than the rounding needs
// is harmless: the reader just uses fewer bytes.)
bool LengthsAreSound(uint32_t padded, uint32_t plain) {
  return padded % 8 == 0 && plain <= padded;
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
  StoreLittle((plain_length + 7) & ~uint32_t{7}, header);
  StoreLittle(plain_length, header + 4);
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
      !LengthsAreSound(padded, plain) || padded > capacity ||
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
    const size_t padded = cipher_.EncipherBuffer(chunk, chunk, count);
    StoreLittle(static_cast<uint32_t>(padded), record);
    StoreLittle(static_cast<uint32_t>(count), record + 4);
    out->Append(record, kHeaderSize + padded);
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
         LengthsAreSound(padded, plain) && padded <= kFileChunk &&
         ReadFully(*in, chunk, padded) == padded) {
    cipher_.DecipherBuffer(chunk, chunk, padded);
    out->Append(chunk, plain);
  }
  out->Close();
  return true;
}

void AppendCipherRecord(const BlowfishCipher& cipher, std::string_view plain,
                        std::string* file) {
  const size_t padded = (plain.size() + 7) & ~size_t{7};
  for (uint32_t word : {static_cast<uint32_t>(padded), static_cast<uint32_t>(plain.size())}) {
    const char little[4] = {static_cast<char>(word), static_cast<char>(word >> 8),
                            static_cast<char>(word >> 16), static_cast<char>(word >> 24)};
    file->append(little, 4);
  }
  const size_t start = file->size();
  file->resize(start + padded);
  cipher.EncipherBuffer(plain.data(), file->data() + start, plain.size());
}

}  // namespace vellum

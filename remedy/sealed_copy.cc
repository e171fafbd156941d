#include "remedy/sealed_copy.h"

#include <cstdint>
#include <memory>

#include "cipher/cipher_record_frame.h"
#include "cipher/cipher_records.h"
#include "platform/atomic_file.h"

namespace vellum {

namespace {

using platform::Error;
using platform::kOk;

constexpr size_t kHeaderSize = kCipherRecordHeaderSize;
constexpr size_t kChunk = CipherRecords::kFileChunk;

// Reads until `count` bytes are in `buffer` or the file ends; *got receives
// the number read. A failed read is reported, not taken as the end.
Error ReadFully(platform::ReadableFile& file, uint8_t* buffer, size_t count,
                size_t* got) {
  *got = 0;
  while (*got < count) {
    size_t step = 0;
    if (Error error = file.Read(buffer + *got, count - *got, &step)) return error;
    if (step == 0) break;
    *got += step < count - *got ? step : count - *got;
  }
  return kOk;
}

Error Finish(platform::WritableFile& file) {
  if (Error error = file.Sync()) return error;
  return file.Close();
}

}  // namespace

Error SealFile(platform::Platform& platform, const BlowfishCipher& cipher,
               const std::string& plain_path, const std::string& sealed_path) {
  std::unique_ptr<platform::ReadableFile> in;
  if (Error error = platform.OpenForReading(plain_path, &in)) return error;
  std::unique_ptr<platform::WritableFile> out;
  if (Error error = platform::CreateTemporaryFile(platform, sealed_path, &out)) {
    return error;
  }
  // One buffer: the record's lengths, then the chunk enciphered in place.
  uint8_t record[kHeaderSize + kChunk];
  uint8_t* chunk = record + kHeaderSize;
  for (;;) {
    size_t count = 0;
    if (Error error = ReadFully(*in, chunk, kChunk, &count)) return error;
    if (count == 0) break;
    if (Error error = out->Append(record, FrameCipherRecord(cipher, record, count))) {
      return error;
    }
    if (count < kChunk) break;
  }
  return Finish(*out);
}

Error UnsealFile(platform::Platform& platform, const BlowfishCipher& cipher,
                 platform::ReadableFile& sealed, const std::string& plain_path) {
  std::unique_ptr<platform::WritableFile> out;
  if (Error error = platform::CreateTemporaryFile(platform, plain_path, &out)) {
    return error;
  }
  uint8_t header[kHeaderSize];
  uint8_t chunk[kChunk];
  for (;;) {
    size_t got = 0;
    if (Error error = ReadFully(sealed, header, kHeaderSize, &got)) return error;
    if (got == 0) break;  // the end of the records
    if (got < kHeaderSize) return kDamagedSealedCopy;
    const CipherRecordLengths lengths = LoadCipherRecordHeader(header);
    const uint32_t padded = lengths.padded;
    const uint32_t plain = lengths.plain;
    if (padded == 0) break;  // an empty record ends the data
    if (!CipherRecordLengthsAreSound(lengths) || padded > kChunk) return kDamagedSealedCopy;
    if (Error error = ReadFully(sealed, chunk, padded, &got)) return error;
    if (got < padded) return kDamagedSealedCopy;
    cipher.DecipherBuffer(chunk, chunk, padded);
    if (Error error = out->Append(chunk, plain)) return error;
  }
  return Finish(*out);
}

}  // namespace vellum

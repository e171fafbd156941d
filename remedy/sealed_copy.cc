/*
 * Turns files and cookie-row text into enciphered, length-prefixed records and back, one chunk at
 * a time. SealFile and SealCookieRows feed WriteRecords through a callback that fills a chunk;
 * UnsealFile and UnsealText receive plain bytes from ReadRecords through another. A copy of rows
 * differs from a file copy only by an empty record in front, so TellSealedContent has to run first
 * on a copy that may hold rows: it takes that record off, where ReadRecords would stop with
 * nothing read. An output file counts as complete only once Finish has succeeded.
 */
#include "remedy/sealed_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "cipher/cipher_record_frame.h"
#include "cipher/cipher_records.h"
#include "platform/atomic_file.h"
#include "platform/little_endian.h"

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
  // A single Read may give fewer bytes than asked, so a short step is no sign of the end; only a
  // step of 0 is. WriteRecords and ReadRecords both rely on this: a short count from here means
  // the file is over.
  while (*got < count) {
    size_t step = 0;
    if (Error error = file.Read(buffer + *got, count - *got, &step)) return error;
    if (step == 0) break;
    *got += step < count - *got ? step : count - *got;
  }
  return kOk;
}

Error Finish(platform::WritableFile& file) {
  // Synced before the close, while the handle can still report a failed flush; after a failed
  // sync, Close is not called here.
  if (Error error = file.Sync()) return error;
  return file.Close();
}

// Enciphers what `fill` gives into records appended to `out`: `fill` puts
// up to kChunk bytes into its buffer and says how many (0 at the end).
template <class Fill>
Error WriteRecords(const BlowfishCipher& cipher, platform::WritableFile& out, Fill&& fill) {
  // One buffer: the record's lengths, then the chunk enciphered in place.
  uint8_t record[kHeaderSize + kChunk];
  uint8_t* chunk = record + kHeaderSize;
  for (;;) {
    size_t count = 0;
    if (Error error = fill(chunk, &count)) return error;
    if (count == 0) break;
    // The lengths go in front of the chunk in the same buffer, so each record is a single append.
    // Padding fits too: 4093 plain bytes pad to 4096, which is the chunk's full size.
    if (Error error = out.Append(record, FrameCipherRecord(cipher, record, count))) {
      return error;
    }
    // A short chunk is the last, so `fill` must give less than kChunk only at the end of its data.
    // 5000 bytes make records of 4096 and 904 and no third fill; 8192 bytes make two full records,
    // and a third fill that gives 0 ends the loop.
    if (count < kChunk) break;
  }
  return kOk;
}

// Deciphers the records of `sealed` up to its end or an empty record,
// giving each record's plain bytes to `take`.
template <class Take>
Error ReadRecords(const BlowfishCipher& cipher, platform::ReadableFile& sealed, Take&& take) {
  uint8_t header[kHeaderSize];
  uint8_t chunk[kChunk];
  for (;;) {
    size_t got = 0;
    if (Error error = ReadFully(sealed, header, kHeaderSize, &got)) return error;
    if (got == 0) break;  // the end of the records
    // The end of the file is accepted only between records; a header begun but not finished is
    // damage.
    if (got < kHeaderSize) return kDamagedSealedCopy;
    const CipherRecordLengths lengths = LoadCipherRecordHeader(header);
    const uint32_t padded = lengths.padded;
    const uint32_t plain = lengths.plain;
    // Tested before the soundness check, so the plain length of an empty record is free to carry a
    // mark such as kCookieRowsHeaderWord.
    if (padded == 0) break;  // an empty record ends the data
    // The bound on `padded` must come before the read below, as `chunk` holds just kChunk bytes.
    if (!CipherRecordLengthsAreSound(lengths) || padded > kChunk) return kDamagedSealedCopy;
    if (Error error = ReadFully(sealed, chunk, padded, &got)) return error;
    if (got < padded) return kDamagedSealedCopy;
    cipher.DecipherBuffer(chunk, chunk, padded);
    // Only `plain` bytes are passed on, which drops the padding: a record of 5 plain bytes is
    // deciphered as 8 and gives 5.
    if (Error error = take(chunk, plain)) return error;
  }
  return kOk;
}

// The file `inner` read from its first byte, with `head` (its first bytes,
// read already) given again first.
class ReadAgain : public platform::ReadableFile {
 public:
  ReadAgain(std::string head, std::unique_ptr<platform::ReadableFile> inner)
      : head_(std::move(head)), inner_(std::move(inner)) {}
  Error Read(void* buffer, size_t count, size_t* got) override {
    // A read never spans the head and the inner file: it gives what is left of the head, perhaps
    // less than asked, and the next one goes on in `inner_`. Callers therefore need a loop such as
    // ReadFully.
    if (at_ < head_.size()) {
      *got = std::min(count, head_.size() - at_);
      std::memcpy(buffer, head_.data() + at_, *got);
      at_ += *got;
      return kOk;
    }
    return inner_->Read(buffer, count, got);
  }

 private:
  std::string head_;
  size_t at_ = 0;
  std::unique_ptr<platform::ReadableFile> inner_;
};

}  // namespace

Error SealFile(platform::Platform& platform, const BlowfishCipher& cipher,
               const std::string& plain_path, const std::string& sealed_path) {
  std::unique_ptr<platform::ReadableFile> in;
  // The source is opened before the output is created, so a source that fails to open leaves
  // whatever holds `sealed_path` untouched.
  if (Error error = platform.OpenForReading(plain_path, &in)) return error;
  std::unique_ptr<platform::WritableFile> out;
  if (Error error = platform::CreateTemporaryFile(platform, sealed_path, &out)) {
    return error;
  }
  const Error written = WriteRecords(cipher, *out, [&](uint8_t* chunk, size_t* count) {
    return ReadFully(*in, chunk, kChunk, count);
  });
  if (written != kOk) return written;
  return Finish(*out);
}

Error SealCookieRows(platform::Platform& platform, const BlowfishCipher& cipher,
                     std::string_view text, const std::string& sealed_path) {
  std::unique_ptr<platform::WritableFile> out;
  if (Error error = platform::CreateTemporaryFile(platform, sealed_path, &out)) {
    return error;
  }
  uint8_t header[kHeaderSize];
  // A padded length of 0 with the mark as plain length. WriteRecords never writes a padded length
  // of 0, since it stops at a count of 0, so a file copy cannot begin this way.
  StoreLittle32(0, header);
  StoreLittle32(kCookieRowsHeaderWord, header + 4);
  if (Error error = out->Append(header, kHeaderSize)) return error;
  const Error written = WriteRecords(cipher, *out, [&](uint8_t* chunk, size_t* count) {
    *count = std::min(kChunk, text.size());
    std::memcpy(chunk, text.data(), *count);
    text.remove_prefix(*count);
    return kOk;
  });
  if (written != kOk) return written;
  return Finish(*out);
}

Error TellSealedContent(std::unique_ptr<platform::ReadableFile>* file, SealedContent* content) {
  // Ownership leaves `*file` here and returns on success only; after a failed read `*file` is
  // null.
  std::unique_ptr<platform::ReadableFile> opened = std::move(*file);
  uint8_t header[kHeaderSize];
  size_t got = 0;
  if (Error error = ReadFully(*opened, header, kHeaderSize, &got)) return error;
  // A copy shorter than a header, even an empty one, counts as kFile; its few bytes are given
  // again, and ReadRecords then judges them.
  if (got == kHeaderSize && LoadLittle32(header) == 0 &&
      LoadLittle32(header + 4) == kCookieRowsHeaderWord) {
    *content = SealedContent::kCookieRows;
    *file = std::move(opened);
    return kOk;
  }
  *content = SealedContent::kFile;
  *file = std::make_unique<ReadAgain>(std::string(reinterpret_cast<const char*>(header), got),
                                      std::move(opened));
  return kOk;
}

Error UnsealFile(platform::Platform& platform, const BlowfishCipher& cipher,
                 platform::ReadableFile& sealed, const std::string& plain_path) {
  std::unique_ptr<platform::WritableFile> out;
  if (Error error = platform::CreateTemporaryFile(platform, plain_path, &out)) {
    return error;
  }
  const Error read = ReadRecords(cipher, sealed, [&](const uint8_t* bytes, size_t count) {
    return out->Append(bytes, count);
  });
  if (read != kOk) return read;
  return Finish(*out);
}

Error UnsealText(const BlowfishCipher& cipher, platform::ReadableFile& sealed, size_t limit,
                 std::string* text) {
  text->clear();
  return ReadRecords(cipher, sealed, [&](const uint8_t* bytes, size_t count) -> Error {
    // Subtracting keeps the test from overflowing, as the text never grows past `limit`: with a
    // limit of 10 and 6 bytes held, a record of 5 is refused because 5 > 4. Records appended
    // earlier stay in `*text`.
    if (count > limit - text->size()) return kDamagedSealedCopy;
    text->append(reinterpret_cast<const char*>(bytes), count);
    return kOk;
  });
}

}  // namespace vellum

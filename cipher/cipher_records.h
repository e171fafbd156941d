// CipherRecords: the enciphered files of the engine, as runs of cipher records
// written and read with a keyed BlowfishCipher through the platform.
//
// A cipher record is, with both lengths unsigned 32-bit little-endian:
//
//   offset 0  padded length P, a multiple of 8
//   offset 4  plain length L, L <= P, and P is L rounded up to a multiple of 8
//   offset 8  P cipher bytes: the L plain bytes and P - L zero bytes,
//             enciphered block by block (ECB)
//
// and a file is a sequence of records up to its end. A file written by
// EncipherFile holds records of 4096 plain bytes and, when the source size is
// not a multiple of 4096, one shorter last record.
//
// Damaged or hostile input is never read outside a buffer and never makes
// memory grow: a record whose P is not a multiple of 8 or is below its L,
// that does not fit the buffer it is read into, or that the file cuts short,
// is taken as the end of the data. (An L shorter than P needs is harmless:
// the reader just uses fewer bytes.)
//
// One instance is used by one thread at a time. It refers to the cipher and
// the platform, which must outlive it.
#ifndef VELLUM_CIPHER_CIPHER_RECORDS_H_
#define VELLUM_CIPHER_CIPHER_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cipher/blowfish.h"
#include "platform/platform.h"

namespace vellum {

class CipherRecords {
 public:
  // The plain bytes of each record EncipherFile writes, and the largest
  // padded length DecipherFile accepts.
  static constexpr size_t kFileChunk = 4096;
  // The largest plain length a record can frame.
  static constexpr size_t kMaxRecordLength = 0xFFFFFFF8u;

  CipherRecords(platform::Platform& platform, const BlowfishCipher& cipher);
  ~CipherRecords();
  CipherRecords(const CipherRecords&) = delete;
  CipherRecords& operator=(const CipherRecords&) = delete;

  // Writes `length` bytes of `plain` as one record to `path`, appending when
  // `append` is true and replacing the file's content otherwise. Returns false
  // when the file cannot be opened (or `length` is above kMaxRecordLength,
  // when nothing is opened); true otherwise, even when a write fails.
  bool WriteRecord(const std::string& path, const void* plain, size_t length,
                   bool append);

  // Opens `path` as the record stream that ReadRecord reads, replacing any
  // stream open before. A file that cannot be opened is not reported here:
  // it reads as a stream without records.
  void OpenRecords(const std::string& path);

  // Reads the next record of the stream into `buffer`, which holds `capacity`
  // bytes, and returns true with *plain_length = L; the first L bytes of
  // `buffer` are the plain bytes, and the rest up to P is the deciphered
  // padding. Returns false with *plain_length = 0 at the end of the data: no
  // stream, the end of the file, a read error, a record cut short, a damaged
  // record (see above), or a record with P above `capacity` (none of its
  // bytes is read into the buffer). Once the data has ended, every
  // further call returns false until OpenRecords opens a stream again.
  bool ReadRecord(void* buffer, size_t capacity, uint32_t* plain_length);

  // Closes the record stream. Returns false when no stream was opened (by
  // OpenRecords since the last CloseRecords), true otherwise.
  bool CloseRecords();

  // Enciphers the file `source` into `destination` (created or emptied),
  // record by record. Returns false when either cannot be opened (the
  // destination is not touched when the source cannot be), true otherwise;
  // write errors do not change the result.
  bool EncipherFile(const std::string& source, const std::string& destination);

  // Deciphers a file written by EncipherFile into `destination` (created or
  // emptied), up to the end of the source, a record with P = 0, or the first
  // record that is damaged (see above) or has P above kFileChunk. Returns
  // false when either file cannot be opened, true otherwise; write errors do
  // not stop it or change the result.
  bool DecipherFile(const std::string& source, const std::string& destination);

 private:
  platform::Platform& platform_;
  const BlowfishCipher& cipher_;
  std::unique_ptr<platform::ReadableFile> records_;
  bool records_opened_ = false;
  bool records_ended_ = false;
};

// Appends one cipher record of `plain` (padded length, plain length, the
// enciphered bytes zero padded) to `file`, for files built whole in memory
// and then written at once.
void AppendCipherRecord(const BlowfishCipher& cipher, std::string_view plain,
                        std::string* file);

}  // namespace vellum

#endif  // VELLUM_CIPHER_CIPHER_RECORDS_H_

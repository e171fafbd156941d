// The frame of one cipher record (cipher/cipher_records.h lays the records
// out): an 8-byte header of the padded length P and the plain length L,
// both unsigned 32-bit little-endian, before the P cipher bytes. Every
// writer and reader of cipher records frames them through these; none of
// them checks bounds or fails: the caller passes buffers of the sizes
// named.
#ifndef VELLUM_CIPHER_CIPHER_RECORD_FRAME_H_
#define VELLUM_CIPHER_CIPHER_RECORD_FRAME_H_

#include <cstddef>
#include <cstdint>

#include "cipher/blowfish.h"

namespace vellum {

// The bytes of a record's header: P, then L.
inline constexpr size_t kCipherRecordHeaderSize = 8;

struct CipherRecordLengths {
  uint32_t padded = 0;  // P
  uint32_t plain = 0;   // L
};

// The padded length of `plain` plain bytes: rounded up to whole blocks.
constexpr size_t CipherRecordPadded(size_t plain) { return (plain + 7) & ~size_t{7}; }

// Writes the header of `lengths` to the kCipherRecordHeaderSize bytes at
// `header`.
void StoreCipherRecordHeader(CipherRecordLengths lengths, uint8_t* header);

// The lengths the kCipherRecordHeaderSize bytes at `header` hold, as they
// are: CipherRecordLengthsAreSound says whether a reader may take them.
CipherRecordLengths LoadCipherRecordHeader(const uint8_t* header);

// The framing rules a reader relies on: P whole blocks, and no more plain
// bytes than cipher bytes. (An L shorter than P needs is harmless: the
// reader just uses fewer bytes.)
bool CipherRecordLengthsAreSound(CipherRecordLengths lengths);

// Makes one record in place: enciphers the `count` plain bytes at
// `record + kCipherRecordHeaderSize`, zero padded to whole blocks (the
// buffer holds the header and CipherRecordPadded(count) bytes after it),
// and writes the header before them. Returns the record's size, header and
// cipher bytes.
size_t FrameCipherRecord(const BlowfishCipher& cipher, uint8_t* record, size_t count);

}  // namespace vellum

#endif  // VELLUM_CIPHER_CIPHER_RECORD_FRAME_H_

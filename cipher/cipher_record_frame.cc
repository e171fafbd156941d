#include "cipher/cipher_record_frame.h"

#include "platform/little_endian.h"

namespace vellum {

void StoreCipherRecordHeader(CipherRecordLengths lengths, uint8_t* header) {
  StoreLittle32(lengths.padded, header);
  StoreLittle32(lengths.plain, header + 4);
}

CipherRecordLengths LoadCipherRecordHeader(const uint8_t* header) {
  return {LoadLittle32(header), LoadLittle32(header + 4)};
}

bool CipherRecordLengthsAreSound(CipherRecordLengths lengths) {
  return lengths.padded % 8 == 0 && lengths.plain <= lengths.padded;
}

size_t FrameCipherRecord(const BlowfishCipher& cipher, uint8_t* record, size_t count) {
  uint8_t* chunk = record + kCipherRecordHeaderSize;
  const size_t padded = cipher.EncipherBuffer(chunk, chunk, count);
  StoreCipherRecordHeader({static_cast<uint32_t>(padded), static_cast<uint32_t>(count)}, record);
  return kCipherRecordHeaderSize + padded;
}

}  // namespace vellum

// How the definitions file frames and enciphers its records
// (docs/definitions_format.md), for everything that writes, reads or
// measures them: the widths of a record's length, the block and id sizes,
// the plain prefix of a binary section's record, and the keyed cipher.
#ifndef VELLUM_DEFINITIONS_RECORD_CIPHER_H_
#define VELLUM_DEFINITIONS_RECORD_CIPHER_H_

#include <cstddef>
#include <memory>
#include <string_view>

#include "cipher/blowfish.h"

namespace vellum {

// The bytes of a record's length: 1 for the three header records, 2 for
// every other record.
inline constexpr size_t kRecordHeaderWidth = 1;
inline constexpr size_t kRecordBodyWidth = 2;
// The cipher's block: enciphered bytes are zero padded to a multiple of it.
inline constexpr size_t kRecordBlock = 8;
// The bytes of a record's id.
inline constexpr size_t kRecordIdLength = 2;

// The bytes at the front of a record that stay plain: none, or in a binary
// section the operation prefix (`prefix_length`, 0 or 1) and the id.
constexpr size_t RecordPlainLength(bool binary, size_t prefix_length) {
  return binary ? prefix_length + kRecordIdLength : 0;
}

// A cipher keyed with the characters of `key_text`, or null when memory
// for it cannot be had.
std::unique_ptr<BlowfishCipher> NewRecordCipher(std::string_view key_text);

}  // namespace vellum

#endif  // VELLUM_DEFINITIONS_RECORD_CIPHER_H_

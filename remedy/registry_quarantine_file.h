// The registry quarantine file: one record at the end of a file, followed by
// a 12-byte trailer (marker, root key handle value, length of the record
// part before the trailer; 32-bit little-endian numbers).
//
//   whole key      (marker 0x07340734): saved key | key path        | trailer
//   start-up value (marker 0x77187718): value text                  | trailer
//   value          (marker 0x77147714): type | size d | data | text | trailer
//                                       (the trailer's length: n + d + 8)
//
// The key's saved form is whatever Platform::SaveKeyToFile writes (the
// system's hive form on Windows, the registry text form elsewhere).
//
// The digest: the engine writes, right before the record part (the value
// record, or the key path), a digest block of 20 bytes: the MD5 digest (16
// bytes) of the record's bytes and then the marker 0x35443544 (bytes 44 35
// 44 35). For a value record the digest covers the record part and its
// trailer; for a whole key, the saved key, the key path and the trailer. A
// file without the block (written before the engine wrote one) still reads
// as it always did; a file with one is refused when the digest differs. The
// digest tells a damaged or edited file; anyone who edits the file can
// write a matching one, so it is no signature.
#ifndef VELLUM_REMEDY_REGISTRY_QUARANTINE_FILE_H_
#define VELLUM_REMEDY_REGISTRY_QUARANTINE_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vellum {

inline constexpr uint32_t kWholeKeyMarker = 0x07340734;
inline constexpr uint32_t kStartupValueMarker = 0x77187718;
inline constexpr uint32_t kValueMarker = 0x77147714;
inline constexpr size_t kRegistryTrailerSize = 12;
inline constexpr uint32_t kRecordDigestMarker = 0x35443544;
inline constexpr size_t kRecordDigestSize = 20;
// The restore reads a value record into a buffer of this many bytes; a
// longer value record is refused.
inline constexpr size_t kValueRecordBuffer = 2048;
// The quarantine reads value names and data into buffers of these sizes; a
// value that does not fit is passed over.
inline constexpr size_t kValueNameBuffer = 1024;
inline constexpr size_t kValueDataBuffer = 2048;

// The trailer bytes.
std::string RegistryTrailer(uint32_t marker, uint32_t root, uint32_t length);
// The key path and trailer that follow a saved key.
std::string WholeKeyTail(std::string_view key_path, uint32_t root);
// A start-up value's digest block, record and trailer.
std::string StartupValueRecord(std::string_view value_text, uint32_t root);
// A value's digest block, record (type, size, data, text) and trailer.
std::string ValueRecord(uint32_t type, std::string_view data,
                        std::string_view value_text, uint32_t root);
// The digest block of a whole key: the saved key as it is in the file
// (`saved_key`), then the key path and trailer that WholeKeyTail gives.
std::string WholeKeyDigest(std::string_view saved_key, std::string_view tail);

// What the end of a quarantine file holds.
struct RegistryQuarantineRecord {
  uint32_t marker = 0;
  uint32_t root = 0;
  // Whole key: the bytes of the saved key are the first `saved_key_size`
  // bytes of the file, the key path follows them.
  uint64_t saved_key_size = 0;
  std::string key_path;
  // Values: the value text; for the value marker also type and data.
  std::string value_text;
  uint32_t type = 0;
  std::string data;
  // Whether a digest block stands before the record part, and whether it
  // holds the digest of the record.
  enum class Digest { kNone, kMatches, kDiffers };
  Digest digest = Digest::kNone;
};

// Reads the record of a quarantine file from its last bytes: `tail` is the
// end of the file (all of it, or at least the trailer and record part) and
// `file_size` the whole size. Returns true with the record, false for a file
// shorter than a trailer, an unknown marker, a length that reaches before
// the start of the file or beyond `tail`, a whole-key record with an empty
// key path, a value record longer than kValueRecordBuffer, or a value record
// whose data size does not fit it. Reads nothing outside `tail`. The digest
// block, when one stands before the record part, is compared (for a whole
// key `tail` must then be the whole file, else false): `digest` says how.
bool ParseRegistryQuarantine(std::string_view tail, uint64_t file_size,
                             RegistryQuarantineRecord* record);

}  // namespace vellum

#endif  // VELLUM_REMEDY_REGISTRY_QUARANTINE_FILE_H_

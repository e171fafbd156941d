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
// A start-up value's record and trailer.
std::string StartupValueRecord(std::string_view value_text, uint32_t root);
// A value's record (type, size, data, text) and trailer.
std::string ValueRecord(uint32_t type, std::string_view data,
                        std::string_view value_text, uint32_t root);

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
};

// Reads the record of a quarantine file from its last bytes: `tail` is the
// end of the file (all of it, or at least the trailer and record part) and
// `file_size` the whole size. Returns true with the record, false for a file
// shorter than a trailer, an unknown marker, a length that reaches before
// the start of the file or beyond `tail`, a whole-key record with an empty
// key path, a value record longer than kValueRecordBuffer, or a value record
// whose data size does not fit it. Reads nothing outside `tail`.
bool ParseRegistryQuarantine(std::string_view tail, uint64_t file_size,
                             RegistryQuarantineRecord* record);

}  // namespace vellum

#endif  // VELLUM_REMEDY_REGISTRY_QUARANTINE_FILE_H_

// The record lines of the file-digest sections of a definitions source
// ([FileMD5], [FileSHA1], [FileSHA256]): "id|digest|size", the size a
// decimal byte count or "*" for any size, turned into the bytes of a record
// (a size-rule byte, the id, the size, the digest's bytes; see
// docs/definitions_format.md) and back. record_lines.h dispatches to these
// for the three sections; the feed importer uses the digest helpers.
#ifndef VELLUM_TOOLS_DEFS_FILE_DIGEST_LINES_H_
#define VELLUM_TOOLS_DEFS_FILE_DIGEST_LINES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/defs/record_lines.h"

namespace vellum::defs {

// The file-digest section of a digest of `digits` hexadecimal digits (32
// FileMD5, 40 FileSHA1, 64 FileSHA256); kSectionNone for another length.
int32_t FileDigestSectionOf(size_t digits);

// True when `text` is not empty and holds hexadecimal digits only.
bool IsHexDigits(std::string_view text);

// The name of a section's digest kind: "MD5", "SHA-1", "SHA-256".
std::string_view DigestKindName(int32_t section);

// The bytes of a record line of a file-digest section (after its operation).
// False, with *error set ("FileSHA256 record needs ...: ..."), when it does
// not fit: three fields, an id from 1 to 65535, exactly as many hexadecimal
// digits as the section's digest has, a size from 0 to 4294967295 or "*".
bool ParseFileDigestLine(int32_t section, std::string_view body, std::string* bytes,
                         std::string* error);

// The fixed length of a file-digest record after its operation byte.
size_t FileDigestRecordLength(int32_t section);

// The line of a file-digest record; `record` is the whole record as
// deciphered, padding included, its operation byte first when
// `prefix_length` is 1.
RecordLine FormatFileDigestLine(int32_t section, std::string_view record,
                                size_t prefix_length);

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_FILE_DIGEST_LINES_H_

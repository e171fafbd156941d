// The check of a whole definitions file: what the writer adds so that a
// reader can tell a file that is whole from one that was cut short or
// changed, in a form that readers which do not know it pass over.
//
//   the mark:  the kind record (header record 3) holds, after its text and
//              that text's terminating zero, the bytes "M5" ("VOD\0M5",
//              "DELTA\0M5"). The kind text still ends at its zero, so every
//              reader still reads "VOD" or "DELTA". The mark says that the
//              file ends with a check record.
//   the check: the last record of the file, a body record whose plain text
//              is "Check=" and the 32-digit MD5 digest text of every byte
//              of the file before that record (the header, every record
//              with its length, as they are stored). It stands where the
//              format ignores records: after the header of a file without
//              sections, or after an end marker.
//
// MD5 here guards against accidental damage (a transfer cut short, a bit
// changed on a disk); anyone who can write the file can write a matching
// check too: it is no signature.
#ifndef VELLUM_DEFINITIONS_DEFINITIONS_CHECK_H_
#define VELLUM_DEFINITIONS_DEFINITIONS_CHECK_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "cipher/md5.h"

namespace vellum {

// The bytes that follow the kind text's zero in a marked kind record.
inline constexpr std::string_view kCheckMark = "M5";
// The check record's plain text starts with this.
inline constexpr std::string_view kCheckPrefix = "Check=";
// The check record's plain length, and its stored length once padded.
inline constexpr size_t kCheckTextLength = kCheckPrefix.size() + kDigestTextLength;
inline constexpr size_t kCheckRecordLength = (kCheckTextLength + 7) / 8 * 8;

// The kind record a writer writes: "VOD" or "DELTA", its zero and the mark.
std::string MarkedKindRecord(bool delta);

// True when the deciphered kind record `record` (its stored bytes) carries
// the mark after the zero that ends its kind text.
bool HasCheckMark(std::string_view record);

// The check record's plain text for the digest `context` has of the bytes
// before it (the context itself is left as it is).
std::string CheckText(const Md5Context& context);

// The digest text a check record's deciphered bytes hold: its 32 digits
// when `record` is exactly kCheckRecordLength bytes of "Check=", 32
// upper-case hexadecimal digits and zero padding; else empty.
std::string_view CheckDigestIn(std::string_view record);

}  // namespace vellum

#endif  // VELLUM_DEFINITIONS_DEFINITIONS_CHECK_H_

// The vocabulary of the definitions file: the 19 section codes with their
// marker texts, the end marker and the "no section" code, the operations a
// delta record carries, and the one rule by which numbers are read out of
// record texts. The reader, the writer, the handlers and the sources all
// speak it; docs/definitions_format.md lays the file out byte by byte.
#ifndef VELLUM_DEFINITIONS_SECTION_CODES_H_
#define VELLUM_DEFINITIONS_SECTION_CODES_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vellum {

// --- sections ----------------------------------------------------------------
inline constexpr int32_t kSectionSpywareInfo = 0;
inline constexpr int32_t kSectionActiveX = 1;
inline constexpr int32_t kSectionAddRemove = 2;
inline constexpr int32_t kSectionCategories = 3;
inline constexpr int32_t kSectionClsid = 4;
inline constexpr int32_t kSectionClsidKey = 5;
inline constexpr int32_t kSectionCookies = 6;
inline constexpr int32_t kSectionDoNotUnregister = 7;
inline constexpr int32_t kSectionExtensions = 8;
inline constexpr int32_t kSectionInclusions = 9;
inline constexpr int32_t kSectionMd5 = 10;
inline constexpr int32_t kSectionRegistry = 11;
inline constexpr int32_t kSectionRestrictedIps = 12;
inline constexpr int32_t kSectionRestrictedZones = 13;
inline constexpr int32_t kSectionStartup = 14;
inline constexpr int32_t kSectionThreats = 15;
// The highest code of a section that the engine's tables take.
inline constexpr int32_t kLastRecordSection = kSectionThreats;
// Digests of files of any name and extension, each with a size rule:
// records of a size-rule byte, an id, a size and the digest's bytes. The
// engine's tables do not take them; the reader hands them to their
// own handler slot.
inline constexpr int32_t kSectionFileMd5 = 16;
inline constexpr int32_t kSectionFileSha1 = 17;
inline constexpr int32_t kSectionFileSha256 = 18;
// The highest code of any section that carries records.
inline constexpr int32_t kLastSection = kSectionFileSha256;
// "~~[End]": ends the current section.
inline constexpr int32_t kSectionEnd = 100;
// Before the first marker, and after a marker whose text is not one of the
// 20 below: the records are ignored.
inline constexpr int32_t kSectionNone = 101;

struct SectionMarker {
  std::string_view text;
  int32_t code;
};

// The 20 marker texts, in the byte order of their texts.
inline constexpr SectionMarker kSectionMarkers[] = {
    {"~~[ActiveX]", kSectionActiveX},
    {"~~[AddRemove]", kSectionAddRemove},
    {"~~[CLSIDKey]", kSectionClsidKey},
    {"~~[CLSID]", kSectionClsid},
    {"~~[Categories]", kSectionCategories},
    {"~~[Cookies]", kSectionCookies},
    {"~~[DoNotUnregister]", kSectionDoNotUnregister},
    {"~~[End]", kSectionEnd},
    {"~~[Extensions]", kSectionExtensions},
    {"~~[FileMD5]", kSectionFileMd5},
    {"~~[FileSHA1]", kSectionFileSha1},
    {"~~[FileSHA256]", kSectionFileSha256},
    {"~~[Inclusions]", kSectionInclusions},
    {"~~[MD5]", kSectionMd5},
    {"~~[Registry]", kSectionRegistry},
    {"~~[RestrictedIPs]", kSectionRestrictedIps},
    {"~~[RestrictedZones]", kSectionRestrictedZones},
    {"~~[SpywareInfo]", kSectionSpywareInfo},
    {"~~[Startup]", kSectionStartup},
    {"~~[Threats]", kSectionThreats},
};

// Every marker text starts with these three characters.
inline constexpr std::string_view kMarkerStart = "~~[";

// The code of a whole marker text; kSectionNone for any other text.
constexpr int32_t SectionCodeOf(std::string_view text) {
  for (const SectionMarker& marker : kSectionMarkers) {
    if (marker.text == text) return marker.code;
  }
  return kSectionNone;
}

// The marker text of a code; empty for kSectionNone and unknown codes.
constexpr std::string_view MarkerText(int32_t code) {
  for (const SectionMarker& marker : kSectionMarkers) {
    if (marker.code == code) return marker.text;
  }
  return {};
}

// DoNotUnregister and MD5: records with a plain prefix and a binary digest.
constexpr bool IsBinarySection(int32_t code) {
  return code == kSectionDoNotUnregister || code == kSectionMd5;
}

// FileMD5, FileSHA1 and FileSHA256.
constexpr bool IsFileDigestSection(int32_t code) {
  return code >= kSectionFileMd5 && code <= kSectionFileSha256;
}

// The number of digest bytes of a file-digest section's records (16, 20,
// 32); 0 for any other code.
constexpr size_t FileDigestLength(int32_t code) {
  return code == kSectionFileMd5      ? 16
         : code == kSectionFileSha1   ? 20
         : code == kSectionFileSha256 ? 32
                                      : 0;
}

// The sections whose records the reader decodes: 0 to 15 and the
// file-digest sections.
constexpr bool CarriesRecords(int32_t code) {
  return (code >= 0 && code <= kLastRecordSection) || IsFileDigestSection(code);
}

// The sections whose records carry a 2-byte definition id (in the
// file-digest sections after the size-rule byte); the writer writes no
// record for an id of 0 in them.
constexpr bool HasDefinitionId(int32_t code) {
  switch (code) {
    case kSectionFileMd5:
    case kSectionFileSha1:
    case kSectionFileSha256:
    case kSectionActiveX:
    case kSectionAddRemove:
    case kSectionClsid:
    case kSectionCookies:
    case kSectionDoNotUnregister:
    case kSectionInclusions:
    case kSectionMd5:
    case kSectionRegistry:
    case kSectionStartup:
      return true;
    default:
      return false;
  }
}

// --- operations ----------------------------------------------------------------
// A record of a full file; and the "+" and "-" of a delta record (its first
// byte: "-" removes, any other byte adds).
inline constexpr int32_t kOperationFull = 0;
inline constexpr int32_t kOperationAdd = '+';     // 43
inline constexpr int32_t kOperationRemove = '-';  // 45

// --- registry roots ------------------------------------------------------------
// A root key index r names the predefined key whose handle is kRootBase + r.
inline constexpr uint32_t kRootBase = 0x80000000u;
// The tables keep a root handle h as the decimal text of h - kRootTextBias
// (80000002 for the local machine).
inline constexpr uint32_t kRootTextBias = 2067483648u;

// --- markers in records ----------------------------------------------------------
// The marker that a record's plain bytes hold as the reader looks for it: the
// text from `offset` (K + 2 in a binary section, else 0) to the first zero
// byte, when it starts with "~~[". Inside a binary section only the end
// marker counts, so that no digest can pass for a marker. Empty when the
// record is not a marker.
constexpr std::string_view MarkerIn(std::string_view plain, size_t offset, bool binary) {
  if (offset >= plain.size()) return {};
  std::string_view text = plain.substr(offset);
  text = text.substr(0, text.find('\0'));
  if (text.substr(0, kMarkerStart.size()) != kMarkerStart) return {};
  if (binary && text != MarkerText(kSectionEnd)) return {};
  return text;
}

// --- numbers in texts ------------------------------------------------------------
// Reads a number as the C library's atol does with a 32-bit long: leading
// blanks, an optional sign, then decimal digits up to the first other
// character; 0 when no digit follows; clamped to the 32-bit range.
constexpr int32_t TextNumber(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    if (value <= int64_t{0x80000000}) value = value * 10 + (text[at] - '0');
  }
  if (negative) value = -value;
  if (value > int64_t{0x7FFFFFFF}) return int32_t{0x7FFFFFFF};
  if (value < -int64_t{0x80000000}) return static_cast<int32_t>(-int64_t{0x80000000});
  return static_cast<int32_t>(value);
}

// Reads a size as TextNumber does, but keeps the number modulo 2^32 instead
// of clamping it, so that every unsigned 32-bit number reads back as it is
// printed ("4294967295"), and "-1" gives 4294967295.
constexpr uint32_t TextUnsigned(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  uint32_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10u + static_cast<uint32_t>(text[at] - '0');
  }
  return negative ? 0u - value : value;
}

}  // namespace vellum

#endif  // VELLUM_DEFINITIONS_SECTION_CODES_H_

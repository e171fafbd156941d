/*
 * Pairs what a writer adds to a definitions file, the mark and the check text, with the tests by
 * which DefinitionsReader recognises them in deciphered records.
 */
#include "definitions/definitions_check.h"

namespace vellum {

std::string MarkedKindRecord(bool delta) {
  std::string record(delta ? "DELTA" : "VOD");
  // Pushed separately because a literal holding the zero would convert to a string only up to it.
  record.push_back('\0');
  record += kCheckMark;
  return record;
}

bool HasCheckMark(std::string_view record) {
  const size_t zero = record.find('\0');
  if (zero == std::string_view::npos) return false;
  std::string_view rest = record.substr(zero + 1);
  // Drops zeros after the mark; without any, npos keeps the whole rest.
  rest = rest.substr(0, rest.find('\0'));
  return rest == kCheckMark;
}

std::string CheckText(const Md5Context& context) {
  Md5Context copy = context;
  return std::string(kCheckPrefix) + copy.FinishHex();
}

std::string_view CheckDigestIn(std::string_view record) {
  if (record.size() != kCheckRecordLength || record.substr(0, kCheckPrefix.size()) != kCheckPrefix) {
    return {};
  }
  const std::string_view digest = record.substr(kCheckPrefix.size(), kDigestTextLength);
  for (const char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return {};
  }
  // 6 + 32 = 38 text bytes round up to 40, so two must be zero.
  for (size_t i = kCheckTextLength; i < record.size(); ++i) {
    if (record[i] != '\0') return {};
  }
  // The view points into the caller's record bytes and lasts only as long as they do.
  return digest;
}

}  // namespace vellum

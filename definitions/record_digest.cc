/*
 * Picks the bytes to digest by the record's type, from the name itself or from a file, then leaves
 * the digest's text in the record's key text and the outcome in its digest state.
 */
#include "definitions/record_digest.h"

#include <string>

#include "cipher/file_digest.h"
#include "cipher/md5.h"

namespace vellum {

bool ComputeDigest(ItemRecord& record, platform::Platform& platform,
                   uint64_t* byte_count) {
  const int32_t type = record.Type();
  // Copies: setting the key text rebuilds the record's texts.
  if (!record.Name()) return false;
  if (type != 1 && type != 2 && type != 3 && !record.Location()) return false;
  const std::string name(*record.Name());
  const std::string location(record.Location().value_or(""));

  // The record changes from here on, so the checks for missing texts must stay above this line: a
  // return from them leaves the record as the caller gave it.
  record.SetDigestState(0);
  if (!record.KeyText()) record.SetKeyText(std::string_view());
  std::string digest;
  switch (type) {
    case 1:
      digest = DigestBuffer(name.data(), name.size());
      break;
    case 2: {
      uint64_t hashed = 0;
      digest = DigestFileByStream(platform, name, &hashed);
      if (byte_count != nullptr) *byte_count = hashed;
      break;
    }
    case 3:
      digest = DigestFileByHandle(platform, name);
      break;
    default:
      digest = DigestFileByHandle(platform, location + name);
      break;
  }
  if ((type == 2 || type == 3) && !IsDigestText(digest)) {
    record.SetKeyText(std::string_view());
    record.SetDigestState(-1);
    return false;
  }
  record.SetKeyText(digest);
  record.SetDigestState(1);
  return true;
}

}  // namespace vellum

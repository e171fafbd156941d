/*
 * Judges a block of bytes by its digests, first against the digest table by MD5 text and then
 * against the file digest records. The digest set serves both lookups; without records for the
 * length, or when the set fails, DigestBuffer and the digest table decide alone.
 */
#include "scan/memory_check.h"

#include <cstddef>

#include "cipher/digest_set.h"
#include "cipher/md5.h"
#include "engine/scan_engine.h"
#include "scan/file_check.h"

namespace vellum {

int32_t CheckMemory(const ScanEngine& engine, const void* bytes, int32_t length) {
  const HeldTables held(engine);
  if (engine.State() != kStateReady || held.Replaced()) return kCheckNotReady;
  if (bytes == nullptr) return kCheckNullPath;
  const size_t count = length > 0 ? static_cast<size_t>(length) : 0;
  const DefinitionTables* tables = held.get();
  if (tables == nullptr) return kCheckNotFound;
  const DigestKinds file_kinds = tables->FileDigests().KindsFor(count);
  if (file_kinds == 0) {
    return tables->DigestKnown(DigestBuffer(bytes, count)) ? kCheckFound : kCheckNotFound;
  }
  DigestSet set;
  Digests digests;
  // MD5 joins the kinds even when no record wants it, because the digest table is looked up by MD5
  // text.
  if (set.Start(file_kinds | kDigestMd5) == platform::kOk) {
    set.Update(bytes, count);
    if (set.Finish(&digests) == platform::kOk) {
      if (tables->DigestKnown(DigestHexText(digests.md5.data(), kMd5Size))) {
        return kCheckFound;
      }
      // Takes out an MD5 that no record of this length asked for: with SHA-1 alone wanted, MD5 and
      // SHA-1 become SHA-1 before Find.
      digests.kinds &= file_kinds;
      ThreatIdSet threats;
      return tables->FileDigests().Find(digests, count, &threats) ? kCheckFound
                                                                 : kCheckNotFound;
    }
  }
  return tables->DigestKnown(DigestBuffer(bytes, count)) ? kCheckFound : kCheckNotFound;
}

}  // namespace vellum

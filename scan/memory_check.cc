#include "scan/memory_check.h"

#include <cstddef>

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
  return tables->DigestThreats(DigestBuffer(bytes, count)) != nullptr ? kCheckFound
                                                                       : kCheckNotFound;
}

}  // namespace vellum

// FileCheckMem's check: whether a block of bytes has a known MD5 digest.
#ifndef VELLUM_SCAN_MEMORY_CHECK_H_
#define VELLUM_SCAN_MEMORY_CHECK_H_

#include <cstdint>

namespace vellum {

class ScanEngine;

// kCheckNotReady (4) unless the state is 3 (also while a scan runs);
// kCheckNullPath (3) for null bytes; kCheckFound (0) when the digest of the
// `length` bytes (0: the digest of empty input) is in the digest table,
// kCheckNotFound (1) otherwise. No size or extension limit, no trust check,
// no event, nothing recorded. A negative length counts as 0.
int32_t CheckMemory(const ScanEngine& engine, const void* bytes, int32_t length);

}  // namespace vellum

#endif  // VELLUM_SCAN_MEMORY_CHECK_H_
